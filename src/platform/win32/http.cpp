// The channel's HTTP client is WinINet itself: every seam call is the WinINet call of the same
// step, synchronous, and the handles are WinINet's behind the seam's names.
#include <windows.h>
#include <wininet.h>

#include <algorithm>

#include "platform/http.h"

namespace {

HINTERNET Handle(void* handle) {
    return static_cast<HINTERNET>(handle);
}

template <class Seam>
Seam* Seamed(HINTERNET handle) {
    return static_cast<Seam*>(handle);
}

// A write of the offline value that fails is no error: the exchange goes on either way.
const WCHAR kOfflineKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const WCHAR kOfflineValue[] = L"GlobalUserOffline";

void WriteOffline(HKEY key, DWORD value) {
    RegSetValueExW(key, kOfflineValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                   sizeof value);
}

// WinINet's limit holds for each wait on the socket, not for a whole call.
void SetReceiveTimeout(HINTERNET request, DWORD timeout) {
    InternetSetOptionW(request, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
}

// WinINet has no probes of an idle connection and no limit on unacknowledged data for one
// connection (its keepalive is the system's, for every socket of the machine): a peer that
// goes silent during a held long poll holds it for the whole receive timeout here. Only a
// connect into silence ends sooner.
void SetConnectTimeout(HINTERNET request, const CHttpPeerLimits& peer) {
    DWORD timeout = peer.connectTimeout;
    if (timeout != 0)
        InternetSetOptionW(request, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
}

// Wine's WinINet reports a send as done when the server closed the connection without a word;
// Windows' fails it. Without a status line no response headers came, so the send failed.
bool HasStatusLine(HINTERNET request) {
    DWORD status = 0;
    DWORD size = sizeof status;
    return HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                          nullptr) &&
           status != 0;
}

// WinINet does not say how much of a request went out. Only a server that was never reached
// is sure not to have it; a timeout or a reset may come after the whole request was written.
EHttpSend FailedSend(DWORD error) {
    switch (error) {
        case ERROR_INTERNET_CANNOT_CONNECT:
        case ERROR_INTERNET_NAME_NOT_RESOLVED:
            return EHttpSend::kNotSent;
        default:
            return EHttpSend::kUnanswered;
    }
}

}  // namespace

CHttpSession* HttpOpenSession(LPCOLESTR userAgent, EHttpAccess access) {
    const DWORD type =
        access == EHttpAccess::kDirect ? INTERNET_OPEN_TYPE_DIRECT : INTERNET_OPEN_TYPE_PRECONFIG;
    return Seamed<CHttpSession>(InternetOpenW(userAgent, type, nullptr, nullptr, 0));
}

CHttpConnection* HttpConnect(CHttpSession* session, LPCOLESTR host, USHORT port) {
    return Seamed<CHttpConnection>(InternetConnectW(Handle(session), host, port, nullptr, nullptr,
                                                    INTERNET_SERVICE_HTTP, 0, 0));
}

CHttpRequest* HttpCreateRequest(CHttpConnection* connection, LPCOLESTR verb, LPCOLESTR object,
                                LPCOLESTR version, LPCOLESTR referrer, const LPCOLESTR* acceptTypes,
                                DWORD flags) {
    return Seamed<CHttpRequest>(HttpOpenRequestW(Handle(connection), verb, object, version,
                                                 referrer, const_cast<LPCWSTR*>(acceptTypes), flags,
                                                 0));
}

EHttpSend HttpSend(CHttpRequest* request, LPCOLESTR headers, DWORD headersLength, const void* body,
                   DWORD bodyLength, DWORD receiveTimeout, const CHttpPeerLimits& peer) {
    SetReceiveTimeout(Handle(request), receiveTimeout);
    SetConnectTimeout(Handle(request), peer);
    if (!HttpSendRequestW(Handle(request), headers, headersLength, const_cast<void*>(body),
                          bodyLength))
        return FailedSend(GetLastError());
    return HasStatusLine(Handle(request)) ? EHttpSend::kAnswered : EHttpSend::kUnanswered;
}

// The seam promises a full buffer unless the body ends first, so read on until it is full or
// the end comes. A synchronous InternetReadFile waits for all it is asked for, so each step asks
// only for what has arrived, and each wait for more may last only what is left of the call's
// time: a trickle cannot stretch the call.
bool HttpReadResponse(CHttpRequest* request, void* buffer, DWORD size, DWORD* bytesRead,
                      DWORD receiveTimeout) {
    const ULONGLONG end = GetTickCount64() + receiveTimeout;
    auto* bytes = static_cast<BYTE*>(buffer);
    DWORD total = 0;
    while (total < size) {
        const ULONGLONG now = GetTickCount64();
        if (now >= end)
            return false;
        SetReceiveTimeout(Handle(request), static_cast<DWORD>(end - now));
        DWORD arrived = 0;
        if (!InternetQueryDataAvailable(Handle(request), &arrived, 0, 0))
            return false;
        DWORD read = 0;
        if (arrived > 0 && !InternetReadFile(Handle(request), bytes + total,
                                             std::min(arrived, size - total), &read))
            return false;
        if (read == 0)
            break;
        total += read;
    }
    *bytesRead = total;
    return true;
}

void HttpClose(CHttpRequest* request) {
    InternetCloseHandle(Handle(request));
}

void HttpClose(CHttpConnection* connection) {
    InternetCloseHandle(Handle(connection));
}

void HttpClose(CHttpSession* session) {
    InternetCloseHandle(Handle(session));
}

// Without a handle the option holds for the whole process.
void HttpSetMaxConnectionsPerServer(DWORD count) {
    InternetSetOptionW(nullptr, INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER, &count, sizeof count);
}

DWORD HttpMaxConnectionsPerServer() {
    DWORD count = 0;
    DWORD size = sizeof count;
    if (!InternetQueryOptionW(nullptr, INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER, &count, &size))
        return 0;
    return count;
}

void GoOnline(CHttpOfflineMode& mode) {
    mode = CHttpOfflineMode{};
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kOfflineKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr, &mode.key,
                        nullptr) != ERROR_SUCCESS) {
        mode.key = nullptr;
        return;
    }
    DWORD type = REG_NONE;
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegQueryValueExW(mode.key, kOfflineValue, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                         &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof value)
        mode.saved = value;
    if (mode.saved != 0)
        WriteOffline(mode.key, 0);
}

// Only the plain offline value 1 is put back; any other value stays switched off.
void RestoreOffline(CHttpOfflineMode& mode) {
    if (mode.key == nullptr)
        return;
    if (mode.saved == 1)
        WriteOffline(mode.key, 1);
    RegCloseKey(mode.key);
    mode.key = nullptr;
}
