// Feeds arbitrary bytes, as UTF-16LE text, to the readers of a controller's path: Connect's
// split into address, name and type, and the address's parts (the one Browse reads from a
// host name too). Every part is a piece of the text or the setting it defaults to, and a
// Connect request made of a safe name and type reads back as a message.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "connection/feature_messages.h"
#include "messaging/sorvik_app.h"
#include "messaging/xml_node.h"
#include "plc/plc.h"

using namespace sorvik::core;

namespace {

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

bool Within(OleStringView part, OleStringView text) {
    return part.empty() || text.find(part) != OleStringView::npos;
}

char g_storeFolder[] = "/tmp/sorvik-path-fuzz-XXXXXX";

// The settings come from a store of the fuzzer's own, with their defaults; it goes at exit.
CSorvikApp& TheFuzzApp() {
    static CSorvikApp* const app = [] {
        Check(mkdtemp(g_storeFolder) != nullptr);
        setenv("SORVIK_REGISTRY", (std::string(g_storeFolder) + "/registry.reg").c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(g_storeFolder, ignored);
        });
        return new CSorvikApp;
    }();
    return *app;
}

void CheckAddress(const CIPlc& plc, OleStringView address, const CAddressDefaults& defaults) {
    OleString protocol, host, port, page;
    plc.ParseAddress(address, protocol, host, port, page);
    Check(protocol == defaults.protocol || Within(protocol, address));
    Check(Within(host, address));
    Check(port == defaults.portText || Within(port, address));
    Check(page == defaults.pageDir || Within(page, address));
    if (address.find_first_of(OLESTR(":/")) == OleStringView::npos)
        Check(host == address && protocol == defaults.protocol && port == defaults.portText &&
              page == defaults.pageDir);
    const OleString url = CIPlc::ServerUrl(protocol, host, port);
    Check(url.size() == protocol.size() + host.size() + port.size() + 4);
}

void CheckConnectRequest(const CIPlc& plc, OleStringView name, OleStringView type) {
    if (!CFeatureMessages::IsSafeText(name) || !CFeatureMessages::IsSafeText(type))
        return;
    CStringHolder request;
    if (plc.BuildConnectRequest(type, name, request) != Result(EFP_SUCCESS))
        return;
    Check(CXMLNode::Parse(request.View()) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const CIPlc* const plc = new CIPlc(TheFuzzApp());
    OleString text(size / sizeof(OLECHAR), OLECHAR{});
    std::memcpy(text.data(), data, text.size() * sizeof(OLECHAR));
    const CAddressDefaults defaults = TheFuzzApp().Address();
    CheckAddress(*plc, text, defaults);
    CStringHolder address, name, type;
    if (plc->SplitControllerPath(text, address, name, type) != Result(EFP_SUCCESS))
        return 0;
    Check(!address.View().empty() && !name.View().empty());
    Check(address.View().size() + name.View().size() + type.View().size() + 2 == text.size());
    CheckAddress(*plc, address.View(), defaults);
    CheckConnectRequest(*plc, name.View(), type.View());
    return 0;
}
