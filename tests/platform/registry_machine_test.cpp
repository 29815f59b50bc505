// The machine-wide store of registrations: merged under the user's store for HKEY_CLASSES_ROOT
// key by key, read-only unless the process works on it alone, never used for settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/registry.h"
#include "store_key.h"
#include "support/temp_store.h"

namespace {

using sorvik::test::Bytes;
using sorvik::test::CKey;
using sorvik::test::CTempStore;
using sorvik::test::kKey;
using sorvik::test::kKeySection;
using sorvik::test::RegText;
using sorvik::test::Sz;

// Path below HKEY_CLASSES_ROOT as the API takes it; kClassSection is the same key as a store
// file's section line, so the two must change together.
constexpr const OLECHAR* kClass = u"Sorvik.IPLC";
constexpr const char* kClassSection = "HKEY_CLASSES_ROOT\\Sorvik.IPLC";

// What a host sees of a class key: its default text and the store it came from.
struct CSeen {
    // Result of opening the key; text and origin stay empty when it is not ERROR_SUCCESS.
    LSTATUS status;
    std::string text;
    std::string origin;
};

// Registry text is little-endian UTF-16, so the low byte of each pair is kept, which suits ASCII
// only. The bytes 75 00 73 00 00 00 give "us"; the loop stops at the zero unit, and an odd last
// byte is ignored.
std::string Narrow(const Bytes& data) {
    std::string text;
    for (size_t i = 0; i + 1 < data.size() && data[i] != 0; i += 2)
        text += static_cast<char>(data[i]);
    return text;
}

// Opens the key through the current view, merged or machine-wide, and closes it again, so each
// call sees the stores as they are at that moment.
CSeen Look(const OLECHAR* path = kClass) {
    HKEY key = nullptr;
    CSeen seen{RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key), {}, {}};
    if (seen.status != ERROR_SUCCESS)
        return seen;
    char origin[512] = "";
    EXPECT_EQ(SorvikRegistryKeyStore(key, origin, sizeof origin), ERROR_SUCCESS);
    seen.origin = origin;
    Bytes data(64);
    DWORD type = 0, size = static_cast<DWORD>(data.size());
    // The null value name asks for the default value. On input size is the buffer's capacity, on
    // success the bytes stored. A key without a default value leaves text empty, which the row
    // with only a key below relies on.
    if (RegQueryValueExW(key, nullptr, nullptr, &type, data.data(), &size) == ERROR_SUCCESS)
        seen.text = Narrow(Bytes(data.begin(), data.begin() + size));
    RegCloseKey(key);
    return seen;
}

// Store text with one section and its default value: ClassText("user") gives the class section
// with @="user".
std::string ClassText(const char* text, const char* section = kClassSection) {
    return RegText(section, {std::string("@=\"") + text + "\""});
}

// Machine-wide mode for a scope: the process is back to the merged view afterwards.
struct CMachineMode {
    CMachineMode() { SorvikRegistryUseMachineStore(TRUE); }
    // The mode belongs to the process, so it has to be switched off even when an ASSERT leaves the
    // test early; otherwise later tests would not see the user's classes.
    ~CMachineMode() { SorvikRegistryUseMachineStore(FALSE); }
};

TEST(RegistryMachineStore, ClassKeysComeFromTheUsersStoreElseTheMachines) {
    // The section line lacks its closing bracket, so the text cannot be parsed as a store.
    const std::string broken = "Windows Registry Editor Version 5.00\n[HKEY_CLASSES_ROOT\\X\n";
    struct CCase {
        const char* row;
        // Without a value that store is not written for the row.
        std::optional<std::string> user;
        std::optional<std::string> machine;
        LSTATUS status;
        const char* text;
        // Selects the expected origin, which is compared only when the key opens.
        bool fromMachine;
    };
    // Keys are not blended value by value: a user's file that names only the CLSID key below
    // already makes the class key the user's, so its default text is empty and not "machine".
    const CCase cases[] = {
        {"machine alone", std::nullopt, ClassText("machine"), ERROR_SUCCESS, "machine", true},
        {"user alone", ClassText("user"), std::nullopt, ERROR_SUCCESS, "user", false},
        {"both: the user wins", ClassText("user"), ClassText("machine"), ERROR_SUCCESS, "user",
         false},
        {"a key below in the user's makes the key the user's",
         RegText("HKEY_CLASSES_ROOT\\Sorvik.IPLC\\CLSID", {}), ClassText("machine"), ERROR_SUCCESS,
         "", false},
        {"neither", std::nullopt, std::nullopt, ERROR_FILE_NOT_FOUND, "", false},
        {"a broken machine store holds nothing", std::nullopt, broken, ERROR_FILE_NOT_FOUND, "",
         false},
        {"a broken machine store leaves the user's", ClassText("user"), broken, ERROR_SUCCESS,
         "user", false},
        {"the machine's settings are no class keys", std::nullopt,
         ClassText("machine", "HKEY_CURRENT_USER\\Sorvik.IPLC"), ERROR_FILE_NOT_FOUND, "", false},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.row);
        // A new store for each row, so nothing carries over from the row before.
        CTempStore store;
        if (c.user)
            store.Write(*c.user);
        if (c.machine)
            store.WriteMachine(*c.machine);
        const CSeen seen = Look();
        ASSERT_EQ(seen.status, c.status);
        EXPECT_EQ(seen.text, c.text);
        if (seen.status == ERROR_SUCCESS) {
            EXPECT_EQ(seen.origin, c.fromMachine ? store.MachinePath() : store.Path());
        }
    }
}

