// A counting gate per server, as WinINet keeps for HTTP/1.0 servers.
#include "platform/posix/http_gate.h"

#include "platform/process_cleanup.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace sorvik::http {
namespace {

struct CGate {
    std::mutex lock;
    std::condition_variable freed;
    DWORD limit = 0;
    std::map<std::string, DWORD> inUse;
};

CGate& TheGate() {
    static CGate* const gate = CProcessCleanup::Own(new CGate);
    return *gate;
}

}  // namespace

bool AcquireConnection(const std::string& server, std::chrono::steady_clock::time_point deadline) {
    CGate& gate = TheGate();
    std::unique_lock guard(gate.lock);
    const auto free = [&] {
        const auto it = gate.inUse.find(server);
        return gate.limit == 0 || it == gate.inUse.end() || it->second < gate.limit;
    };
    if (!gate.freed.wait_until(guard, deadline, free))
        return false;
    ++gate.inUse[server];
    return true;
}

void ReleaseConnection(const std::string& server) {
    CGate& gate = TheGate();
    {
        std::lock_guard guard(gate.lock);
        auto it = gate.inUse.find(server);
        if (it != gate.inUse.end() && --it->second == 0)
            gate.inUse.erase(it);
    }
    gate.freed.notify_all();
}

}  // namespace sorvik::http

void HttpSetMaxConnectionsPerServer(DWORD count) {
    sorvik::http::CGate& gate = sorvik::http::TheGate();
    {
        std::lock_guard guard(gate.lock);
        gate.limit = count;
    }
    gate.freed.notify_all();
}

DWORD HttpMaxConnectionsPerServer() {
    sorvik::http::CGate& gate = sorvik::http::TheGate();
    std::lock_guard guard(gate.lock);
    return gate.limit;
}
