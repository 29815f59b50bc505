// The described interfaces and their type information, the same on both platforms. The
// catalogue is one of the module's process-wide tables: it is freed with them when the module
// is unloaded with nothing of it alive.
#include <mutex>
#include <vector>

#include "platform/process_cleanup.h"
#include "platform/typeinfo_backend.h"

namespace {

struct CEntry {
    const CInterfaceDescription* description;
    ITypeInfo* info;
};

// The registered interfaces and their type information, made on first use, under one lock.
struct CCatalogue {
    std::mutex lock;
    std::vector<CEntry> entries;

    CCatalogue() = default;
    ~CCatalogue() {
        for (const CEntry& entry : entries) {
            if (entry.info != nullptr)
                entry.info->Release();
        }
    }
    CCatalogue(const CCatalogue&) = delete;
    CCatalogue& operator=(const CCatalogue&) = delete;

    CEntry* Find(REFIID iid) {
        for (CEntry& entry : entries) {
            if (*entry.description->iid == iid)
                return &entry;
        }
        return nullptr;
    }
};

CCatalogue& TheCatalogue() {
    static CCatalogue* const catalogue = CProcessCleanup::Own(new CCatalogue);
    return *catalogue;
}

}  // namespace

void RegisterInterfaceDescription(const CInterfaceDescription& description) {
    CCatalogue& catalogue = TheCatalogue();
    const std::lock_guard<std::mutex> guard(catalogue.lock);
    if (catalogue.Find(*description.iid) == nullptr)
        catalogue.entries.push_back(CEntry{&description, nullptr});
}

const CInterfaceDescription* FindInterfaceDescription(REFIID iid) {
    CCatalogue& catalogue = TheCatalogue();
    const std::lock_guard<std::mutex> guard(catalogue.lock);
    const CEntry* entry = catalogue.Find(iid);
    return entry != nullptr ? entry->description : nullptr;
}

// A failed attempt is not kept: on Windows, registering the library later makes late binding
// work.
HRESULT GetInterfaceTypeInfo(REFIID iid, LCID lcid, ITypeInfo** info) {
    if (info == nullptr)
        return E_POINTER;
    *info = nullptr;
    CCatalogue& catalogue = TheCatalogue();
    const std::lock_guard<std::mutex> guard(catalogue.lock);
    CEntry* entry = catalogue.Find(iid);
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
