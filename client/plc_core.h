// The PLC object and the module it comes from, shared by everything made from it: the module
// stays loaded while any of it lives. The executor that its sessions and hosts run on comes
// with it.
#pragma once

#include <sorvik/client.h>
#include <sorvik/owners.h>
#include <sorvik/sorvik.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "executor.h"
#include "module_file.h"

namespace sorvik::detail {

// A name that a controller announced and the address it answered from.
struct CAnnouncedHost {
    std::string name;
    std::string address;
};

class PlcCore {
  public:
    // Throws Error when the object cannot be had; an empty module is the registered one.
    static std::shared_ptr<PlcCore> Open(const PlcOptions& options);
    ~PlcCore();
    PlcCore(const PlcCore&) = delete;
    PlcCore& operator=(const PlcCore&) = delete;

    IPLC* Plc() const { return m_plc.Get(); }
    const std::shared_ptr<CExecutor>& Executor() const { return m_executor; }

    // IPLC::Browse, one at a time; with hosts, also the host table it left (none from a module
    // without IPLCHosts), read before another Browse of the object replaces it.
    HRESULT Browse(VARIANT* names, VARIANT* states, LONG* result,
                   std::vector<CAnnouncedHost>* hosts = nullptr) const;

  private:
    explicit PlcCore(const PlcOptions& options);
    void Registered();
    void FromFile(const std::string& path);

    // First in, last out: its threads may still be ending a job that held the object.
    const std::shared_ptr<CExecutor> m_executor;
    std::unique_ptr<CModuleFile> m_file;  // null for the registered module, which COM holds
    ComPtr<IPLC> m_plc;
    mutable std::mutex m_browseLock;
};

// Puts each discovered controller's address in its path in place of the name it announced.
void PlaceAtAddresses(std::vector<ControllerInfo>& found, const std::vector<CAnnouncedHost>& hosts);

}  // namespace sorvik::detail
