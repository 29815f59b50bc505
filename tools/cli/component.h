// The Sorvik module as the CLI uses it: created through its registration (ProgID "Sorvik.IPLC")
// or loaded from a path; every object it gave out is released before the command ends.
#pragma once

#include <sorvik/sorvik.h>

#include <string>

#include "com_ptr.h"

namespace sorvik::cli {

class Component {
  public:
    Component() = default;
    ~Component();
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    // Makes a PLC object, from the module at modulePath or (empty) the registered one.
    // 0, or kExitNoModule after saying why.
    int Open(const std::string& modulePath);
    IPLC* Plc() const { return m_plc.Get(); }

  private:
    int OpenRegistered();
    int OpenFile(const std::string& path);
    // True once DllCanUnloadNow answers S_OK; false after a bound or a stop signal.
    bool WaitUntilUnused() const;

    void* m_library = nullptr;  // our reference to the loaded module, given back at the end
    bool m_initialized = false;
    ComPtr<IPLC> m_plc;
};

// The module that `register` uses without an argument: the one installed beside the CLI
// (../lib), else the one of the build tree the CLI comes from.
std::string DefaultModulePath();
// The module path that the store names for the PLC class (InprocServer32); empty when none.
std::string RegisteredModulePath();
// The same for the class identifier already read from the ProgID.
std::string RegisteredModulePath(REFCLSID clsid);

}  // namespace sorvik::cli
