/*
 * Owns one reference to a Windows module: Load and Loaded each acquire it, and the destructor
 * gives it back.
 */
#include <windows.h>

#include "module_file.h"
#include "text.h"

namespace sorvik::detail {

std::unique_ptr<CModuleFile> CModuleFile::Load(const std::string& path, std::string& error) {
    HMODULE handle = LoadLibraryW(ToOle(path).c_str());
    if (handle == nullptr) {
        error = "error " + std::to_string(GetLastError()) + " loading " + path;
        return nullptr;
    }
    return std::unique_ptr<CModuleFile>(new CModuleFile(handle));
}

std::unique_ptr<CModuleFile> CModuleFile::Loaded(const std::string& path) {
    HMODULE handle = nullptr;
    // Flags of 0 raise the module's reference count, which the destructor's FreeLibrary balances.
    // This finds only a module already in the process and never loads one.
    if (!GetModuleHandleExW(0, ToOle(path).c_str(), &handle))
        return nullptr;
    return std::unique_ptr<CModuleFile>(new CModuleFile(handle));
}

CModuleFile::~CModuleFile() {
    if (m_handle != nullptr)
        FreeLibrary(static_cast<HMODULE>(m_handle));
}

// The address holds only while the module stays loaded, so it must not outlive the last reference.
// A name that is not exported gives null.
void* CModuleFile::Symbol(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name));
}

}  // namespace sorvik::detail
