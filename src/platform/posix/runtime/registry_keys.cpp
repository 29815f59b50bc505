// The registry calls of the POSIX runtime, over the settings store file.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "platform/registry.h"
#include "registry_store.h"

using namespace sorvik::registry;

// An open key: where its store is, its full path and its values as last seen.
struct HKEY__ {
    std::string store;
    Text path;
    std::vector<Value> values;
};

namespace {

constexpr TextView kCurrentUser = u"HKEY_CURRENT_USER";
constexpr TextView kClassesRoot = u"HKEY_CLASSES_ROOT";

TextView RootName(HKEY key) {
    if (key == HKEY_CURRENT_USER)
        return kCurrentUser;
    if (key == HKEY_CLASSES_ROOT)
        return kClassesRoot;
    return {};
}

TextView OrEmpty(LPCWSTR text) {
    return text != nullptr ? TextView(text) : TextView();
}

// The full path of subKey below key, and the store it lives in.
LSTATUS Locate(HKEY key, LPCWSTR subKey, std::string& store, Text& path) {
    if (key == nullptr)
        return ERROR_INVALID_HANDLE;
    const TextView root = RootName(key);
    store = root.empty() ? key->store : StorePath();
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

bool IsBelow(TextView path, TextView ancestor) {
    return path.size() > ancestor.size() && path[ancestor.size()] == u'\\' &&
           SameName(path.substr(0, ancestor.size()), ancestor);
}

// A key exists when it has a section, a section below it, or is a root.
bool Exists(Document& document, TextView path) {
    if (path.find(u'\\') == TextView::npos)
        return true;
    for (const Key& key : document.keys) {
        if (SameName(key.path, path) || IsBelow(key.path, path))
            return true;
    }
    return false;
}

std::vector<Value> ValuesOf(Document& document, TextView path) {
    Key* key = FindKey(document, path);
    return key != nullptr ? key->values : std::vector<Value>();
}

HKEY NewHandle(std::string store, Text path, std::vector<Value> values) {
    return new HKEY__{std::move(store), std::move(path), std::move(values)};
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
    Document document;
    if (status == ERROR_SUCCESS)
        status = LoadStore(store, document, nullptr);
    if (status != ERROR_SUCCESS)
        return status;
    DWORD how = REG_OPENED_EXISTING_KEY;
    std::vector<Value> values = ValuesOf(document, path);
    if (!Exists(document, path)) {
        if (!create)
            return ERROR_FILE_NOT_FOUND;
        // Another process may create it between our read and the lock: look again under it.
        status = UpdateStore(store, [&](Document& latest, bool& changed) {
            changed = !Exists(latest, path);
            how = changed ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
            values = changed ? std::vector<Value>() : ValuesOf(latest, path);
            if (changed)
                latest.keys.push_back(Key{path, {}});
            return ERROR_SUCCESS;
        });
        if (status != ERROR_SUCCESS)
            return status;
    }
    if (disposition != nullptr)
        *disposition = how;
    *result = NewHandle(std::move(store), std::move(path), std::move(values));
    return ERROR_SUCCESS;
}

// A value call on a root works on a fresh view of the root key.
template <class F>
LSTATUS OnKey(HKEY key, F body) {
    if (key == nullptr)
        return ERROR_INVALID_HANDLE;
    if (RootName(key).empty())
        return body(key);
    HKEY view = nullptr;
    const LSTATUS status = OpenKey(key, nullptr, &view, nullptr, false);
    if (status != ERROR_SUCCESS)
        return status;
    std::unique_ptr<HKEY__> owner(view);
    return body(view);
}

// Changes the key's section in the store and refreshes the handle's view from what landed.
LSTATUS ChangeKey(HKEY key, const std::function<LSTATUS(Key&, bool&)>& change) {
    return UpdateStore(key->store, [&](Document& document, bool& changed) {
        Key& section = FindOrAddKey(document, key->path);
        const LSTATUS status = change(section, changed);
        key->values = section.values;
        return status;
    });
}

LSTATUS CopyOut(const Value& value, DWORD* type, BYTE* data, DWORD* size) {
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
            const Value* value = FindValue(open->values, OrEmpty(name));
            return value != nullptr ? CopyOut(*value, type, data, size) : ERROR_FILE_NOT_FOUND;
        });
    });
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
    if (data == nullptr && size > 0)
        return ERROR_INVALID_PARAMETER;
    return Guarded([&] {
        return OnKey(key, [&](HKEY open) {
            return ChangeKey(open, [&](Key& section, bool& changed) {
                PutValue(section.values,
                         Value{Text(OrEmpty(name)), type, std::vector<BYTE>(data, data + size)});
                changed = true;
                return ERROR_SUCCESS;
            });
        });
    });
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name) {
    return Guarded([&] {
        return OnKey(key, [&](HKEY open) {
            return ChangeKey(open, [&](Key& section, bool& changed) {
                const Value* value = FindValue(section.values, OrEmpty(name));
                if (value == nullptr)
                    return ERROR_FILE_NOT_FOUND;
                section.values.erase(section.values.begin() + (value - section.values.data()));
                changed = true;
                return ERROR_SUCCESS;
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
        return UpdateStore(store, [&](Document& document, bool& changed) {
            if (!Exists(document, path))
                return ERROR_FILE_NOT_FOUND;
            std::erase_if(document.keys, [&](const Key& k) {
                return IsBelow(k.path, path) || (!keepKey && SameName(k.path, path));
            });
            if (Key* own = keepKey ? FindKey(document, path) : nullptr)
                own->values.clear();
            if (keepKey && RootName(key).empty())
                key->values.clear();
            changed = true;
            return ERROR_SUCCESS;
        });
    });
}

LSTATUS RegCloseKey(HKEY key) {
    if (key == nullptr)
        return ERROR_INVALID_HANDLE;
    if (RootName(key).empty())
        delete key;
    return ERROR_SUCCESS;
}

LSTATUS SorvikRegistryCheck(char* path, DWORD pathSize, DWORD* badLine) {
    return Guarded([&] {
        const std::string store = StorePath();
        if (path != nullptr && pathSize > 0) {
            const size_t n = std::min<size_t>(store.size(), pathSize - 1);
            std::memcpy(path, store.data(), n);
            path[n] = '\0';
        }
        Document document;
        return LoadStore(store, document, badLine);
    });
}
