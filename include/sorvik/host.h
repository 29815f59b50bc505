// Creating COM objects from a host: on Windows ole32's functions, on POSIX those of
// libsorvik_runtime.so with the same names and signatures. A class is found as on Windows:
// ProgID -> CLSID -> InprocServer32 (the module's path) in the settings store, then the module
// is loaded and asked through DllGetClassObject.
#pragma once

#include <sorvik/com.h>

#ifdef _WIN32
#include <objbase.h>
#else

#define CLSCTX_INPROC_SERVER 0x1
#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2
#define CO_E_CLASSSTRING SORVIK_HR(0x800401F3)
#define CO_E_DLLNOTFOUND SORVIK_HR(0x800401F8)

// Nothing to set up on POSIX; both are accepted so that hosts read as they do on Windows.
SORVIK_RUNTIME_API HRESULT CoInitializeEx(void* reserved, DWORD flags);
SORVIK_RUNTIME_API void CoUninitialize();

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": the characters written with the terminating zero
// (39), or 0 when size is too small.
SORVIK_RUNTIME_API int StringFromGUID2(REFGUID guid, LPOLESTR text, int size);
// The braced form above, either case; CO_E_CLASSSTRING for anything else.
SORVIK_RUNTIME_API HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
// The class identifier registered under HKEY_CLASSES_ROOT\<progID>\CLSID; CO_E_CLASSSTRING
// when there is none.
SORVIK_RUNTIME_API HRESULT CLSIDFromProgID(LPCOLESTR progID, CLSID* clsid);

// The class object of clsid from its registered module (context must allow
// CLSCTX_INPROC_SERVER; serverInfo must be null): REGDB_E_CLASSNOTREG when the class or its
// InprocServer32 is not registered, CO_E_DLLNOTFOUND when the module does not load,
// CO_E_ERRORINDLL when it has no DllGetClassObject, else what DllGetClassObject answers.
// The module stays loaded until CoFreeUnusedLibraries finds it unused.
SORVIK_RUNTIME_API HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* serverInfo,
                                            REFIID riid, void** ppv);
// CoGetClassObject for IClassFactory, then CreateInstance(outer, riid, ppv).
SORVIK_RUNTIME_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context,
                                            REFIID riid, void** ppv);
// Unloads every module loaded here whose DllCanUnloadNow answers S_OK.
SORVIK_RUNTIME_API void CoFreeUnusedLibraries();
#endif
