/*
 * Loads a module with dlopen and unloads it with the object, unless the handle was given up first.
 */
#include <dlfcn.h>

#include "module_file.h"

namespace sorvik::detail {

std::unique_ptr<ModuleFile> ModuleFile::Load(const std::string& path, std::string& error) {
    // RTLD_NOW makes an unresolved symbol fail here rather than in a later call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        error = dlerror();
        return nullptr;
    }
    return std::unique_ptr<ModuleFile>(new ModuleFile(handle));
}

ModuleFile::~ModuleFile() {
    if (m_handle != nullptr)
        dlclose(m_handle);
}

void* ModuleFile::Symbol(const char* name) const {
    return dlsym(m_handle, name);
}

}  // namespace sorvik::detail
