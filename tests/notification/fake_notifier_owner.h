// A stand-in for the connection that owns a notifier: features with a count of registrations,
// a count of connection checks and the server context, all under a real data lock as the
// connection keeps them, and a log of what the poller did with them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "attribute_text.h"
#include "notification/method_sync.h"
#include "notification/notifier_owner.h"

using namespace sorvik::core;

namespace sorvik::test {

class CFakeNotifierOwner : public INotifierOwner {
  public:
    // What the poller did, in order.
    struct CLog {
        std::vector<OleString> polls;       // per poll, the feature names it asked for
        std::vector<OleString> deliveries;  // "name[attr=value;...]" per change handed over
        std::vector<int> lostCodes;         // per OnConnectionLost
        int referencesAdded = 0;
        int referencesReleased = 0;
    };

    explicit CFakeNotifierOwner(std::vector<OleString> features) {
        for (OleString& name : features)
            m_features.push_back({std::move(name), 0});
    }

    // The test's side of the tables.
    void Register(OleStringView name, int change = 1) {
        CDataLockHold hold(m_lock);
        for (CFeature& feature : m_features) {
            if (feature.name == name)
                feature.registrations += change;
        }
    }
    void Unregister(OleStringView name) { Register(name, -1); }
    void AddConnectionCheck(int change = 1) {
        CDataLockHold hold(m_lock);
        m_checks += change;
    }
    OleString StoredContext() {
        CDataLockHold hold(m_lock);
        return m_context;
    }
    void StoreContext(OleStringView context) { SetServerContext(context); }

    CLog Snapshot() {
        std::lock_guard guard(m_logLock);
        return m_log;
    }
    // Waits until the log satisfies done, for at most bound.
    bool WaitFor(const std::function<bool(const CLog&)>& done,
                 std::chrono::milliseconds bound = std::chrono::seconds(20)) {
        std::unique_lock guard(m_logLock);
        return m_logChanged.wait_for(guard, bound, [&] { return done(m_log); });
    }

    CDataLock& GetDataLock() override { return m_lock; }
    const void* GetMethodLockObject() const override { return this; }
    OleStringView GetClientID() const override { return OLESTR("fakehost-1f2e"); }

    void AddOwnerReference() override {
        Record([](CLog& log) { ++log.referencesAdded; });
    }
    void ReleaseOwnerReference() override {
        Record([](CLog& log) { ++log.referencesReleased; });
    }

    void ListNotifiedFeatureNames(CSafeArrayStringData& names) override {
        CDataLockHold hold(m_lock);
        names.Destroy();
        OleString asked;
        for (const CFeature& feature : m_features) {
            if (feature.registrations <= 0)
                continue;
            const ULONG count = names.GetCount();
            EXPECT_EQ(names.Redim(count + 1), SAFEARRAY_OK);
            EXPECT_EQ(names.SetAt(count, OleStringView(feature.name)), SAFEARRAY_OK);
            asked += (asked.empty() ? OLESTR("") : OLESTR(" ")) + feature.name;
        }
        Record([&](CLog& log) { log.polls.push_back(asked); });
    }

    bool NotifyFeatureByName(BSTR name, const VARIANT& names, const VARIANT& values) override {
        const OleString wanted = name == nullptr ? OleString() : OleString(name);
        bool found = false;
        {
            CDataLockHold hold(m_lock);
            for (const CFeature& feature : m_features)
                found = found || (feature.name == wanted && feature.registrations > 0);
        }
        if (found) {
            const OleString text = wanted + AttributeText(names, values);
            Record([&](CLog& log) { log.deliveries.push_back(text); });
        }
        return found;
    }

    void GetServerContext(CStringHolder& context) override {
        CDataLockHold hold(m_lock);
        context = OleStringView(m_context);
    }
    void SetServerContext(OleStringView context) override {
        CDataLockHold hold(m_lock);
        m_context = context;
    }
    LONG GetNotificationCount() override {
        CDataLockHold hold(m_lock);
        LONG count = 0;
        for (const CFeature& feature : m_features)
            count += feature.registrations;
        return count;
    }
    LONG GetConnectionCheckCount() override {
        CDataLockHold hold(m_lock);
        return m_checks;
    }

    // As the connection does: under "DELNOTIFY", the checks told, then every table emptied.
    void OnConnectionLost(EResult code) override {
        CMethodSync sync(this, OLESTR("DELNOTIFY"));
        {
            CDataLockHold hold(m_lock);
            m_checks = 0;
            for (CFeature& feature : m_features)
                feature.registrations = 0;
        }
        Record([&](CLog& log) { log.lostCodes.push_back(ResultNumber(code)); });
    }

  private:
    struct CFeature {
        OleString name;
        int registrations;
    };

    // Told under the lock: a waiter that wakes may destroy this owner at once.
    template <class Change>
    void Record(Change change) {
        std::lock_guard guard(m_logLock);
        change(m_log);
        m_logChanged.notify_all();
    }

    CDataLock m_lock;
    std::vector<CFeature> m_features;
    LONG m_checks = 0;
    OleString m_context;

    std::mutex m_logLock;  // taken after the data lock, never before it
    std::condition_variable m_logChanged;
    CLog m_log;
};

}  // namespace sorvik::test
