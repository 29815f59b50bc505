// The registry calls of the POSIX runtime, over the settings store file.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "platform/registry.h"
#include "store_batch.h"

using namespace sorvik::registry;

// An open key: the store its writes go to, the store its values were read from (the machine's
// for a class key that only the machine has), its full path and its values as last seen.
struct HKEY__ {
    std::string store;
    std::string origin;
    Text path;
    CValues values;
};

namespace {

constexpr TextView kCurrentUser = u"HKEY_CURRENT_USER";
constexpr TextView kClassesRoot = u"HKEY_CLASSES_ROOT";

// The roots are fixed handle values with no HKEY__ behind them. An empty result means key came
// from NewHandle and may be dereferenced, so callers test this first.
TextView RootName(HKEY key) {
    if (key == HKEY_CURRENT_USER)
        return kCurrentUser;
    if (key == HKEY_CLASSES_ROOT)
        return kClassesRoot;
    return {};
}

// Null and empty mean the same here: the default value for a name, the key itself for a subkey.
TextView OrEmpty(LPCWSTR text) {
    return text != nullptr ? TextView(text) : TextView();
}

// The full path of subKey below key, and the store it lives in.
LSTATUS Locate(HKEY key, LPCWSTR subKey, std::string& store, Text& path) {
    if (key == nullptr)
        return ERROR_INVALID_HANDLE;
    const TextView root = RootName(key);
    store =
        !root.empty() ? (key == HKEY_CLASSES_ROOT ? ClassesStorePath() : StorePath()) : key->store;
    path = root.empty() ? key->path : Text(root);
    TextView rest = OrEmpty(subKey);
    while (!rest.empty() && rest.back() == u'\\')
        rest.remove_suffix(1);
    if (!rest.empty()) {
        if (rest.front() == u'\\')
            return ERROR_INVALID_PARAMETER;
        path += u'\\';
        path += rest;
    }
    return ERROR_SUCCESS;
}

// A key exists when it has a section, a section below it, or is a root.
bool Exists(const CDocument& document, TextView path) {
    return path.find(u'\\') == TextView::npos || document.HasSectionAtOrBelow(path);
}

CValues ValuesOf(CDocument& document, TextView path) {
    CKey* key = document.Find(path);
    return key != nullptr ? key->values : CValues();
}

// What one store holds of a key.
struct CView {
    bool exists = false;
    CValues values;
    std::string origin;
};

LSTATUS ReadView(const std::string& store, TextView path, CView& view) {
    return ReadStore(store, [&](CDocument& document) {
        view = {Exists(document, path), ValuesOf(document, path), store};
        return ERROR_SUCCESS;
    });
}

// Class keys that the user's store lacks come from the machine's, as Windows merges the
// machine's classes under the user's. The machine's store is not the user's to mend: when it
// cannot be read it holds nothing here, and `sorvik doctor` tells why.
bool FromMachineToo(TextView path) {
    return !MachineClasses() && path.substr(0, kClassesRoot.size()) == kClassesRoot &&
           (path.size() == kClassesRoot.size() || path[kClassesRoot.size()] == u'\\');
}

LSTATUS Look(const std::string& store, TextView path, CView& view) {
    const LSTATUS status = ReadView(store, path, view);
    if (status != ERROR_SUCCESS || view.exists || !FromMachineToo(path))
        return status;
    CView machine;
    if (ReadView(MachineStorePath(), path, machine) == ERROR_SUCCESS && machine.exists)
        view = std::move(machine);
    return ERROR_SUCCESS;
}

HKEY NewHandle(std::string store, Text path, CView view) {
    return new HKEY__{std::move(store), std::move(view.origin), std::move(path),
                      std::move(view.values)};
}

// The C interface never lets an exception through.
template <class F>
LSTATUS Guarded(F body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (...) {
        return ERROR_CANTREAD;
    }
}

LSTATUS OpenKey(HKEY key, LPCWSTR subKey, HKEY* result, DWORD* disposition, bool create) {
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::string store;
    Text path;
    LSTATUS status = Locate(key, subKey, store, path);
    CView view;
    if (status == ERROR_SUCCESS)
        status = Look(store, path, view);
    if (status != ERROR_SUCCESS)
        return status;
    DWORD how = REG_OPENED_EXISTING_KEY;
    if (!view.exists) {
        if (!create)
            return ERROR_FILE_NOT_FOUND;
        // Another process may create it between our read and the lock: look again under it.
        status = ChangeStore(store, [&](CDocument& latest, bool& changed) {
            changed = !Exists(latest, path);
            how = changed ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
            if (changed)
                latest.FindOrAdd(path);
            view = {true, ValuesOf(latest, path), store};
            return ERROR_SUCCESS;
        });
        if (status != ERROR_SUCCESS)
            return status;
    }
    if (disposition != nullptr)
        *disposition = how;
    *result = NewHandle(std::move(store), std::move(path), std::move(view));
    return ERROR_SUCCESS;
}

// A value call on a root works on a fresh view of the root key.
template <class F>
LSTATUS OnKey(HKEY key, F body) {
    if (key == nullptr)
        return ERROR_INVALID_HANDLE;
    if (RootName(key).empty())
        return body(key);
    // The body dereferences its handle, which a root does not allow, so it gets a temporary one,
    // freed on return or exception. Roots count as existing, so opening without create does not
    // fail for want of a section.
    HKEY view = nullptr;
    const LSTATUS status = OpenKey(key, nullptr, &view, nullptr, false);
    if (status != ERROR_SUCCESS)
        return status;
    std::unique_ptr<HKEY__> owner(view);
    return body(view);
}

// Changes the key's values in the store and refreshes the handle's view from what landed; the
// key gets a section only when something changed. A key read from the machine's store starts
// in the user's from the machine's values, so that it stays whole where the user's wins.
LSTATUS ChangeKey(HKEY key, const std::function<LSTATUS(CValues&, bool&)>& change) {
    return ChangeStore(key->store, [&](CDocument& document, bool& changed) {
        CKey* section = document.Find(key->path);
        CValues fresh = key->origin != key->store ? key->values : CValues();
        const LSTATUS status = change(section != nullptr ? section->values : fresh, changed);
        if (section == nullptr && changed) {
            section = &document.FindOrAdd(key->path);
            section->values = std::move(fresh);
        }
        if (section != nullptr) {
            key->values = section->values;
            key->origin = key->store;
        } else if (key->origin == key->store) {
            key->values = CValues();
        }
        return status;
    });
}

LSTATUS CopyOut(const CValue& value, DWORD* type, BYTE* data, DWORD* size) {
    const auto needed = static_cast<DWORD>(value.data.size());
    if (type != nullptr)
        *type = value.type;
    if (data != nullptr) {
        if (size == nullptr)
            return ERROR_INVALID_PARAMETER;
        if (*size < needed) {
            *size = needed;
            return ERROR_MORE_DATA;
        }
        if (needed > 0)
            std::memcpy(data, value.data.data(), needed);
    }
    if (size != nullptr)
        *size = needed;
    return ERROR_SUCCESS;
}

}  // namespace

