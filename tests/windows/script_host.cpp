// Runs a VBScript client of the registered sorvik.dll in this process, as cscript would, once the
// module has the tests' short pauses: the script's CreateObject finds the module already loaded,
// so its discovery runs the same waits in a fraction of the time. The script sees a WScript
// object with Echo and Quit. Arguments: the sorvik.dll that the registration names, the script.
// Exit status: the script's Quit code (0 when it ends without one), 2 when it could not run.
#include <windows.h>

#include <activscp.h>
#include <sorvik/owners.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "short_pauses.h"

namespace {

using sorvik::ComPtr;

constexpr DISPID kEcho = 1;
constexpr DISPID kQuit = 2;
// What Quit hands the engine, so that the script stops where it called it.
constexpr HRESULT kQuitting = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0200);

// A value as text, the way WScript.Echo shows it.
std::wstring Text(const VARIANT& value) {
    VARIANT text;
    VariantInit(&text);
    if (FAILED(VariantChangeType(&text, const_cast<VARIANT*>(&value), VARIANT_ALPHABOOL, VT_BSTR)))
        return L"?";
    std::wstring result(text.bstrVal, SysStringLen(text.bstrVal));
    VariantClear(&text);
    return result;
}

// Lives on RunScript's stack until after the engine is closed, so the stack owns it.
class CScriptObject final : public IDispatch {
  public:
    bool Quitting() const { return m_quitting; }
    int ExitCode() const { return m_exitCode; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        *ppv =
            riid == IID_IUnknown || riid == IID_IDispatch ? static_cast<IDispatch*>(this) : nullptr;
        return *ppv != nullptr ? S_OK : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override {
        for (UINT i = 0; i < count; ++i)
            ids[i] = DISPID_UNKNOWN;
        if (count == 0)
            return DISP_E_UNKNOWNNAME;
        if (_wcsicmp(names[0], L"Echo") == 0)
            ids[0] = kEcho;
        else if (_wcsicmp(names[0], L"Quit") == 0)
            ids[0] = kQuit;
        return ids[0] != DISPID_UNKNOWN && count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                     EXCEPINFO*, UINT*) override {
        if (id == kEcho)
            return Echo(*params);
        if (id == kQuit)
            return Quit(*params);
        return DISP_E_MEMBERNOTFOUND;
    }

  private:
    // The arguments come last first.
    static HRESULT Echo(const DISPPARAMS& params) {
        std::wstring line;
        for (UINT i = params.cArgs; i > 0; --i)
            line += (line.empty() ? L"" : L" ") + Text(params.rgvarg[i - 1]);
        std::printf("%ls\n", line.c_str());
        return S_OK;
    }
    HRESULT Quit(const DISPPARAMS& params) {
        m_exitCode = params.cArgs == 0 ? 0 : _wtoi(Text(params.rgvarg[params.cArgs - 1]).c_str());
        m_quitting = true;
        return kQuitting;
    }

    bool m_quitting = false;
    int m_exitCode = 0;
};

// Lives on RunScript's stack until after the engine is closed, so the stack owns it.
class CScriptSite final : public IActiveScriptSite {
  public:
    explicit CScriptSite(CScriptObject& script) : m_script(script) {}
    bool Failed() const { return m_failed; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        *ppv = riid == IID_IUnknown || riid == IID_IActiveScriptSite
                   ? static_cast<IActiveScriptSite*>(this)
                   : nullptr;
        return *ppv != nullptr ? S_OK : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE GetLCID(LCID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item,
                                          ITypeInfo** info) override {
        if (_wcsicmp(name, L"WScript") != 0)
            return TYPE_E_ELEMENTNOTFOUND;
        if (mask & SCRIPTINFO_ITYPEINFO)
            *info = nullptr;
        if (mask & SCRIPTINFO_IUNKNOWN)
            return m_script.QueryInterface(IID_IUnknown, reinterpret_cast<void**>(item));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDocVersionString(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnStateChange(SCRIPTSTATE) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnScriptError(IActiveScriptError* error) override {
        if (m_script.Quitting())
            return S_OK;
        m_failed = true;
        EXCEPINFO info{};
        DWORD context = 0;
        ULONG line = 0;
        LONG column = 0;
        error->GetExceptionInfo(&info);
        error->GetSourcePosition(&context, &line, &column);
        std::printf("script error 0x%08lx at line %lu: %ls\n",
                    static_cast<unsigned long>(info.scode), line + 1,
                    info.bstrDescription != nullptr ? info.bstrDescription : L"");
        SysFreeString(info.bstrSource);
        SysFreeString(info.bstrDescription);
        SysFreeString(info.bstrHelpFile);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnEnterScript() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnLeaveScript() override { return S_OK; }

  private:
    CScriptObject& m_script;
    bool m_failed = false;
};

std::wstring ReadScript(const char* file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    std::wstring wide(
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0),
        L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        static_cast<int>(wide.size()));
    return wide;
}

// The script's exit status; the engine is closed before the objects it was given go.
int RunScript(const std::wstring& text) {
    CScriptObject script;
    CScriptSite site(script);
    CLSID clsid{};
    ComPtr<IActiveScript> engine;
    ComPtr<IActiveScriptParse> parse;
    if (FAILED(CLSIDFromProgID(L"VBScript", &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IActiveScript),
                                engine.PutVoid())) ||
        FAILED(engine->QueryInterface(__uuidof(IActiveScriptParse), parse.PutVoid())) ||
        FAILED(engine->SetScriptSite(&site)) || FAILED(parse->InitNew()) ||
        FAILED(engine->AddNamedItem(L"WScript", SCRIPTITEM_ISVISIBLE))) {
        std::printf("script_host: no VBScript engine\n");
        return 2;
    }
    EXCEPINFO ignored{};
    const HRESULT parsed = parse->ParseScriptText(text.c_str(), nullptr, nullptr, nullptr, 0, 0,
                                                  SCRIPTTEXT_ISVISIBLE, nullptr, &ignored);
    if (SUCCEEDED(parsed))
        engine->SetScriptState(SCRIPTSTATE_STARTED);
    engine->Close();
    if (script.Quitting())
        return script.ExitCode();
    return FAILED(parsed) || site.Failed() ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: script_host SORVIK-DLL SCRIPT\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // Loaded first and kept: the script's objects come from this very module.
    const HMODULE module = LoadLibraryA(argv[1]);
    if (!UseShortTimings(module)) {
        std::printf("script_host: %s offers no test pauses\n", argv[1]);
        return 2;
    }
    const std::wstring text = ReadScript(argv[2]);
    if (const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr)) {
        std::printf("CoInitializeEx failed: 0x%08lx\n", static_cast<unsigned long>(hr));
        return 2;
    }
    const int status = RunScript(text);
    CoUninitialize();
    return status;
}
