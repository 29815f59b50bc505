// The values the component's parts take from the application object: a copy of what the
// settings store holds, and the fixed pauses and waits of the protocol. The pauses are fields,
// not constants, so that tests run the same logic with short ones; the application object holds
// today's numbers.
#pragma once

#include "platform/http.h"
#include "platform/oleaut.h"

namespace sorvik::core {

// The ranges of the send retry settings; a value outside is replaced by its default.
constexpr DWORD kMaxSendRetries = 100;
constexpr DWORD kMaxSendRetryPause = 60000;
// The ranges of the settings that find a silent peer, handled the same way.
constexpr DWORD kMaxKeepAliveIdle = 7200;     // seconds; 0 is no probes
constexpr DWORD kMaxKeepAliveInterval = 600;  // seconds, from 1
constexpr DWORD kMaxKeepAliveProbes = 100;    // from 1
constexpr DWORD kMinConnectTimeout = 100;     // milliseconds
constexpr DWORD kMaxConnectTimeout = 600000;

// The channel's pauses, in milliseconds.
struct CChannelTimings {
    // The longest pause between send attempts that SendRetryPause may ask for.
    DWORD longestRetryPause = kMaxSendRetryPause;
    // How long a second sender waits for the exchange under way on the same channel.
    DWORD waitForPrevious = 1000;
};

// What one exchange of a channel uses.
struct CChannelSettings {
    USHORT port = 0;           // Port_New; the port of an address text goes only into the Referer
    ULONG readFileBuffer = 0;  // UTF-16 units
    DWORD receiveTimeout = 0;  // milliseconds for one attempt, from its send to the answer's end
    DWORD sendRetries = 0;     // SendRetries: attempts after the first one
    DWORD sendRetryPause = 0;  // SendRetryPause, milliseconds, at most timings.longestRetryPause
    // KeepAliveIdle, KeepAliveInterval, KeepAliveProbes and ConnectTimeout
    CHttpPeerLimits peer;
    CChannelTimings timings;
};

// The poller's pauses, in steps of stepPause milliseconds.
struct CPollerTimings {
    // After a discarded answer, while a registration is pending, and per step of the back-off.
    DWORD stepPause = 50;
    // After a refused poll with nothing but connection checks registered.
    LONG backOffSteps = 100;
};

// What one poller thread runs with.
struct CPollerSettings {
    DWORD reconnectAttempts = 1;  // ReconnectAttempt, read when the thread starts
    CPollerTimings timings;
};

// The discovery's waits, in milliseconds.
struct CDiscoveryWaits {
    // Lets the controllers receive the datagram before the first wait starts counting.
    DWORD firstWait = 100;
    DWORD connectionWait = 1000;  // one wait for a pending connection
    DWORD idleLimit = 5000;       // waiting in which nobody connected ends the discovery
    DWORD readPoll = 10;          // between the reads of an answer that has not come yet
    // A peer that connects and says nothing must not hold the discovery for ever.
    DWORD silenceLimit = 1000;
    // From the datagram on: answers do not count as idle, so peers that keep connecting would
    // otherwise hold the discovery for as long as they go on.
    DWORD totalLimit = 10000;
};

// Every fixed pause of the component.
struct CSorvikTimings {
    CChannelTimings channel;
    CPollerTimings poller;
    CDiscoveryWaits discovery;
};

// The defaults of a controller address: what its text leaves out.
struct CAddressDefaults {
    OleString protocol;  // Protocol
    OleString portText;  // Port_New, in decimal
    OleString pageDir;   // PageDir
};

}  // namespace sorvik::core
