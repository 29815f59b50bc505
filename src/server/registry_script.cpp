/*
 * Writes and removes the registry keys that let COM find a class by its CLSID or by either of its
 * ProgIDs. Register builds a table of keys and values and writes it in order through WriteKey and
 * SetText; Unregister deletes the class's three top keys with all that lies below them. Both stop
 * at the first failure, and registry statuses become HRESULTs in RegistryResult.
 */
#include "server/registry_script.h"

#include <sorvik/host.h>
#include <sorvik/sorvik.h>

#include "platform/registry_key.h"

namespace sorvik::server {
namespace {

constexpr const OLECHAR* kClassIds = OLESTR("CLSID");

OleString GuidText(REFGUID guid) {
    // The braced text of a GUID is 38 characters, so 40 leaves room for the terminator.
    OLECHAR text[40] = {};
    StringFromGUID2(guid, text, 40);
    return OleString(text);
}

HRESULT SetText(HKEY key, const OLECHAR* name, OleStringView text) {
    // REG_SZ sizes are in bytes and include the terminator: "Free" with two-byte characters takes
    // (4 + 1) * 2 = 10. The copy below provides that terminator, which a view need not have.
    const DWORD size = static_cast<DWORD>((text.size() + 1) * sizeof(OLECHAR));
    const OleString terminated(text);
    return RegistryResult(RegSetValueExW(key, name, 0, REG_SZ,
                                         reinterpret_cast<const BYTE*>(terminated.c_str()), size));
}

// Creates path; with a default value and, when name is given, one named value.
HRESULT WriteKey(OleStringView path, const OLECHAR* defaultValue, const OLECHAR* name = nullptr,
                 const OLECHAR* value = nullptr) {
    // The default value may be null and is then left unset, but a name needs a non-null value with
    // it.
    CRegistryKey key;
    const OleString subKey(path);
    HRESULT hr = RegistryResult(RegCreateKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, nullptr,
                                                REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                                                key.Put(), nullptr));
    if (SUCCEEDED(hr) && defaultValue != nullptr)
        hr = SetText(key.Get(), nullptr, defaultValue);
    if (SUCCEEDED(hr) && name != nullptr)
        hr = SetText(key.Get(), name, value);
    return hr;
}

// A key that is already gone is no failure.
HRESULT RemoveTree(OleStringView path) {
    const OleString subKey(path);
    const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, subKey.c_str());
    return status == ERROR_FILE_NOT_FOUND ? S_OK : RegistryResult(status);
}

OleString Below(OleStringView key, OleStringView subKey) {
    OleString path(key);
    path += OLESTR('\\');
    path += subKey;
    return path;
}

}  // namespace

// Success is handled apart because the formula would turn 0 into the failure code 0x80070000.
// Status 5 becomes 0x80070005; bits above the low 16 are dropped.
HRESULT RegistryResult(LSTATUS status) {
    return status == ERROR_SUCCESS
               ? S_OK
               : static_cast<HRESULT>(0x80070000u | (static_cast<ULONG>(status) & 0xFFFFu));
}

HRESULT CRegistryScript::Register(LPCOLESTR modulePath) const {
    // The table below stores bare pointers into clsid and typeLib, so both strings must live until
    // the loop ends.
    const OleString clsid = GuidText(*m_class.clsid);
    const OleString classKey = Below(kClassIds, clsid);
    const OleString typeLib = GuidText(LIBID_SORVIKLib);
    const OleString progID(m_class.progID);
    const OleString independent(m_class.versionIndependentProgID);
    const struct {
        OleString path;
        const OLECHAR* defaultValue;
        const OLECHAR* name;
        const OLECHAR* value;
    } keys[] = {
        {progID, m_class.description, nullptr, nullptr},
        {Below(progID, OLESTR("CLSID")), clsid.c_str(), nullptr, nullptr},
        {independent, m_class.description, nullptr, nullptr},
        {Below(independent, OLESTR("CLSID")), clsid.c_str(), nullptr, nullptr},
        {Below(independent, OLESTR("CurVer")), m_class.progID, nullptr, nullptr},
        // Written first so that CLSID stays when the last class below it goes.
        {kClassIds, nullptr, nullptr, nullptr},
        {classKey, m_class.description, nullptr, nullptr},
        {Below(classKey, OLESTR("ProgID")), m_class.progID, nullptr, nullptr},
        {Below(classKey, OLESTR("VersionIndependentProgID")), m_class.versionIndependentProgID,
         nullptr, nullptr},
        {Below(classKey, OLESTR("Programmable")), nullptr, nullptr, nullptr},
        {Below(classKey, OLESTR("InprocServer32")), modulePath, OLESTR("ThreadingModel"),
         m_class.threadingModel},
        {Below(classKey, OLESTR("TypeLib")), typeLib.c_str(), nullptr, nullptr},
    };
    // Order matters: the class key's turn deletes its whole tree, so the rows for its subkeys have
    // to come after it. The ProgID keys are not cleared first; their values are overwritten in
    // place.
    for (const auto& key : keys) {
        // The class's own key is replaced whole, so nothing of an older registration stays.
        HRESULT hr = key.path == classKey ? RemoveTree(classKey) : S_OK;
        if (SUCCEEDED(hr))
            hr = WriteKey(key.path, key.defaultValue, key.name, key.value);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// The shared CLSID key itself stays, since other classes are registered below it. Keys already
// missing do not stop the loop, so a repeated call succeeds.
HRESULT CRegistryScript::Unregister() const {
    const OleString classKey = Below(kClassIds, GuidText(*m_class.clsid));
    for (const OleStringView path :
         {OleStringView(m_class.progID), OleStringView(m_class.versionIndependentProgID),
          OleStringView(classKey)}) {
        if (const HRESULT hr = RemoveTree(path); FAILED(hr))
            return hr;
    }
    return S_OK;
}

}  // namespace sorvik::server
