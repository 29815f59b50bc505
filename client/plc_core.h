// The PLC object and the module it comes from, shared by everything made from it: the module
// stays loaded while any of it lives.
#pragma once

#include <sorvik/owners.h>
#include <sorvik/sorvik.h>

#include <memory>
#include <string>

#include "module_file.h"

namespace sorvik::detail {

class PlcCore {
  public:
    // Both throw Error when the object cannot be had.
    static std::shared_ptr<PlcCore> Registered();
    static std::shared_ptr<PlcCore> FromFile(const std::string& path);
    ~PlcCore();
    PlcCore(const PlcCore&) = delete;
    PlcCore& operator=(const PlcCore&) = delete;

    IPLC* Plc() const { return m_plc.Get(); }

  private:
    PlcCore() = default;

    std::unique_ptr<CModuleFile> m_file;  // null for the registered module, which COM holds
    ComPtr<IPLC> m_plc;
};

}  // namespace sorvik::detail
