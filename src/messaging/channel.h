// The HTTP request channel: one request message to a controller's web server, one answer back,
// both UTF-16LE. Its session and connection stay open between exchanges. A failed send is tried
// again for a controller that refuses or resets while it restarts; one that has gone silent (a
// connect unanswered for ConnectTimeout, a connection that KeepAliveIdle, KeepAliveInterval and
// KeepAliveProbes found dead, no route to it) is not asked again within the same request. WinINet
// tells no silence apart, so there a silent peer is retried as any failed send.
#pragma once

#include <atomic>
#include <optional>

#include "messaging/result_code.h"
#include "messaging/sorvik_app_settings.h"
#include "messaging/string_holder.h"
#include "platform/http.h"
#include "platform/oleaut.h"
#include "platform/sync.h"

namespace sorvik::core {

class CSorvikApp;

// What a request does at the controller. One that changes it is sent again only when it
// certainly did not get there: a controller that applied it and answered late would apply it
// once more for every repeat.
enum class ERequestEffect {
    kReadsOnly,          // Browse, GetFeature, the poll
    kChangesController,  // Connect, Disconnect, SetFeature, RegisterFeature, UnregisterFeature
};

class CChannel {
  public:
    // Each exchange takes its settings from app, which outlives the channel.
    explicit CChannel(const CSorvikApp& app);
    // Virtual as the channel is documented, though nothing derives from it.
    virtual ~CChannel();
    CChannel(const CChannel&) = delete;
    CChannel& operator=(const CChannel&) = delete;

    // POSTs requestText to page on host (at the Port_New port, whatever addressText says;
    // addressText goes only into the Referer), sending it again up to SendRetries times,
    // SendRetryPause apart, while a send fails as effect allows; never after the peer proved
    // silent, whatever effect says. Returns EFP_SUCCESS, EFP_NO_MEMORY (3) or
    // EFP_CONNECTION_FAILURE (7); answer is written only on success. Null strings read as "".
    EResult SendRequest(BSTR addressText, BSTR host, BSTR page, BSTR requestText,
                        ERequestEffect effect, CStringHolder& answer);

  private:
    EResult OpenInternet(BSTR host);
    EResult OpenConnection(BSTR host, USHORT port);
    EResult OpenRequest(BSTR addressText, BSTR page, DWORD waitForPrevious);
    void CloseRequest();
    class CReceiveDeadline;
    // The deadline of the attempt that got the response headers; none when every attempt failed.
    std::optional<CReceiveDeadline> SendWithRetries(const OleString& headers, OleStringView body,
                                                    ERequestEffect effect,
                                                    const CChannelSettings& settings);
    EResult ReadAnswer(OLECHAR* buffer, ULONG units, const CReceiveDeadline& deadline,
                       OleString& answer);

    const CSorvikApp& m_app;
    // Atomic because a second sender may look at them while an exchange runs.
    std::atomic<CHttpSession*> m_hInternet{nullptr};
    std::atomic<CHttpConnection*> m_hConnect{nullptr};
    std::atomic<CHttpRequest*> m_hRequest{nullptr};
    CNamedEvent m_hEvent;
    AtomicLong m_waiting{0};
    AtomicLong m_closing{0};
};

}  // namespace sorvik::core