TEST(RegistryMachineStore, SettingsNeverComeFromTheMachine) {
    CTempStore store;
    store.WriteMachine(RegText(kKeySection, {"\"Port_New\"=dword:00000050"}));
    // The false asks for opening without creating; a create would succeed in the user's store and
    // hide the answer.
    EXPECT_EQ(CKey(kKey, false).status, ERROR_FILE_NOT_FOUND);
}

// Writes through the merged view land in the user's store; the machine's file stays as it was.
TEST(RegistryMachineStore, WritesGoToTheUsersStoreWholeKeysAndAll) {
    CTempStore store;
    // "Kept" is never set by this test, so finding it in the user's file later shows that the
    // whole key was copied.
    const std::string machine = RegText(kClassSection, {"@=\"machine\"", "\"Kept\"=\"k\""});
    store.WriteMachine(machine);
    HKEY key = nullptr;
    DWORD how = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, kClass, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, &how),
              ERROR_SUCCESS);
    // The key exists only in the machine's file, yet the merged view counts it as existing.
    EXPECT_EQ(how, DWORD{REG_OPENED_EXISTING_KEY});
    EXPECT_EQ(store.Read(), "") << "opening a machine key writes nothing";
    const Bytes text = Sz(u"user");
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, text.data(), DWORD(text.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // The first write copies the machine's key to the user's store and then changes the default
    // text. With the new text alone, "Kept" would vanish from view, because the user's key hides
    // the machine's.
    EXPECT_EQ(store.Read(), RegText(kClassSection, {"@=\"user\"", "\"Kept\"=\"k\""}) + "\n");
    const std::filesystem::path machinePath = store.MachinePath();
    EXPECT_EQ(std::filesystem::file_size(machinePath), machine.size());
    const CSeen seen = Look();
    EXPECT_EQ(seen.text, "user");
    EXPECT_EQ(seen.origin, store.Path());
    // Only the user's copy is removed, so a second delete finds nothing it may take.
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, kClass), ERROR_SUCCESS);
    EXPECT_EQ(Look().origin, store.MachinePath()) << "the machine's key shows again";
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, kClass), ERROR_FILE_NOT_FOUND)
        << "the machine's key is not the user's to remove";
}

// Machine-wide mode: classes are the machine's store alone, batches land there, settings stay
// in the user's store.
TEST(RegistryMachineStore, MachineModeWritesTheMachinesStoreAlone) {
    CTempStore store(ClassText("user"));
    // Declared after the store, so the merged view is back before the store goes away.
    const CMachineMode mode;
    EXPECT_EQ(Look().status, ERROR_FILE_NOT_FOUND) << "the user's classes are out of sight";
    char path[512] = "";
    // Succeeds and reports the path although the machine's file does not exist yet.
    ASSERT_EQ(SorvikRegistryCheckMachine(path, sizeof path, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(path, store.MachinePath());
    // Writes to the machine's store are held back from here until the batch ends, even after the
    // key is closed.
    ASSERT_EQ(SorvikRegistryBeginBatch(), ERROR_SUCCESS);
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, kClass, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const Bytes text = Sz(u"machine");
        EXPECT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, text.data(), DWORD(text.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        EXPECT_FALSE(std::filesystem::exists(store.MachinePath())) << "nothing before the end";
    }
    // TRUE keeps the batch, and the machine's file then holds the class.
    ASSERT_EQ(SorvikRegistryEndBatch(TRUE), ERROR_SUCCESS);
    // Creates the settings key while machine-wide mode is still on, to see which file receives it.
    EXPECT_EQ(CKey(kKey).status, ERROR_SUCCESS);
    const CSeen seen = Look();
    EXPECT_EQ(seen.text, "machine");
    EXPECT_EQ(seen.origin, store.MachinePath());
    // The user's class section is unchanged, hidden or not, and the new empty settings section
    // follows it.
    EXPECT_EQ(store.Read(), ClassText("user") +
                                "\n[HKEY_CURRENT_USER\\SOFTWARE\\Orvane\\Merivox\\General\\"
                                "Defaults]\n\n")
        << "settings stay the user's";
}

TEST(RegistryMachineStore, KeyStoreIsForOpenKeysOnly) {
    // Preset so that a failed call can be seen to leave the buffer alone.
    char path[16] = "unchanged";
    EXPECT_EQ(SorvikRegistryKeyStore(nullptr, path, sizeof path), ERROR_INVALID_HANDLE);
    // A predefined root is not an opened key, and in the merged view it stands for two files
    // rather than one.
    EXPECT_EQ(SorvikRegistryKeyStore(HKEY_CLASSES_ROOT, path, sizeof path), ERROR_INVALID_HANDLE);
    EXPECT_STREQ(path, "unchanged");
}

}  // namespace
