// Registry changes that land together. On POSIX the settings store holds the changes of this
// thread between Begin and Commit and writes them as one replacement of its file, so a
// registration is in the store whole or not at all; what is not committed is dropped. The
// Windows registry takes each change as it comes, and a batch there does nothing.
#pragma once

#include "platform/registry.h"

class CRegistryBatch {
  public:
    CRegistryBatch() = default;
    ~CRegistryBatch() {
        if (m_open)
            End(false);
    }
    CRegistryBatch(const CRegistryBatch&) = delete;
    CRegistryBatch& operator=(const CRegistryBatch&) = delete;

    LSTATUS Begin() {
        const LSTATUS status = Start();
        m_open = status == ERROR_SUCCESS;
        return status;
    }
    LSTATUS Commit() {
        m_open = false;
        return End(true);
    }

  private:
#ifdef _WIN32
    static LSTATUS Start() {
        return ERROR_SUCCESS;
    }
    static LSTATUS End(bool) {
        return ERROR_SUCCESS;
    }
#else
    static LSTATUS Start() {
        return SorvikRegistryBeginBatch();
    }
    static LSTATUS End(bool commit) {
        return SorvikRegistryEndBatch(commit);
    }
#endif

    bool m_open = false;
};
