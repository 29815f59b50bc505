// The store as the registry calls of one thread see it: the copy of its open batch when it has
// one on that store, else the file as it is now.
#pragma once

#include "registry_store.h"

namespace sorvik::registry {

// read gets the document; its status is returned.
LSTATUS ReadStore(const std::string& path, const std::function<LSTATUS(CDocument&)>& read);
// Into the open batch, else one UpdateStore.
LSTATUS ChangeStore(const std::string& path, const Change& change);

// The batch of this thread on the store that HKEY_CLASSES_ROOT writes go to at the moment, as
// SorvikRegistryBeginBatch and SorvikRegistryEndBatch describe it; the lock is held from one
// to the other.
LSTATUS BeginBatch();
LSTATUS EndBatch(bool commit);

}  // namespace sorvik::registry
