// `sorvik settings`: the component's settings under HKEY_CURRENT_USER in the store.
#pragma once

#include <chrono>
#include <string>

#include "output.h"
#include "platform/registry.h"

namespace sorvik::cli {

int ShowSettings(bool json);
// NAME is matched ignoring case; VALUE must suit the setting's type.
int SetSetting(const std::string& name, const std::string& value);
int ShowStorePath();

// The port every request goes to (Port_New, low 16 bits), as the component will read it.
unsigned RequestPort();
// Where that port comes from: "store", "default" or "default (unreadable)".
std::string RequestPortSource();
// The request page of an address that names none (PageDir), as the component will read it.
std::string RequestPage();
// The limit of one attempt of a request in milliseconds (ReceiveTimeout, 0 meaning its default),
// as the component will read it.
DWORD ReceiveTimeoutSetting();
// The attempts of a request after its first (SendRetries) and the milliseconds between them
// (SendRetryPause), as the component will read them.
DWORD SendRetriesSetting();
DWORD SendRetryPauseSetting();
// The longest a request can take when the controller's host has gone silent (a pulled cable, a
// host switched off): the component's probes of an idle connection (KeepAliveIdle,
// KeepAliveInterval, KeepAliveProbes) and ConnectTimeout end it, with no attempt after that.
std::chrono::milliseconds SilentRequestLimit();

}  // namespace sorvik::cli