// The unnamed arguments are ignored: a handle carries no access rights, so one from either open
// call can change values.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM, void*, HKEY* result,
                        DWORD* disposition) {
    return Guarded([&] { return OpenKey(key, subKey, result, disposition, true); });
}

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM, HKEY* result) {
    return Guarded([&] { return OpenKey(key, subKey, result, nullptr, false); });
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
    return Guarded([&] {
        return OnKey(key, [&](HKEY open) {
            const CValue* value = open->values.Find(OrEmpty(name));
            return value != nullptr ? CopyOut(*value, type, data, size) : ERROR_FILE_NOT_FOUND;
        });
    });
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
    if (data == nullptr && size > 0)
        return ERROR_INVALID_PARAMETER;
    return Guarded([&] {
        return OnKey(key, [&](HKEY open) {
            return ChangeKey(open, [&](CValues& values, bool& changed) {
                values.Put(CValue{Text(OrEmpty(name)), type, std::vector<BYTE>(data, data + size)});
                changed = true;
                return ERROR_SUCCESS;
            });
        });
    });
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name) {
    return Guarded([&] {
        return OnKey(key, [&](HKEY open) {
            return ChangeKey(open, [&](CValues& values, bool& changed) {
                changed = values.Erase(OrEmpty(name));
                return changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
            });
        });
    });
}

// Without a subkey the key's values and subkeys go and the key stays, as on Windows.
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
    return Guarded([&] {
        std::string store;
        Text path;
        const LSTATUS status = Locate(key, subKey, store, path);
        if (status != ERROR_SUCCESS)
            return status;
        const bool keepKey = OrEmpty(subKey).empty();
        return ChangeStore(store, [&](CDocument& document, bool& changed) {
            if (!Exists(document, path))
                return ERROR_FILE_NOT_FOUND;
            document.EraseTree(path, keepKey);
            if (keepKey && RootName(key).empty())
                key->values.Clear();
            changed = true;
            return ERROR_SUCCESS;
        });
    });
}

LSTATUS RegCloseKey(HKEY key) {
    if (key == nullptr)
        return ERROR_INVALID_HANDLE;
    // Closing a root succeeds and does nothing. Closing has nothing to save, as each change went
    // to ChangeStore when it was made.
    if (RootName(key).empty())
        delete key;
    return ERROR_SUCCESS;
}

namespace {

void CopyPath(const std::string& store, char* path, DWORD pathSize) {
    if (path != nullptr && pathSize > 0) {
        const size_t n = std::min<size_t>(store.size(), pathSize - 1);
        std::memcpy(path, store.data(), n);
        path[n] = '\0';
    }
}

LSTATUS Check(const std::string& store, char* path, DWORD pathSize, DWORD* badLine) {
    CopyPath(store, path, pathSize);
    CDocument document;
    return LoadStore(store, document, badLine);
}

}  // namespace

LSTATUS SorvikRegistryCheck(char* path, DWORD pathSize, DWORD* badLine) {
    return Guarded([&] { return Check(StorePath(), path, pathSize, badLine); });
}

LSTATUS SorvikRegistryCheckMachine(char* path, DWORD pathSize, DWORD* badLine) {
    return Guarded([&] { return Check(MachineStorePath(), path, pathSize, badLine); });
}

LSTATUS SorvikRegistryUseMachineStore(BOOL on) {
    UseMachineClasses(on != 0);
    return ERROR_SUCCESS;
}

LSTATUS SorvikRegistryKeyStore(HKEY key, char* path, DWORD pathSize) {
    if (key == nullptr || !RootName(key).empty())
        return ERROR_INVALID_HANDLE;
    return Guarded([&] {
        CopyPath(key->origin, path, pathSize);
        return ERROR_SUCCESS;
    });
}

LSTATUS SorvikRegistryBeginBatch() {
    return Guarded([] { return BeginBatch(); });
}

LSTATUS SorvikRegistryEndBatch(BOOL commit) {
    return Guarded([&] { return EndBatch(commit != 0); });
}
