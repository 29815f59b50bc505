// A settings store of a test's own: a fresh file named by SORVIK_REGISTRY for the test's
// lifetime; the variable is restored and the store's folder removed afterwards.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace sorvik::test {

class TempStore {
  public:
    // No file yet: the first write creates it.
    TempStore();
    // The file starts with the given .reg text.
    explicit TempStore(std::string_view regText);
    ~TempStore();
    TempStore(const TempStore&) = delete;
    TempStore& operator=(const TempStore&) = delete;

    const std::string& Path() const { return m_path; }
    // The file's bytes now; empty when there is no file.
    std::string Read() const;
    void Write(std::string_view bytes) const;

  private:
    std::string m_dir;
    std::string m_path;
    std::optional<std::string> m_previous;
};

// The .reg text of one key with the given value lines, e.g.
// RegText("HKEY_CURRENT_USER\\SOFTWARE\\X", {"\"A\"=dword:00000001"}).
std::string RegText(std::string_view keyPath, std::initializer_list<std::string_view> valueLines);

// The key that holds the component's settings.
inline constexpr std::string_view kDefaultsKey =
    "HKEY_CURRENT_USER\\SOFTWARE\\Orvane\\Merivox\\General\\Defaults";

// The settings that send requests to a simulator on port, followed by extraLines.
std::string PortSettings(uint16_t port, std::initializer_list<std::string_view> extraLines = {});

// One DWORD value line of that text: DwordLine("Port_New", 80) is "Port_New"=dword:00000050.
std::string DwordLine(std::string_view name, uint32_t value);

}  // namespace sorvik::test
