/*
 * Opens the component's PLC object, either through COM's registration or straight from a module
 * file, and keeps it with the executor until the core goes. Open builds the core first and then
 * fills it by one of the two ways; a step that fails throws through Check, and the half-built core
 * is cleaned up by its destructor. Browse also fetches the component's table of announced hosts,
 * with which PlaceAtAddresses later swaps the announced names in the found controllers for network
 * addresses. The destructor releases the object before it decides whether the module may be
 * unloaded.
 */
#include "plc_core.h"

#include <sorvik/host.h>

#include <cstdio>

#include "error.h"
#include "text.h"

namespace sorvik::detail {
namespace {

using GetClassObjectFn = HRESULT(STDMETHODCALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT(STDMETHODCALLTYPE*)();

constexpr const OLECHAR* kProgId = OLESTR("Sorvik.IPLC");

std::string WithHresult(const std::string& text, HRESULT hr) {
    char number[16];
    std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(hr));
    return text + " (HRESULT " + number + ")";
}

template <class F>
F Export(const CModuleFile& file, const char* name) {
    return reinterpret_cast<F>(file.Symbol(name));
}

// The table is an extra: a component without the interface, or a failing call, gives an empty list
// and no error.
std::vector<CAnnouncedHost> HostTable(IPLC* plc) {
    ComPtr<IPLCHosts> table;
    if (FAILED(plc->QueryInterface(IID_IPLCHosts, table.PutVoid())))
        return {};
    UniqueVariant names;
    UniqueVariant addresses;
    LONG result = 0;
    if (FAILED(table->GetHosts(names.Get(), addresses.Get(), &result)) || result != 0)
        return {};
    std::vector<std::string> nameTexts = Strings(names.Value());
    std::vector<std::string> addressTexts = Strings(addresses.Value());
    std::vector<CAnnouncedHost> hosts;
    // Names and addresses are paired by index; what one list has beyond the other is left out.
    for (size_t k = 0; k < nameTexts.size() && k < addressTexts.size(); ++k)
        hosts.push_back({std::move(nameTexts[k]), std::move(addressTexts[k])});
    return hosts;
}

// Where the host of "protocol://host:port/page" stands, which is how the component writes a
// discovered controller's address (an announced name may be empty); false for other text.
bool FindHost(std::string_view address, size_t& start, size_t& length) {
    const size_t scheme = address.find("://");
    const size_t colon = scheme == std::string_view::npos ? scheme : address.find(':', scheme + 3);
    if (colon == std::string_view::npos)
        return false;
    start = scheme + 3;
    length = colon - start;
    return true;
}

// The path must begin with the same text as the address, since the offsets found in the address
// are used on both. A host that the table does not name leaves the controller unchanged.
void PlaceAtAddress(ControllerInfo& controller, const std::vector<CAnnouncedHost>& hosts) {
    size_t start = 0;
    size_t length = 0;
    if (!FindHost(controller.address, start, length))
        return;
    const std::string_view host = std::string_view(controller.address).substr(start, length);
    for (const CAnnouncedHost& entry : hosts) {
        if (entry.name != host)
            continue;
        controller.announced = entry.name;
        controller.networkAddress = entry.address;
        controller.path.replace(start, length, entry.address);
        // Last, because host is a view into this string and no longer holds after the replacement;
        // the return follows for the same reason.
        controller.address.replace(start, length, entry.address);
        return;
    }
}

}  // namespace

void PlaceAtAddresses(std::vector<ControllerInfo>& found,
                      const std::vector<CAnnouncedHost>& hosts) {
    for (ControllerInfo& controller : found)
        PlaceAtAddress(controller, hosts);
}

HRESULT PlcCore::Browse(VARIANT* names, VARIANT* states, LONG* result,
                        std::vector<CAnnouncedHost>* hosts) const {
    // Held over both calls, so that the table read belongs to this browse and not to one that
    // another thread has started since.
    const std::lock_guard<std::mutex> guard(m_browseLock);
    const HRESULT hr = m_plc->Browse(names, states, result);
    // Read even when the browse failed; a caller that passes null does without it.
    if (hosts != nullptr)
        *hosts = HostTable(m_plc.Get());
    return hr;
}

PlcCore::PlcCore(const PlcOptions& options)
    : m_executor(std::make_shared<CExecutor>(options.workers, options.callbackThreads)) {}

std::shared_ptr<PlcCore> PlcCore::Open(const PlcOptions& options) {
    std::shared_ptr<PlcCore> core(new PlcCore(options));
    if (options.module.empty())
        core->Registered();
    else
        core->FromFile(options.module);
    return core;
}

void PlcCore::Registered() {
    // COM wants the thread in an apartment; left there, as the host may use COM itself.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(kProgId, &clsid);
    Check(HresultCode(hr), "the module is not registered (no ProgID \"Sorvik.IPLC\")");
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPLC, m_plc.PutVoid());
    Check(HresultCode(hr), WithHresult("cannot create Sorvik.IPLC from the registered module", hr));
}

void PlcCore::FromFile(const std::string& path) {
    std::string error;
    m_file = CModuleFile::Load(path, error);
    // Load reports its failure as text alone, so a fixed HRESULT stands for the code and the text
    // goes into the message.
    Check(m_file ? std::error_code() : HresultCode(CO_E_DLLNOTFOUND),
          "cannot load the module: " + error);
    // The same steps that COM takes for a registered class: the module's class factory, then the
    // object from it, here without the registry.
    auto getClassObject = Export<GetClassObjectFn>(*m_file, "DllGetClassObject");
    Check(getClassObject != nullptr ? std::error_code() : HresultCode(CO_E_ERRORINDLL),
          path + " is no Sorvik module (no DllGetClassObject)");
    ComPtr<IClassFactory> factory;
    HRESULT hr = getClassObject(CLSID_PLC, IID_IClassFactory, factory.PutVoid());
    if (SUCCEEDED(hr))
        hr = factory->CreateInstance(nullptr, IID_IPLC, m_plc.PutVoid());
    // On a throw the factory is released as this function unwinds, before the core's destructor
    // asks whether the module is still in use.
    Check(HresultCode(hr), WithHresult("cannot create a PLC object from " + path, hr));
}

// A module is unloaded only once it says it is unused: a released connection's poller may still
// be finishing its last poll. Left loaded, it goes with the process.
PlcCore::~PlcCore() {
    // First, as the object's code lies in the module and a live object would keep it in use.
    m_plc.Reset();
    // No file of our own means that COM loaded the module, so COM is asked to free what it no
    // longer needs.
    if (!m_file) {
        CoFreeUnusedLibraries();
        return;
    }
    auto canUnload = Export<CanUnloadNowFn>(*m_file, "DllCanUnloadNow");
    // A module without the export cannot say that it is unused, so it stays loaded as well.
    if (canUnload == nullptr || canUnload() != S_OK)
        m_file->Keep();
}

}  // namespace sorvik::detail
