// Batches of registry changes that land as one replacement of the store file.
#include "store_batch.h"

#include <memory>

namespace sorvik::registry {
namespace {

// The path is fixed when the batch begins, and a call joins the batch only if its own path equals
// it. The changed flag decides whether ending the batch writes anything.
struct CBatch {
    std::string store;
    CStoreUpdate update;
    bool changed = false;
};

thread_local std::unique_ptr<CBatch> t_batch;

CBatch* BatchOn(const std::string& path) {
    return t_batch != nullptr && t_batch->store == path ? t_batch.get() : nullptr;
}

}  // namespace

LSTATUS ReadStore(const std::string& path, const std::function<LSTATUS(CDocument&)>& read) {
    if (CBatch* batch = BatchOn(path))
        return read(batch->update.Content());
    CDocument document;
    const LSTATUS status = LoadStore(path, document, nullptr);
    return status == ERROR_SUCCESS ? read(document) : status;
}

LSTATUS ChangeStore(const std::string& path, const Change& change) {
    CBatch* batch = BatchOn(path);
    if (batch == nullptr)
        return UpdateStore(path, change);
    bool changed = false;
    const LSTATUS status = change(batch->update.Content(), changed);
    // Once set, the flag stays set: a later change that fails or alters nothing cannot cancel the
    // write an earlier one needs.
    batch->changed |= status == ERROR_SUCCESS && changed;
    return status;
}

LSTATUS BeginBatch() {
    if (t_batch != nullptr)
        return ERROR_INVALID_PARAMETER;
    auto batch = std::make_unique<CBatch>();
    batch->store = ClassesStorePath();
    const LSTATUS status = batch->update.Begin(batch->store);
    // Published only after Begin succeeds, so a failed start leaves the thread without a batch.
    if (status == ERROR_SUCCESS)
        t_batch = std::move(batch);
    return status;
}

LSTATUS EndBatch(bool commit) {
    // Taken out of the thread's slot first, so the batch is over even when Write fails, and a new
    // one can begin.
    const std::unique_ptr<CBatch> batch = std::move(t_batch);
    if (batch == nullptr)
        return ERROR_INVALID_PARAMETER;
    return commit && batch->changed ? batch->update.Write() : ERROR_SUCCESS;
}

}  // namespace sorvik::registry
