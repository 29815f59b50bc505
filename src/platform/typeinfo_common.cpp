// The described interfaces and their type information, the same on both platforms. The
// catalogue is one of the module's process-wide tables: it is freed with them when the module
// is unloaded with nothing of it alive.
#include <mutex>
#include <vector>

#include "platform/process_cleanup.h"
#include "platform/typeinfo_backend.h"

namespace {

struct Entry {
    const InterfaceDescription* description;
    ITypeInfo* info;
};

// The registered interfaces and their type information, made on first use, under one lock.
struct Catalogue {
    std::mutex lock;
    std::vector<Entry> entries;

    Catalogue() = default;
    ~Catalogue() {
        for (const Entry& entry : entries) {
            if (entry.info != nullptr)
                entry.info->Release();
        }
    }
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    Entry* Find(REFIID iid) {
        for (Entry& entry : entries) {
            if (*entry.description->iid == iid)
                return &entry;
        }
        return nullptr;
    }
};

Catalogue& TheCatalogue() {
    static Catalogue* const catalogue = CProcessCleanup::Own(new Catalogue);
    return *catalogue;
}

}  // namespace

void RegisterInterfaceDescription(const InterfaceDescription& description) {
    Catalogue& catalogue = TheCatalogue();
    const std::lock_guard<std::mutex> guard(catalogue.lock);
    if (catalogue.Find(*description.iid) == nullptr)
        catalogue.entries.push_back(Entry{&description, nullptr});
}

const InterfaceDescription* FindInterfaceDescription(REFIID iid) {
    Catalogue& catalogue = TheCatalogue();
    const std::lock_guard<std::mutex> guard(catalogue.lock);
    const Entry* entry = catalogue.Find(iid);
    return entry != nullptr ? entry->description : nullptr;
}

// A failed attempt is not kept: on Windows, registering the library later makes late binding
// work.
HRESULT GetInterfaceTypeInfo(REFIID iid, LCID lcid, ITypeInfo** info) {
    if (info == nullptr)
        return E_POINTER;
    *info = nullptr;
    Catalogue& catalogue = TheCatalogue();
    const std::lock_guard<std::mutex> guard(catalogue.lock);
    Entry* entry = catalogue.Find(iid);
    if (entry == nullptr)
        return TYPE_E_LIBNOTREGISTERED;
    if (entry->info == nullptr) {
        const HRESULT hr = MakeInterfaceTypeInfo(*entry->description, lcid, &entry->info);
        if (FAILED(hr))
            return hr;
    }
    entry->info->AddRef();
    *info = entry->info;
    return S_OK;
}
