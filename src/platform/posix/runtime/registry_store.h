// The settings store's file: where it is, reading it, and changing it safely between processes.
#pragma once

#include "registry_file.h"

#include <functional>

#include "platform/registry.h"

namespace sorvik::registry {

// $SORVIK_REGISTRY, else ${XDG_CONFIG_HOME:-$HOME/.config}/sorvik/registry.reg; empty when
// neither that nor HOME is set.
std::string StorePath();

// The machine-wide store of registrations, read after the user's for HKEY_CLASSES_ROOT:
// $SORVIK_SYSTEM_REGISTRY (tests, relocated installs), else the path fixed at build time.
std::string MachineStorePath();

// While on, HKEY_CLASSES_ROOT is the machine-wide store alone, for reads and writes: how an
// administrator registers a module for every user. Off by default; settings stay per user.
void UseMachineClasses(bool on);
bool MachineClasses();
// The store that writes below HKEY_CLASSES_ROOT go to.
std::string ClassesStorePath();

// The file as it is now; a missing file is an empty document. ERROR_BADDB when it does not
// parse (badLine, when given, tells where), ERROR_CANTREAD when it cannot be read, and the
// codes of platform/registry.h for a path that is no regular file, a loop of links or a file
// too large. A symbolic link is followed to the file it names.
LSTATUS LoadStore(const std::string& path, CDocument& document, DWORD* badLine);

// A change of the document: sets changed when there is something to write. A change that
// fails leaves the document as it found it.
using Change = std::function<LSTATUS(CDocument& document, bool& changed)>;

// A locked read-modify-write of the store. Links at the end of the path are followed, and
// the lock ("<file>.lock") and the temporary ("<file>.tmp") live beside the file they lead
// to, so the rename replaces that file and never the link. Anything but a regular file (or
// none) is refused before anything is created or opened.
class CStoreUpdate {
  public:
    CStoreUpdate() = default;
    ~CStoreUpdate();
    CStoreUpdate(const CStoreUpdate&) = delete;
    CStoreUpdate& operator=(const CStoreUpdate&) = delete;

    // Takes the lock and reads the file under it.
    LSTATUS Begin(const std::string& path);
    CDocument& Content() { return m_document; }
    // Lands the document as it is now by renaming the temporary over the file.
    LSTATUS Write() const;

  private:
    std::string m_file;
    int m_lock = -1;
    CDocument m_document;
};

// One change in one update: readers and a crash only ever see a whole file.
LSTATUS UpdateStore(const std::string& path, const Change& change);

}  // namespace sorvik::registry
