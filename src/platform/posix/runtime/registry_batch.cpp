// Batches of registry changes that land as one replacement of the store file.
#include "registry_batch.h"

#include <memory>

namespace sorvik::registry {
namespace {

// Gives each thread at most one open batch, a working copy of the store that its reads and changes
// go to while the path matches. Without such a batch, ReadStore loads the file afresh and
// ChangeStore makes a single update. BeginBatch and EndBatch must be called in that order on the
// same thread.
struct Batch {
    std::string store;
    CStoreUpdate update;
    bool changed = false;
};

thread_local std::unique_ptr<Batch> t_batch;

Batch* BatchOn(const std::string& path) {
    return t_batch != nullptr && t_batch->store == path ? t_batch.get() : nullptr;
}

}  // namespace

LSTATUS ReadStore(const std::string& path, const std::function<LSTATUS(Document&)>& read) {
    if (Batch* batch = BatchOn(path))
        return read(batch->update.Content());
    Document document;
    const LSTATUS status = LoadStore(path, document, nullptr);
    return status == ERROR_SUCCESS ? read(document) : status;
}

LSTATUS ChangeStore(const std::string& path, const Change& change) {
    Batch* batch = BatchOn(path);
    if (batch == nullptr)
        return UpdateStore(path, change);
    bool changed = false;
    const LSTATUS status = change(batch->update.Content(), changed);
    // Stays set once a successful change has altered something; a later call that changes nothing
    // does not clear it.
    batch->changed |= status == ERROR_SUCCESS && changed;
    return status;
}

LSTATUS BeginBatch() {
    if (t_batch != nullptr)
        return ERROR_INVALID_PARAMETER;
    auto batch = std::make_unique<Batch>();
    batch->store = StorePath();
    const LSTATUS status = batch->update.Begin(batch->store);
    // Only a batch that has begun is kept, so after a failure the thread has none open.
    if (status == ERROR_SUCCESS)
        t_batch = std::move(batch);
    return status;
}

LSTATUS EndBatch(bool commit) {
    // Moving it out closes the batch in every case: committed, discarded or failed in writing.
    const std::unique_ptr<Batch> batch = std::move(t_batch);
    if (batch == nullptr)
        return ERROR_INVALID_PARAMETER;
    return commit && batch->changed ? batch->update.Write() : ERROR_SUCCESS;
}

}  // namespace sorvik::registry
