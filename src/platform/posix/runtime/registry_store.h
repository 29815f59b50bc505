// The settings store's file: where it is, reading it, and changing it safely between processes.
#pragma once

#include "registry_file.h"

#include <functional>

#include "platform/registry.h"

namespace sorvik::registry {

// $SORVIK_REGISTRY, else ${XDG_CONFIG_HOME:-$HOME/.config}/sorvik/registry.reg; empty when
// neither that nor HOME is set.
std::string StorePath();

// The file as it is now; a missing file is an empty document. ERROR_BADDB when it does not
// parse (badLine, when given, tells where), ERROR_CANTREAD when it cannot be read.
LSTATUS LoadStore(const std::string& path, Document& document, DWORD* badLine);

// A change of the document: sets changed when there is something to write.
using Change = std::function<LSTATUS(Document& document, bool& changed)>;

// Read-modify-write under an advisory lock on "<path>.lock"; the new text lands by renaming
// "<path>.tmp" over the file, so readers and a crash only ever see a whole file.
LSTATUS UpdateStore(const std::string& path, const Change& change);

}  // namespace sorvik::registry
