// Browse: which controllers the caller can connect to, on named hosts, on the local host, or
// found by multicast discovery.
#include <sorvik/efp_error.h>

#include "messaging/channel.h"
#include "messaging/host_edge.h"
#include "messaging/sorvik_app.h"
#include "plc/browse_messages.h"
#include "plc/discovery.h"
#include "plc/plc.h"

namespace sorvik::core {

namespace {

constexpr OleStringView kDiscoveryToken = OLESTR("*#D4_uPgP@*");
constexpr OleStringView kLocalHost = OLESTR("LOCALHOST");
constexpr OleStringView kSlotType = OLESTR("TavixSlot");

}  // namespace

// The host names to browse; in discovery mode also the address each one answered from.
struct CIPlc::CHostList {
    std::vector<OleString> names;
    std::vector<OleString> addresses;
    bool discovery = false;
};

namespace {

// A list of strings (or nothing) is taken over; anything else is dropped, since the output
// replaces it.
void TakeOver(VARIANT& caller, CSafeArrayStringData& list) {
    if (list.Attach(caller) != SAFEARRAY_OK)
        VariantClear(&caller);
}

std::vector<OleString> Elements(const CSafeArrayStringData& list) {
    std::vector<OleString> elements;
    for (ULONG i = 0; i < list.GetCount(); ++i)
        elements.emplace_back(BstrView(list.GetAt(i)));
    return elements;
}

bool Discover(CSorvikApp& app, CIPlc::CHostList& hosts) {
    CSafeArrayStringData names, addresses;
    const CSorvikApp::AnsiAddress group = app.GetMulticastAddressAnsi();
    const CDiscoveryTarget target{group.data(), app.McReqPort(), app.McResPort()};
    if (!DiscoverControllers(target, app.Timings().discovery, names, addresses))
        return false;
    hosts.names = Elements(names);
    hosts.addresses = Elements(addresses);
    hosts.discovery = true;
    return true;
}

// No names: the local host. The discovery token replaces every name, before it and after it.
bool ChooseHosts(CSorvikApp& app, const CSafeArrayStringData& names, CIPlc::CHostList& hosts) {
    if (names.GetCount() == 0) {
        hosts.names.emplace_back(kLocalHost);
        return true;
    }
    for (OleString& name : Elements(names)) {
        if (name == kDiscoveryToken)
            return Discover(app, hosts);
        hosts.names.push_back(std::move(name));
    }
    return true;
}

// One Browse exchange over a channel of its own; the entries of a good answer.
EResult AskHost(const CSorvikApp& app, OleStringView clientID, const OleString& addressText,
                const OleString& host, const OleString& page, CSafeArrayStringData& names,
                CSafeArrayStringData& types, CSafeArrayStringData& statuses) {
    CStringHolder request;
    if (const EResult code = BuildBrowseRequest(clientID, request); code != Result(EFP_SUCCESS))
        return code;
    CChannel channel(app);
    CStringHolder answer;
    CStringHolder address(OleStringView{addressText}), connectHost(OleStringView{host}),
        pagePath(OleStringView{page});
    if (const EResult code = channel.SendRequest(address.Get(), connectHost.Get(), pagePath.Get(),
                                                 request.Get(), ERequestEffect::kReadsOnly, answer);
        code != Result(EFP_SUCCESS))
        return code;
    CSafeArrayStringData vmdIDs;
    return ParseBrowseAnswer(answer.Get(), names, types, vmdIDs, statuses);
}

// A slot of a rack reports itself as "station#slot" and is named by its station alone.
OleStringView PathName(OleStringView name, OleStringView type) {
    const size_t cut = type == kSlotType ? name.rfind(OLESTR('#')) : OleStringView::npos;
    return cut == OleStringView::npos ? name : name.substr(0, cut);
}

void AppendEntries(const OleString& pathStart, const CSafeArrayStringData& names,
                   const CSafeArrayStringData& types, const CSafeArrayStringData& statuses,
                   CSafeArrayStringData& paths, CSafeArrayStringData& states, ULONG& collected) {
    const ULONG count = names.GetCount();
    paths.Redim(collected + count);
    states.Redim(collected + count);
    for (ULONG k = 0; k < count; ++k, ++collected) {
        const OleStringView type = BstrView(types.GetAt(k));
        OleString path = pathStart;
        path.append(PathName(BstrView(names.GetAt(k)), type)).append(OLESTR("\\")).append(type);
        paths.SetAt(collected, OleStringView(path));
        states.SetAt(collected, BstrView(statuses.GetAt(k)));
    }
}

}  // namespace

HRESULT CIPlc::Browse(VARIANT* names, VARIANT* states, LONG* result) {
    return GuardedMethod(result, [&] {
        if (result == nullptr)
            return E_FAIL;
        *result = ResultNumber(Result(EFP_SUCCESS));
        if (names == nullptr || states == nullptr) {
            *result = ResultNumber(Result(EFP_PARAM_INVALID));
            return S_OK;
        }
        ClearHostTable();
        CSafeArrayStringData paths, statusTexts;
        TakeOver(*names, paths);
        TakeOver(*states, statusTexts);
        CHostList hosts;
        if (!ChooseHosts(m_app, paths, hosts)) {
            *result = ResultNumber(Result(EFP_MULTICAST_FAILED));
            paths.Destroy();
            statusTexts.Destroy();
            paths.Detach(*names);
            statusTexts.Detach(*states);
            return S_OK;
        }
        BrowseHosts(hosts, paths, statusTexts);
        paths.Detach(*names);
        statusTexts.Detach(*states);
        CSorvikApp::ApplyConnectionLimit();
        return S_OK;
    });
}

// Until a host answers, the caller's own lists stand; the first answer replaces them.
void CIPlc::BrowseHosts(const CHostList& hosts, CSafeArrayStringData& paths,
                        CSafeArrayStringData& states) {
    ULONG collected = 0;
    for (size_t i = 0; i < hosts.names.size(); ++i) {
        OleString protocol, host, port, page;
        ParseAddress(hosts.names[i], protocol, host, port, page);
        // A discovered controller is reached at its address and named as it announced itself.
        const OleString& connectHost = hosts.discovery ? hosts.addresses[i] : host;
        if (hosts.discovery)
            AppendHost(connectHost, host);
        const OleString addressText = ServerUrl(protocol, connectHost, port);
        CSafeArrayStringData names, types, statuses;
        if (AskHost(m_app, m_clientID.View(), addressText, connectHost, page, names, types,
                    statuses) != Result(EFP_SUCCESS))
            continue;
        const OleString pathStart =
            ServerUrl(protocol, host, port) + OLESTR("/") + page + OLESTR("\\");
        AppendEntries(pathStart, names, types, statuses, paths, states, collected);
    }
}

}  // namespace sorvik::core
