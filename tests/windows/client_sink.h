// The C++ client's sink: keeps the "Value" of every change and every lost-connection code, for
// the client's thread to wait on. Sorvik calls it on the connection's poller thread.
#pragma once

#include <sorvik/sorvik.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "../../client/host_sink.h"

class CClientSink final : public sorvik::common::CHostSink {
  public:
    CClientSink() = default;

    // The next change's value, or none within the bound.
    std::optional<std::wstring> NextChange(std::chrono::seconds bound);
    // The code of the lost connection, or none within the bound.
    std::optional<LONG> LostConnection(std::chrono::seconds bound);

    HRESULT STDMETHODCALLTYPE OnFeatureChanged(BSTR feature, VARIANT cookie, LONG id, VARIANT names,
                                               VARIANT values) override;
    HRESULT STDMETHODCALLTYPE OnConnectionError(LONG code) override;

  private:
    ~CClientSink() override = default;

    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<std::wstring> m_changes;
    std::optional<LONG> m_lost;
};
