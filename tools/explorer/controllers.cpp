#include "controllers.h"

#include <sorvik/hint.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <iostream>
#include <utility>

#include "common/rfc3339.h"

namespace sorvik::explorer {
namespace {

// An array of pairs, not an object keyed by name, so the order of the attributes is kept.
nlohmann::json ToJson(const Attributes& attributes) {
    nlohmann::json out = nlohmann::json::array();
    for (const Attribute& a : attributes)
        out.push_back({{"name", a.name}, {"value", a.value}});
    return out;
}

nlohmann::json FeatureJson(const FeatureInfo& feature, bool watched) {
    nlohmann::json out{
        {"name", feature.name}, {"attributes", feature.attributes}, {"watched", watched}};
    const ReadNeed need = ReadNeedOf(feature.name);
    if (!need.attribute.empty())
        out["read"] = {{"attribute", need.attribute}, {"values", need.values}};
    return out;
}

// A password given for a read goes to the controller and nowhere else: an answer that carries
// it back leaves it out.
Attributes WithoutSecret(Attributes attributes, const std::string& feature) {
    const ReadNeed need = ReadNeedOf(feature);
    if (!need.attribute.empty() && need.values.empty())
        std::erase_if(attributes, [&](const Attribute& a) { return a.name == need.attribute; });
    return attributes;
}

}  // namespace

// What the calls and the callbacks share with the explorer, and which outlives its stop: the
// hub, let go by the stop, and the answers of the calls.
struct CCallBoard {
    std::mutex mutex;
    std::condition_variable answered;
    CEventHub* events;  // null once stopped
};

// One controller path: the queue of its calls, and what only those calls touch: its session,
// made at the first one, and its watches by feature, which go before the session.
struct CControllerSlot {
    CControllerSlot(const Plc& owner, std::string controllerPath,
                    std::shared_ptr<CCallBoard> shared)
        : plc(owner), path(std::move(controllerPath)), board(std::move(shared)), queue(plc) {}
    // Throws when the controller cannot be connected; the next call tries again.
    Session& Opened();

