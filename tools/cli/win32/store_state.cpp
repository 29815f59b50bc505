#include "store.h"

namespace sorvik::cli {

// The settings and registrations live in the system's registry: nothing to parse or to refuse.
CStoreState CheckStore() {
    return {"the registry", ERROR_SUCCESS, 0};
}

// An administrator's HKEY_CLASSES_ROOT writes land in the machine's classes already.
CStoreState CheckMachineStore() {
    return CheckStore();
}

CStoreState UseMachineStore() {
    return CheckStore();
}

std::string CStoreKey::Origin() const {
    return m_status == ERROR_SUCCESS ? "the registry" : "";
}

std::string WhyUnusable(const CStoreState&) {
    return "it cannot be read";
}

bool IsModulePathType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

}  // namespace sorvik::cli
