// The HTTP client under the channel: what WinINet gives it (WinINet itself on Windows, libcurl
// on POSIX). All calls are synchronous; one request per connection at a time.
#pragma once

#include "platform/oleaut.h"
#include "platform/registry.h"

struct CHttpSession;
struct CHttpConnection;
struct CHttpRequest;

enum class EHttpAccess {
    kDirect,         // no proxy
    kPreconfigured,  // as the system says (on POSIX the usual proxy environment variables)
};

#ifndef INTERNET_FLAG_NO_CACHE_WRITE
#define INTERNET_FLAG_NO_CACHE_WRITE 0x04000000
#endif

// Null when the session cannot be opened.
CHttpSession* HttpOpenSession(LPCOLESTR userAgent, EHttpAccess access);
// Names the server; nothing goes on the wire before a request is sent.
CHttpConnection* HttpConnect(CHttpSession* session, LPCOLESTR host, USHORT port);
// acceptTypes ends with a null entry.
CHttpRequest* HttpCreateRequest(CHttpConnection* connection, LPCOLESTR verb, LPCOLESTR object,
                                LPCOLESTR version, LPCOLESTR referrer, const LPCOLESTR* acceptTypes,
                                DWORD flags);
// How a send ended. A request that may have reached the server whole counts as sent: the server
// may have acted on it, so only kNotSent is certain to have changed nothing there.
enum class EHttpSend {
    kAnswered,    // the response headers arrived
    kNotSent,     // no connection, or it broke before the whole request was written
    kUnanswered,  // written (or perhaps written), but no response headers came
    // The peer went silent: a connect got no answer at all, the probes of an idle connection or
    // the limit on unacknowledged data ended it, or there is no route to the host. The request
    // may have arrived. WinINet never tells this apart from kUnanswered.
    kUnreachable,
};

// How a connection finds out that its peer has gone silent (a pulled cable, a host switched
// off) rather than waiting for the whole receive timeout. On Windows only the connect limit
// holds: WinINet has no probes per connection.
struct CHttpPeerLimits {
    DWORD keepAliveIdle = 0;      // seconds of silence before the first probe; 0 is no probes
    DWORD keepAliveInterval = 0;  // seconds between probes
    DWORD keepAliveProbes = 0;    // unanswered probes that end the connection
    DWORD connectTimeout = 0;     // milliseconds a connect may go unanswered; 0 as the library says
};

// Sends the header lines (CRLF between them, length in characters) and the body, and waits for
// the response headers: they have failed when they have not all arrived receiveTimeout ms after
// the call, a wait for a free connection to the server included.
EHttpSend HttpSend(CHttpRequest* request, LPCOLESTR headers, DWORD headersLength, const void* body,
                   DWORD bodyLength, DWORD receiveTimeout, const CHttpPeerLimits& peer);
// Reads the response body: fills all size bytes unless the body ends first (0 at its end).
// False when the exchange breaks, or when the bytes have not come within receiveTimeout ms.
bool HttpReadResponse(CHttpRequest* request, void* buffer, DWORD size, DWORD* bytesRead,
                      DWORD receiveTimeout);
void HttpClose(CHttpRequest* request);
void HttpClose(CHttpConnection* connection);
void HttpClose(CHttpSession* session);

// The process-wide limit of simultaneous connections to one HTTP/1.0 server (host and port);
// a sender waits for a free one (on POSIX within its receive timeout). 0 (where POSIX starts)
// is no limit.
void HttpSetMaxConnectionsPerServer(DWORD count);
DWORD HttpMaxConnectionsPerServer();

// The user's WinINet offline mode, switched off around the network steps of an exchange and
// restored afterwards; POSIX has no offline mode, so there both do nothing.
struct CHttpOfflineMode {
    HKEY key = nullptr;
    DWORD saved = 0;
};
void GoOnline(CHttpOfflineMode& mode);
void RestoreOffline(CHttpOfflineMode& mode);