    const Plc plc;
    const std::string path;
    const std::shared_ptr<CCallBoard> board;
    WorkQueue queue;
    std::unique_ptr<Session> session;
    std::map<std::string, Subscription> watches;
};

namespace {

// Called from the client library's callback threads, which nothing may escape: a controller's
// text that is not UTF-8 is written with replacement characters, and a failure is logged. Once
// the explorer has stopped, events go nowhere.
void Publish(CCallBoard& board, const std::function<nlohmann::json()>& event) noexcept {
    try {
        const std::lock_guard lock(board.mutex);
        if (board.events != nullptr)
            board.events->Publish(
                event().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (const std::exception& e) {
        std::cerr << "sorvik-explorer: an event was lost: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "sorvik-explorer: an event was lost\n";
    }
}

// The answer of one call, under the board's lock.
struct CCallAnswer {
    bool done = false;
    nlohmann::json result;
    std::exception_ptr error;
};

nlohmann::json Listed(const std::vector<ControllerInfo>& found) {
    nlohmann::json out = nlohmann::json::array();
    for (const ControllerInfo& c : found) {
        out.push_back({{"path", c.path},
                       {"address", c.address},
                       {"name", c.name},
                       {"type", c.type},
                       {"status", c.status},
                       {"announced", c.announced},
                       {"networkAddress", c.networkAddress}});
    }
    return out;
}

}  // namespace

// The page does not tell a restored session from one that never dropped, so both give "connected".
// The return after the switch covers a value outside the enumerators.
const char* StateName(SessionState state) {
    switch (state) {
        case SessionState::kConnected:
        case SessionState::kRestored:
            return "connected";
        case SessionState::kLost:
            return "lost";
        case SessionState::kReconnecting:
            return "reconnecting";
        case SessionState::kGaveUp:
            return "gave-up";
    }
    return "lost";
}

Session& CControllerSlot::Opened() {
    if (session)
        return *session;
    const std::shared_ptr<CCallBoard> shared = board;
    session = std::make_unique<Session>(plc, path, [shared, path = path](const SessionEvent& e) {
        Publish(*shared, [&] {
            nlohmann::json event{{"type", "state"}, {"path", path}, {"state", StateName(e.state)}};
            if (e.code)
                event["code"] = e.code.message();
            return event;
        });
    });
    return *session;
}

CControllers::CControllers(Plc plc, CEventHub& events)
    : m_plc(std::move(plc)),
      m_board(std::make_shared<CCallBoard>()),
      m_lists(std::make_shared<WorkQueue>(m_plc)) {
    m_board->events = &events;
}

CControllers::~CControllers() {
    Stop();
}

// The controllers that no call holds end here, the others with their call.
void CControllers::Stop() {
    std::map<std::string, std::shared_ptr<CControllerSlot>> ended;
    std::shared_ptr<WorkQueue> lists;
    {
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
        ended.swap(m_controllers);
        lists = std::move(m_lists);
    }
    {
        const std::lock_guard lock(m_board->mutex);
        m_board->events = nullptr;
    }
    m_board->answered.notify_all();
}

std::shared_ptr<CControllerSlot> CControllers::ControllerOf(const std::string& path,
                                                            const std::string& what) {
    const std::lock_guard lock(m_mutex);
    if (m_stopped)
        throw Error(make_error_code(EFP_CONNECTION_FAILURE), what + ": the explorer stops");
    std::shared_ptr<CControllerSlot>& controller = m_controllers[path];
    if (!controller)
        controller = std::make_shared<CControllerSlot>(m_plc, path, m_board);
    return controller;
}

// The job and the waiter hold the board and the answer, never this object: a stop wakes the
// waiter, and this object may be gone before the waiter has looked.
nlohmann::json CControllers::Await(const WorkQueue& queue, std::function<nlohmann::json()> job,
                                   const std::string& what) {
    const auto answer = std::make_shared<CCallAnswer>();
    const std::shared_ptr<CCallBoard> board = m_board;
    queue.Post([board, answer, job = std::move(job)] {
        nlohmann::json result;
        std::exception_ptr error;
        try {
            result = job();
        } catch (...) {
            error = std::current_exception();
        }
        {
            const std::lock_guard lock(board->mutex);
            answer->done = true;
            answer->result = std::move(result);
            answer->error = error;
        }
        board->answered.notify_all();
    });
    std::unique_lock lock(board->mutex);
    board->answered.wait(lock, [&] { return answer->done || board->events == nullptr; });
    if (!answer->done)
        throw Error(make_error_code(EFP_CONNECTION_FAILURE), what + ": the explorer stops");
    if (answer->error)
        std::rethrow_exception(answer->error);
    return std::move(answer->result);
}

// The job holds its controller only while it runs: a stop meanwhile drops it with its queue.
nlohmann::json CControllers::Call(const std::string& path, Operation operation,
                                  const std::string& what) {
    const std::shared_ptr<CControllerSlot> controller = ControllerOf(path, what);
    const std::weak_ptr<CControllerSlot> weak = controller;
    return Await(
        controller->queue,
        [weak, operation = std::move(operation), what] {
            const std::shared_ptr<CControllerSlot> held = weak.lock();
            if (!held)
                throw Error(make_error_code(EFP_CONNECTION_FAILURE), what + ": the explorer stops");
            return operation(*held);
        },
        what);
}

nlohmann::json CControllers::List(const std::vector<std::string>& hosts, bool discover) {
    std::shared_ptr<WorkQueue> lists;
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopped)
            throw Error(make_error_code(EFP_CONNECTION_FAILURE), "Browse: the explorer stops");
        lists = m_lists;
    }
    return Await(
        *lists,
        [plc = m_plc, hosts, discover] {
            return Listed(discover ? plc.Discover() : plc.Browse(hosts));
        },
        "Browse");
}

nlohmann::json CControllers::Features(const std::string& path) {
    return Call(
        path,
        [path](CControllerSlot& c) {
            Session& session = c.Opened();
            nlohmann::json features = nlohmann::json::array();
            for (const FeatureInfo& f : session.Features())
                features.push_back(FeatureJson(f, c.watches.contains(f.name)));
            return nlohmann::json{{"path", path},
                                  {"state", StateName(session.State().state)},
                                  {"features", features}};
        },
        "Connect " + path);
}

nlohmann::json CControllers::Read(const std::string& path, const std::string& feature,
                                  const Attributes& given) {
    return Call(
        path,
        [feature, given](CControllerSlot& c) {
            const Attributes attributes = WithoutSecret(c.Opened().Get(feature, given), feature);
            return nlohmann::json{{"feature", feature},
                                  {"read", common::Rfc3339Now()},
                                  {"attributes", ToJson(attributes)}};
        },
        "Get " + feature);
}

void CControllers::Write(const std::string& path, const std::string& feature,
                         const Attributes& attributes) {
    Call(
        path,
        [feature, attributes](CControllerSlot& c) {
            c.Opened().Set(feature, attributes);
            return nlohmann::json();
        },
        "Set " + feature);
}

void CControllers::Watch(const std::string& path, const std::string& feature) {
    Call(
        path,
        [feature](CControllerSlot& c) {
            const std::shared_ptr<CCallBoard> board = c.board;
            Subscription subscription =
                c.Opened().Watch(feature, [board, path = c.path](const Change& change) {
                    Publish(*board, [&] {
                        return nlohmann::json{{"type", "change"},
                                              {"path", path},
                                              {"feature", change.feature},
                                              {"time", common::Rfc3339Now()},
                                              {"attributes", ToJson(change.attributes)}};
                    });
                });
            // The one replaced goes after the new one is in place.
            Subscription replaced = std::exchange(c.watches[feature], std::move(subscription));
            return nlohmann::json();
        },
        "Watch " + feature);
}

bool CControllers::Unwatch(const std::string& path, const std::string& feature) {
    return Call(
               path,
               [feature](CControllerSlot& c) {
                   Subscription removed;
                   const auto it = c.watches.find(feature);
                   if (it == c.watches.end())
                       return false;
                   removed = std::move(it->second);
                   c.watches.erase(it);
                   return true;
               },
               "Unwatch " + feature)
        .get<bool>();
}

}  // namespace sorvik::explorer
