// The controllers behind the page: one Session per controller path, opened at its first use and
// kept, so that the page outlives a controller's restart. Answers are JSON for the API; the
// sessions' state changes and the watched features' changes go to the hub as JSON events:
// {type: "state", path, state, code?} and {type: "change", path, feature, time, attributes}.
//
// Every call runs on the Plc's workers, on the work queue of its controller (the lists on one of
// their own), and the caller waits for its answer. Stop() ends those waits at once, whatever
// the controllers do: a call under way finishes behind, on what it holds itself.
#pragma once

#include <sorvik/client.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "event_hub.h"

namespace sorvik::explorer {

struct CCallBoard;
struct CControllerSlot;

class CControllers {
  public:
    CControllers(Plc plc, CEventHub& events);
    ~CControllers();
    CControllers(const CControllers&) = delete;
    CControllers& operator=(const CControllers&) = delete;

    // Returns at once: the calls that wait fail with EFP_CONNECTION_FAILURE, and later ones too.
    void Stop();

    // [{path, address, name, type, status}] of the hosts; of the discovery when discover.
    nlohmann::json List(const std::vector<std::string>& hosts, bool discover);
    // {path, state, features: [{name, attributes: [...], watched, read?: {attribute, values}}]},
    // read being what a read of the feature must carry.
    nlohmann::json Features(const std::string& path);
    // {feature, read: ISO time, attributes: [{name, value}]}; given is what the read carries.
    nlohmann::json Read(const std::string& path, const std::string& feature,
                        const Attributes& given = {});
    void Write(const std::string& path, const std::string& feature, const Attributes& attributes);
    // Watching a feature that is watched already changes nothing but sends its values again.
    void Watch(const std::string& path, const std::string& feature);
    // False when it was not watched.
    bool Unwatch(const std::string& path, const std::string& feature);

  private:
    using Operation = std::function<nlohmann::json(CControllerSlot&)>;

    // Runs operation on path's queue and waits for its answer or the stop; rethrows its Error.
    nlohmann::json Call(const std::string& path, Operation operation, const std::string& what);
    // Queues job on queue and waits for its answer or the stop.
    nlohmann::json Await(const WorkQueue& queue, std::function<nlohmann::json()> job,
                         const std::string& what);
    // Throws once stopped.
    std::shared_ptr<CControllerSlot> ControllerOf(const std::string& path, const std::string& what);

    const Plc m_plc;
    const std::shared_ptr<CCallBoard> m_board;
    std::mutex m_mutex;  // never held while the board's lock is taken
    bool m_stopped = false;
    std::shared_ptr<WorkQueue> m_lists;  // a caller holds it while it waits
    // The only owners of each controller besides the call that runs on it.
    std::map<std::string, std::shared_ptr<CControllerSlot>> m_controllers;
};

// A session state's name for the page: "connected", "lost", "reconnecting", "gave-up".
const char* StateName(SessionState state);

}  // namespace sorvik::explorer
