#include "plc/plc.h"

#include <utility>

#include "messaging/host_edge.h"
#include "messaging/sorvik_app.h"
#include "platform/same_name.h"
#include "plc/hand_out.h"

namespace sorvik::core {

namespace {

constexpr size_t kNone = OleStringView::npos;

}  // namespace

CIPlc::CIPlc(CSorvikApp& app)
    : m_app(app), m_clientID(OleStringView(CSorvikApp::MakeClientID(this))) {
    m_app.LoadSettings();
}

void CIPlc::ParseAddress(OleStringView address, OleString& protocol, OleString& host,
                         OleString& port, OleString& page) const {
    CAddressDefaults defaults = m_app.Address();
    protocol = std::move(defaults.protocol);
    host = address;
    port = std::move(defaults.portText);
    page = std::move(defaults.pageDir);
    if (address.find_first_of(OLESTR(":/")) == kNone || address.front() == OLESTR(':') ||
        address.front() == OLESTR('/'))
        return;
    OleStringView rest = address;
    if (const size_t scheme = rest.find(OLESTR("://")); scheme != kNone && scheme > 0) {
        protocol = rest.substr(0, scheme);
        rest = rest.substr(scheme + 3);
    }
    OleStringView candidate;
    const size_t colon = rest.find(OLESTR(':'));
    if (colon != kNone && colon > 0) {
        host = rest.substr(0, colon);
        rest = rest.substr(colon + 1);
        const size_t slash = rest.find(OLESTR('/'));
        if (slash != kNone && slash > 0) {
            port = rest.substr(0, slash);
            candidate = rest.substr(slash + 1);
        } else {
            port = rest;
        }
    } else {
        // A leading ":" is skipped; the host is then whatever stands before the first "/".
        if (colon == 0)
            rest = rest.substr(1);
        const size_t slash = rest.find(OLESTR('/'));
        if (slash != kNone && slash > 0) {
            host = rest.substr(0, slash);
            candidate = rest.substr(slash + 1);
        }
    }
    // Only the text after the first "/" counts, so "//page" keeps the page's own slash.
    if (!candidate.empty())
        page = candidate;
}

OleString CIPlc::ServerUrl(OleStringView protocol, OleStringView host, OleStringView port) {
    OleString url(protocol);
    url.append(OLESTR("://")).append(host).append(OLESTR(":")).append(port);
    return url;
}

bool CIPlc::LookUpHost(OleStringView host, OleString& address) const {
    const std::lock_guard<std::mutex> guard(m_hostLock);
    for (size_t k = 0; k < m_hostNames.size(); ++k) {
        if (SameName(host, m_hostNames[k])) {
            address = m_hostAddresses[k];
            return true;
        }
    }
    return false;
}

std::vector<CHostEntry> CIPlc::GetHostTable() const {
    const std::lock_guard<std::mutex> guard(m_hostLock);
    std::vector<CHostEntry> table;
    for (size_t k = 0; k < m_hostNames.size(); ++k)
        table.push_back(CHostEntry{m_hostAddresses[k], m_hostNames[k]});
    return table;
}

HRESULT CIPlc::GetHosts(VARIANT* names, VARIANT* addresses, LONG* result) const {
    return GuardedMethod(result, [&] {
        if (result == nullptr)
            return E_FAIL;
        if (names == nullptr || addresses == nullptr) {
            *result = ResultNumber(Result(EFP_PARAM_INVALID));
            return S_OK;
        }
        const std::vector<CHostEntry> table = GetHostTable();
        CSafeArrayStringData nameList, addressList;
        nameList.Redim(static_cast<ULONG>(table.size()));
        addressList.Redim(static_cast<ULONG>(table.size()));
        for (ULONG k = 0; k < table.size(); ++k) {
            nameList.SetAt(k, OleStringView(table[k].name));
            addressList.SetAt(k, OleStringView(table[k].address));
        }
        HandOut(nameList, names);
        HandOut(addressList, addresses);
        *result = ResultNumber(Result(EFP_SUCCESS));
        return S_OK;
    });
}

void CIPlc::ClearHostTable() {
    const std::lock_guard<std::mutex> guard(m_hostLock);
    m_hostAddresses.clear();
    m_hostNames.clear();
}

void CIPlc::AppendHost(const OleString& address, const OleString& name) {
    const std::lock_guard<std::mutex> guard(m_hostLock);
    m_hostAddresses.push_back(address);
    m_hostNames.push_back(name);
}

}  // namespace sorvik::core
