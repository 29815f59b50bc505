// Type information from the registered SORVIKLib, and the registration of the module's type
// libraries (per user when the process is not elevated, through the oleaut32 functions made for
// that).
#include <windows.h>

#include <sorvik/sorvik.h>

#include <string>

#include "platform/com_ref.h"
#include "platform/typeinfo_backend.h"

namespace {

// SORVIKLib is registered for 0x409 only; a caller of another locale still finds it.
constexpr LCID kLibraryLocale = 0x409;

// A file's folder: its path up to and including the last "\", "/" or ":".
std::wstring DirectoryOf(std::wstring path) {
    const size_t end = path.find_last_of(L"\\/:");
    path.erase(end == std::wstring::npos ? 0 : end + 1);
    return path;
}

// The clients' interface library lives beside the module.
std::wstring InterfacesLibraryPath(LPCOLESTR modulePath) {
    return DirectoryOf(modulePath) + L"Interfaces.tlb";
}

// The folder of the library's help file.
std::wstring HelpDirectory(ITypeLib* library) {
    BSTR helpFile = nullptr;
    std::wstring directory;
    if (SUCCEEDED(library->GetDocumentation(-1, nullptr, nullptr, nullptr, &helpFile)) &&
        helpFile != nullptr) {
        directory = DirectoryOf(std::wstring(helpFile, SysStringLen(helpFile)));
    }
    SysFreeString(helpFile);
    return directory;
}

// Per-user mode: a process without elevation cannot write the machine's registration.
bool PerUserRegistration() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const bool known =
        GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) != FALSE;
    CloseHandle(token);
    return known && elevation.TokenIsElevated == 0;
}

// The per-user function of oleaut32 when the mode asks for it and it exists, else null.
template <class Function>
Function PerUserFunction(const char* name) {
    if (!PerUserRegistration())
        return nullptr;
    HMODULE oleaut = GetModuleHandleW(L"OLEAUT32.DLL");
    if (oleaut == nullptr)
        return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(oleaut, name)));
}

typedef HRESULT(WINAPI* RegisterFunction)(ITypeLib*, LPOLESTR, LPOLESTR);
typedef HRESULT(WINAPI* UnregisterFunction)(REFGUID, WORD, WORD, LCID, SYSKIND);

HRESULT RegisterLibrary(LPCOLESTR path) {
    CRef<ITypeLib> library;
    if (const HRESULT hr = LoadTypeLibEx(path, REGKIND_NONE, library.Put()); FAILED(hr))
        return hr;
    std::wstring fullPath(path);
    std::wstring helpDirectory = HelpDirectory(library.Get());
    LPOLESTR help = helpDirectory.empty() ? nullptr : helpDirectory.data();
    if (auto perUser = PerUserFunction<RegisterFunction>("RegisterTypeLibForUser"))
        return perUser(library.Get(), fullPath.data(), help);
    return RegisterTypeLib(library.Get(), fullPath.data(), help);
}

HRESULT UnregisterLibrary(LPCOLESTR path) {
    CRef<ITypeLib> library;
    if (const HRESULT hr = LoadTypeLibEx(path, REGKIND_NONE, library.Put()); FAILED(hr))
        return hr;
    TLIBATTR* attributes = nullptr;
    if (const HRESULT hr = library->GetLibAttr(&attributes); FAILED(hr))
        return hr;
    const TLIBATTR a = *attributes;
    library->ReleaseTLibAttr(attributes);
    if (auto perUser = PerUserFunction<UnregisterFunction>("UnRegisterTypeLibForUser"))
        return perUser(a.guid, a.wMajorVerNum, a.wMinorVerNum, a.lcid, a.syskind);
    return UnRegisterTypeLib(a.guid, a.wMajorVerNum, a.wMinorVerNum, a.lcid, a.syskind);
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

HRESULT MakeInterfaceTypeInfo(const CInterfaceDescription& description, LCID lcid,
                              ITypeInfo** info) {
    CRef<ITypeLib> library;
    HRESULT hr = LoadRegTypeLib(LIBID_SORVIKLib, 1, 0, lcid, library.Put());
    if (FAILED(hr) && lcid != kLibraryLocale)
        hr = LoadRegTypeLib(LIBID_SORVIKLib, 1, 0, kLibraryLocale, library.Put());
    if (FAILED(hr))
        return hr;
    return library->GetTypeInfoOfGuid(*description.iid, info);
}

// SORVIKLib from the module's first type library resource, then the clients' library when it
// was installed beside the module, so that their interfaces' keys name the clients' library.
HRESULT RegisterModuleTypeLibrary(LPCOLESTR modulePath) {
    HRESULT hr = RegisterLibrary(modulePath);
    const std::wstring interfaces = InterfacesLibraryPath(modulePath);
    if (SUCCEEDED(hr) && Exists(interfaces))
        hr = RegisterLibrary(interfaces.c_str());
    return hr;
}

HRESULT UnregisterModuleTypeLibrary(LPCOLESTR modulePath) {
    HRESULT hr = UnregisterLibrary(modulePath);
    const std::wstring interfaces = InterfacesLibraryPath(modulePath);
    if (SUCCEEDED(hr) && Exists(interfaces))
        hr = UnregisterLibrary(interfaces.c_str());
    return hr;
}
