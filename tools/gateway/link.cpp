/*
 * Starts the core only once a shared_ptr holds it, as its jobs need shared_from_this, and stops it
 * on destruction.
 */
#include "link.h"

namespace sorvik::gateway {

CLink::CLink(const Plc& plc, CControllerConfig config, std::string base, COutbox& outbox,
             IDeviceSink* sink)
    : m_core(std::make_shared<CLinkCore>(plc, std::move(config), std::move(base), outbox, sink)) {
    m_core->Start();
}

CLink::~CLink() {
    m_core->Stop();
}

}  // namespace sorvik::gateway
