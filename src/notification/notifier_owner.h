// What the change notifier and its poller need of the connection that owns them. The connection
// implements it, so this folder never reaches into the connection's own types.
#pragma once

#include "messaging/result_code.h"
#include "messaging/safe_array.h"
#include "messaging/string_holder.h"
#include "notification/data_lock.h"
#include "platform/oleaut.h"

namespace sorvik::core {

class INotifierOwner {
  public:
    // The lock that guards the owner's lists, tables and the notifier's state.
    virtual CDataLock& GetDataLock() = 0;
    // The object that keys the owner's "DELNOTIFY" method lock.
    virtual const void* GetMethodLockObject() const = 0;
    // The client identity of the owner's requests.
    virtual OleStringView GetClientID() const = 0;

    // The running poller's reference on its owner.
    virtual void AddOwnerReference() = 0;
    virtual void ReleaseOwnerReference() = 0;

    // The names of the features with at least one registration; names stays empty without.
    virtual void ListNotifiedFeatureNames(CSafeArrayStringData& names) = 0;
    // Tells every sink registered on the feature of this name; false when no feature has it.
    virtual bool NotifyFeatureByName(BSTR name, const VARIANT& names, const VARIANT& values) = 0;
    virtual void GetServerContext(CStringHolder& context) = 0;
    virtual void SetServerContext(OleStringView context) = 0;
    virtual LONG GetNotificationCount() = 0;
    virtual LONG GetConnectionCheckCount() = 0;
    // The controller is gone: tells the connection-check sinks and closes without messages.
    virtual void OnConnectionLost(EResult code) = 0;

  protected:
    ~INotifierOwner() = default;
};

}  // namespace sorvik::core
