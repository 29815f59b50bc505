/*
 * Asks the registry functions which store is in use and whether it can be read, and puts the
 * reason into words when it cannot. The checks fill a CStoreState with the status, the path and
 * the bad line, and WhyUnusable builds its text from those three.
 */
#include <sys/stat.h>

#include <climits>

#include "store.h"

namespace sorvik::cli {

namespace {

using CheckFn = LSTATUS (*)(char*, DWORD, DWORD*);

CStoreState Checked(CheckFn check) {
    CStoreState state;
    // Starts as an empty string, so state.path is well defined even if the check writes no path.
    char path[PATH_MAX] = "";
    state.status = check(path, sizeof path, &state.badLine);
    state.path = path;
    return state;
}

}  // namespace

CStoreState CheckStore() {
    return Checked(SorvikRegistryCheck);
}

CStoreState CheckMachineStore() {
    return Checked(SorvikRegistryCheckMachine);
}

CStoreState UseMachineStore() {
    // Unlike CheckMachineStore, this also switches the store, and does so before the check.
    SorvikRegistryUseMachineStore(TRUE);
    return CheckMachineStore();
}

std::string CStoreKey::Origin() const {
    char path[PATH_MAX] = "";
    // An empty result means that the key did not open or that its store could not be told.
    if (m_status != ERROR_SUCCESS || SorvikRegistryKeyStore(m_key.Get(), path, sizeof path) != 0)
        return {};
    return path;
}

namespace {

// What stands where a regular file should.
std::string KindOf(const std::string& path) {
    // stat follows symbolic links, so a link to a directory is reported as a folder.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return "not a regular file";
    if (S_ISDIR(st.st_mode))
        return "a folder";
    if (S_ISFIFO(st.st_mode))
        return "a FIFO";
    if (S_ISSOCK(st.st_mode))
        return "a socket";
    if (S_ISCHR(st.st_mode))
        return "a character device";
    if (S_ISBLK(st.st_mode))
        return "a block device";
    return "not a regular file";
}

}  // namespace

std::string WhyUnusable(const CStoreState& state) {
    switch (state.status) {
        case ERROR_BADDB:
            return "line " + std::to_string(state.badLine) + " does not parse";
        case ERROR_NOT_REGISTRY_FILE:
            return "it is " + KindOf(state.path) + ", not a regular file, and is left as it is";
        case ERROR_CANT_RESOLVE_FILENAME:
            return "its symbolic links go round in a loop";
        case ERROR_FILE_TOO_LARGE:
            // Shifting by 20 divides by 1048576, the bytes in a MiB.
            return "it is larger than " + std::to_string(SORVIK_REGISTRY_MAX_BYTES >> 20) + " MiB";
        default:
            return "it cannot be read";
    }
}

bool IsModulePathType(DWORD type) {
    return type == REG_SZ;
}

}  // namespace sorvik::cli
