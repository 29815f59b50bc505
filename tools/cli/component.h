// The Sorvik module as the CLI uses it, through the client library: the PLC object made from its
// registration (ProgID "Sorvik.IPLC") or from a path. The command ends only once the module has
// let go of everything, so that the process does not end under a poller thread of it.
#pragma once

#include <sorvik/client.h>
#include <sorvik/com.h>

#include <optional>
#include <string>

#include "options.h"

namespace sorvik::cli {

class CComponent {
  public:
    CComponent() = default;
    ~CComponent();
    CComponent(const CComponent&) = delete;
    CComponent& operator=(const CComponent&) = delete;

    // 0, or kExitNoModule (kExitBadStore) after saying why.
    int Open(const COptions& options);
    const sorvik::Plc& Plc() const { return *m_plc; }

  private:
    // The module file that was loaded, to ask whether it is still in use.
    std::string m_module;
    std::optional<sorvik::Plc> m_plc;
};

// The module that `register` uses without an argument: the one installed beside the CLI
// (../lib), else the one of the build tree the CLI comes from.
std::string DefaultModulePath();
// The module path that the store names for a class (InprocServer32), and the store file that
// named it: the user's, or the machine-wide one. Both empty when the class is not registered.
struct CRegistration {
    std::string module;
    std::string store;
};
// The PLC class's, found by its ProgID as a host finds it.
CRegistration RegisteredModule();
CRegistration RegisteredModule(REFCLSID clsid);
std::string RegisteredModulePath();
std::string RegisteredModulePath(REFCLSID clsid);

}  // namespace sorvik::cli
