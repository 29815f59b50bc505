// What the registration and lifecycle tests share: a simulator session whose store also holds
// ReconnectAttempt, the registering calls through IFeature, waits with generous bounds, sinks
// that log the order of their calls or act inside OnConnectionError, and the count of what a
// connection can leave behind (records, live objects, poller threads).
#pragma once

#include <gtest/gtest.h>
#include <sorvik/efp_error.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "connection/fake_sink.h"
#include "connection/simulator_session.h"
#include "messaging/module_lock.h"
#include "notification/poller_session.h"
#include "support/wait.h"

using namespace sorvik::core;

namespace sorvik::test {

using std::chrono::milliseconds;
using std::chrono::seconds;

// What a connection can leave behind: shared records, objects that hold the module, threads.
struct CLeftovers {
    LONG records = 0;
    LONG objects = 0;
    size_t threads = 0;

    static CLeftovers Now() {
        return {CRefObject::GetLiveCount(), CModuleLock::GetCount(), ThreadCount()};
    }
    // Before a test starts its own: the sanitizers' extra thread is started ahead.
    static CLeftovers Baseline() {
        ThreadBaseline();
        return Now();
    }
    bool AtMost(const CLeftovers& other) const {
        return records <= other.records && objects <= other.objects && threads <= other.threads;
    }
};

inline std::ostream& operator<<(std::ostream& out, const CLeftovers& counts) {
    return out << counts.records << " records, " << counts.objects << " objects, " << counts.threads
               << " threads";
}

// Waits until nothing is left beyond baseline; the failure says what is.
inline testing::AssertionResult NothingLeftBeyond(const CLeftovers& baseline,
                                                  milliseconds bound = seconds(30)) {
    if (WaitUntil([&] { return CLeftovers::Now().AtMost(baseline); }, bound))
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "left: " << CLeftovers::Now() << "; before the test: " << baseline;
}

// The order in which several sinks were called, by name.
class CCallLog {
  public:
    void Add(const std::string& name) {
        std::lock_guard hold(m_lock);
        m_names.push_back(name);
    }
    std::vector<std::string> Names() {
        std::lock_guard hold(m_lock);
        return m_names;
    }
    size_t Size() { return Names().size(); }
    // Every change to sink goes into this log under name.
    void Watch(CFakeSink& sink, const std::string& name) {
        sink.onChange = [this, name](LONG) { Add(name); };
    }

  private:
    std::mutex m_lock;
    std::vector<std::string> m_names;
};

// A sink that runs onError on the reporting thread after noting the code.
class CCheckSink : public CFakeSink {
  public:
    HRESULT STDMETHODCALLTYPE OnConnectionError(LONG code) override {
        CFakeSink::OnConnectionError(code);
        if (onError)
            onError(code);
        return S_OK;
    }
    std::vector<LONG> Errors() {
        std::lock_guard hold(lock);
        return errors;
    }

    std::function<void(LONG code)> onError;
};

class CRegistrationSession : public CSimulatorSession {
  public:
    explicit CRegistrationSession(std::vector<std::string> args = {"--long-poll-ms", "500"})
        : CSimulatorSession(std::move(args)) {
        WriteReconnectAttempt(1);
    }

    // The store keeps Port_New and sets ReconnectAttempt, which a poller reads when it starts.
    void WriteReconnectAttempt(DWORD attempts) {
        store.Write(PortSettings(sim.Port(), {DwordLine("ReconnectAttempt", attempts)}));
    }

    // The GetChangedFeature requests in arrival order, each as its ServerContext and the names
    // of the features it asks about (e.g. "7:KeySwitch,LED").
    std::vector<std::string> Polls() const {
        std::vector<std::string> polls;
        for (const std::string& body : Bodies("GetChangedFeature")) {
            std::string names;
            for (size_t at = body.find("<Name>"); at != std::string::npos;
                 at = body.find("<Name>", at + 1)) {
                const size_t end = body.find("</Name>", at);
                names += (names.empty() ? "" : ",") + body.substr(at + 6, end - at - 6);
            }
            polls.push_back(Field(body, "ServerContext").value_or("") + ":" + names);
        }
        return polls;
    }
};

inline LONG Register(IFeature* connection, IFeatureSink* sink, const char16_t* feature, LONG cookie,
                     LONG* id) {
    CStringHolder name(feature);
    VARIANT value;
    value.vt = VT_I4;
    value.lVal = cookie;
    LONG result = -1;
    EXPECT_EQ(connection->RegisterFeature(sink, name.Get(), value, id, &result), S_OK);
    return result;
}

inline LONG RegisterCheck(IFeature* connection, IFeatureSink* sink, LONG* id) {
    LONG result = -1;
    EXPECT_EQ(connection->RegisterConnectionCheck(sink, id, &result), S_OK);
    return result;
}

inline LONG Unregister(IFeature* connection, LONG id) {
    LONG result = -1;
    EXPECT_EQ(connection->UnregisterFeature(id, &result), S_OK);
    return result;
}

inline LONG UnregisterCheck(IFeature* connection, LONG id) {
    LONG result = -1;
    EXPECT_EQ(connection->UnregisterConnectionCheck(id, &result), S_OK);
    return result;
}

const Texts kLedNames{u"Run", u"Stop", u"Error", u"Maintenance"};
const Texts kLedValues{u"On", u"Off", u"Off", u"Off"};

}  // namespace sorvik::test
