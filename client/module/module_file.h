// A module file that the library loads itself (Plc::FromModule), and that the CLI loads for the
// registration exports and asks whether it may go: dlopen on POSIX, LoadLibrary on Windows, one
// implementation per platform folder.
#pragma once

#include <memory>
#include <string>

namespace sorvik::detail {

class CModuleFile {
  public:
    // Null, with what went wrong in error, when the file does not load.
    static std::unique_ptr<CModuleFile> Load(const std::string& path, std::string& error);
    // The module when this process has it loaded already; never loads it.
    static std::unique_ptr<CModuleFile> Loaded(const std::string& path);
    ~CModuleFile();
    CModuleFile(const CModuleFile&) = delete;
    CModuleFile& operator=(const CModuleFile&) = delete;

    // The address of an export; null when there is none.
    void* Symbol(const char* name) const;
    // Leaves the module loaded when this goes: code of it still runs on a thread of its own.
    void Keep() { m_handle = nullptr; }

  private:
    explicit CModuleFile(void* handle) : m_handle(handle) {}
    void* m_handle;
};

}  // namespace sorvik::detail
