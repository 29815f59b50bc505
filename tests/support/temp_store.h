// A settings store of a test's own: a fresh file named by SORVIK_REGISTRY for the test's
// lifetime, and beside it the machine-wide store (SORVIK_SYSTEM_REGISTRY), empty unless the test
// writes it, so that no registration of the machine's reaches the test. Both variables are
// restored and the store's folder removed afterwards.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace sorvik::test {

class CTempStore {
  public:
    // No file yet: the first write creates it.
    CTempStore();
    // The file starts with the given .reg text.
    explicit CTempStore(std::string_view regText);
    ~CTempStore();
    CTempStore(const CTempStore&) = delete;
    CTempStore& operator=(const CTempStore&) = delete;

    const std::string& Path() const { return m_path; }
    const std::string& MachinePath() const { return m_machine; }
    // The file's bytes now; empty when there is no file.
    std::string Read() const;
    void Write(std::string_view bytes) const;
    void WriteMachine(std::string_view bytes) const;

  private:
    // Sets an environment variable and puts its earlier value back.
    class CEnvOverride {
      public:
        CEnvOverride(const char* name, const std::string& value);
        ~CEnvOverride();
        CEnvOverride(const CEnvOverride&) = delete;
        CEnvOverride& operator=(const CEnvOverride&) = delete;

      private:
        const char* m_name;
        std::optional<std::string> m_previous;
    };

    std::string m_dir;
    std::string m_path;
    std::string m_machine;
    std::optional<CEnvOverride> m_store;
    std::optional<CEnvOverride> m_machineStore;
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
