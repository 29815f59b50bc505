/*
 * Wraps a shared library opened with dlopen in an owner that closes it on destruction; a failed
 * load returns null with dlerror's text.
 */
#include <dlfcn.h>

#include "module_file.h"

namespace sorvik::detail {

std::unique_ptr<CModuleFile> CModuleFile::Load(const std::string& path, std::string& error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        error = dlerror();
        return nullptr;
    }
    return std::unique_ptr<CModuleFile>(new CModuleFile(handle));
}

std::unique_ptr<CModuleFile> CModuleFile::Loaded(const std::string& path) {
    // RTLD_NOLOAD only finds a module already in the process; success adds a reference, which the
    // destructor's dlclose gives back.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    return handle != nullptr ? std::unique_ptr<CModuleFile>(new CModuleFile(handle)) : nullptr;
}

CModuleFile::~CModuleFile() {
    if (m_handle != nullptr)
        dlclose(m_handle);
}

void* CModuleFile::Symbol(const char* name) const {
    return dlsym(m_handle, name);
}

}  // namespace sorvik::detail
