// The settings store, read and written through the registry calls that the runtime exports.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "platform/registry_key.h"

namespace sorvik::cli {

// The store's UTF-16 text from UTF-8 and back; what does not convert becomes U+FFFD.
std::u16string Utf16(std::string_view text);
std::string Utf8(std::u16string_view text);
// A zero-terminated OLECHAR string as UTF-16.
std::u16string OleText(const OLECHAR* text);

struct CStoreValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;

    // The text of a string value, without its terminator.
    std::string Text() const;
    // The number of a REG_DWORD value; false for any other type.
    bool Number(DWORD& number) const;
};

// A key as the store held it when opened: any number of its values come from that one read of
// the store.
class CStoreKey {
  public:
    CStoreKey(HKEY root, std::u16string_view key);
    // One value (the default value for an empty name); ERROR_SUCCESS or the registry's code.
    LSTATUS Read(std::u16string_view name, CStoreValue& out) const;

    // The store file the key was read from: the user's store, or for a class key that only the
    // machine has, the machine-wide one. Empty when the key was not opened.
    std::string Origin() const;

  private:
    CRegistryKey m_key;
    LSTATUS m_status;
};

// Reads one value (the default value for an empty name); ERROR_SUCCESS or the registry's code.
LSTATUS ReadStoreValue(HKEY root, std::u16string_view key, std::u16string_view name,
                       CStoreValue& out);
// Writes one value, creating the key when it is missing.
LSTATUS WriteStoreValue(HKEY root, std::u16string_view key, std::u16string_view name, DWORD type,
                        const std::vector<BYTE>& data);

// The store in use (on POSIX its file), and whether it parses.
struct CStoreState {
    std::string path;
    LSTATUS status = ERROR_SUCCESS;
    DWORD badLine = 0;
};
CStoreState CheckStore();
// The machine-wide store of registrations (on Windows the registry as well).
CStoreState CheckMachineStore();
// "in USER nor in MACHINE": where a class is looked for, for messages.
std::string ClassStoresText(const CStoreState& user);
// Has HKEY_CLASSES_ROOT be the machine-wide store alone from now on, for `register --system`;
// returns that store's state.
CStoreState UseMachineStore();
// The platform's: CheckStore and WhyUnusable. Why a store that CheckStore refused cannot be used,
// e.g. "line 3 does not parse".
std::string WhyUnusable(const CStoreState& state);
// The platform's: whether its loader takes a module's path stored with this type. POSIX's takes
// a string; Windows' also one with variables to expand.
bool IsModulePathType(DWORD type);
// Tells the user that the store cannot be used and why; returns kExitBadStore.
int ReportBadStore(const CStoreState& state);

}  // namespace sorvik::cli
