// The runtime's host side: class identifiers as text, objects created by ProgID from the
// module registered in a store of the test's own, and modules unloaded once unused.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sorvik/host.h>

#include <string>

#include "module_library.h"
#include "support/temp_store.h"

namespace {

using sorvik::ComPtr;
using sorvik::test::CModuleLibrary;
using sorvik::test::COuterObject;
using sorvik::test::CTempStore;
using sorvik::test::FullPath;
using sorvik::test::ModuleIsLoaded;
using sorvik::test::UnloadModule;

// The runtime's own file: a library that loads but exports no DllGetClassObject.
std::string RuntimePath() {
    // dladdr finds the loaded file that holds an address, so the address of a runtime function
    // leads to the runtime's path without a build directory being written into the test.
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&SysAllocString), &info);
    return FullPath(info.dli_fname);
}

TEST(HostGuids, TextFormsRoundTrip) {
    OLECHAR text[40] = {};
    // The text has 32 digits, 4 dashes and 2 braces, 38 characters in all; the returned 39 also
    // counts the terminator. A buffer of 38 therefore falls one short, and the call answers 0.
    EXPECT_EQ(StringFromGUID2(CLSID_PLC, text, 40), 39);
    EXPECT_EQ(std::u16string(text), u"{254D8A21-0E28-4FFE-8476-71C8BC076A67}");
    EXPECT_EQ(StringFromGUID2(CLSID_PLC, text, 38), 0) << "no room for the terminator";
    // Rows expecting a refusal leave clsid empty, as it is not compared. The moved dash and the G
    // keep the length at 38, so a check of the length alone would let both through.
    const struct {
        const char* name;
        const char16_t* text;
        HRESULT expected;
        CLSID clsid;
    } rows[] = {
        {"upper case", u"{254D8A21-0E28-4FFE-8476-71C8BC076A67}", S_OK, CLSID_PLC},
        {"lower case", u"{82f392b8-7568-41cd-9843-fa9e1db867bd}", S_OK, CLSID_PLCConnection},
        {"no braces", u"254D8A21-0E28-4FFE-8476-71C8BC076A67", CO_E_CLASSSTRING, {}},
        {"a dash moved", u"{254D8A210-E28-4FFE-8476-71C8BC076A67}", CO_E_CLASSSTRING, {}},
        {"not hexadecimal", u"{254D8A21-0E28-4FFE-8476-71C8BC076A6G}", CO_E_CLASSSTRING, {}},
        {"one digit short", u"{254D8A21-0E28-4FFE-8476-71C8BC076A6}", CO_E_CLASSSTRING, {}},
        {"a ProgID", u"Sorvik.IPLC", CO_E_CLASSSTRING, {}},
    };
    for (const auto& row : rows) {
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromString(row.text, &clsid), row.expected) << row.name;
        EXPECT_TRUE(row.expected != S_OK || clsid == row.clsid) << row.name;
    }
}

class Host : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(UnloadModule()) << "an earlier test left the module in use";
        CModuleLibrary module;
        ASSERT_TRUE(module.Loaded()) << module.Error();
        ASSERT_EQ(module.Register(), S_OK);
    }
    void TearDown() override {
        CoFreeUnusedLibraries();
        CoUninitialize();
    }

    CTempStore store;
};

TEST_F(Host, ProgIdsLeadToTheirClasses) {
    const struct {
        const char16_t* progID;
        HRESULT expected;
        CLSID clsid;
    } rows[] = {
        {u"Sorvik.IPLC", S_OK, CLSID_PLC},
        {u"Sorvik.IPLC.1", S_OK, CLSID_PLC},
        {u"sorvik.iplc", S_OK, CLSID_PLC},
        {u"Sorvik.PLCConnection", S_OK, CLSID_PLCConnection},
        {u"Sorvik.Nothing", CO_E_CLASSSTRING, {}},
    };
    // The versioned name and the lower-case spelling must reach the same class as the plain name.
    // An unknown ProgID gives CO_E_CLASSSTRING, the same code as malformed identifier text.
    for (const auto& row : rows) {
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(row.progID, &clsid), row.expected)
            << std::string(row.progID, row.progID + std::char_traits<char16_t>::length(row.progID));
        EXPECT_TRUE(row.expected != S_OK || clsid == row.clsid);
    }
}

TEST_F(Host, CreatesByProgIdAndUnloadsTheModuleOnceUnused) {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // Without this check, finding the module loaded further down would not show that creating the
    // object loaded it.
    ASSERT_FALSE(ModuleIsLoaded()) << "registration alone leaves nothing loaded";
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"Sorvik.IPLC", &clsid), S_OK);
    ComPtr<IPLC> plc;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPLC, plc.PutVoid()),
              S_OK);
    ASSERT_TRUE(plc);
    EXPECT_TRUE(ModuleIsLoaded());
    // A second object shows that the module waits for the last one: releasing plc alone must not
    // let it go.
    ComPtr<IPLC> second;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPLC, second.PutVoid()),
              S_OK);

    CoFreeUnusedLibraries();
    EXPECT_TRUE(ModuleIsLoaded()) << "objects of the module live";
    plc.Reset();
    CoFreeUnusedLibraries();
    EXPECT_TRUE(ModuleIsLoaded()) << "one object still lives";
    second.Reset();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(ModuleIsLoaded());
}

// No object is created here: holding the class factory must be enough to keep the module loaded.
TEST_F(Host, ClassObjectsKeepTheirModuleUntilReleased) {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_PLC, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               factory.PutVoid()),
              S_OK);
    CoFreeUnusedLibraries();
    EXPECT_TRUE(ModuleIsLoaded());
    factory.Reset();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(ModuleIsLoaded());
}

TEST_F(Host, RefusalsNameWhatIsMissing) {
    constexpr CLSID kUnregistered = {
        0x12345678, 0x1234, 0x1234, {0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}};
    constexpr CLSID kMissingFile = {
        0x12345678, 0x1234, 0x1234, {0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBD}};
    constexpr CLSID kNoExports = {
        0x12345678, 0x1234, 0x1234, {0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBE}};
    const std::string classes = "\n[HKEY_CLASSES_ROOT\\CLSID\\{12345678-1234-1234-1234-";
    store.Write(store.Read() + classes +
                "123456789ABD}\\InprocServer32]\n@=\"/nowhere/libnone.so\"\n" + classes +
                "123456789ABE}\\InprocServer32]\n@=\"" + RuntimePath() + "\"\n");
    COuterObject outer;
    const struct {
        const char* name;
        const CLSID& clsid;
        IUnknown* outer;
        DWORD context;
        const IID& iid;
        HRESULT expected;
    } rows[] = {
        {"PLCConnection is registered but not creatable", CLSID_PLCConnection, nullptr,
         CLSCTX_INPROC_SERVER, IID_IFeature, CLASS_E_CLASSNOTAVAILABLE},
        {"a class nobody registered", kUnregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
         REGDB_E_CLASSNOTREG},
        {"a module file that is not there", kMissingFile, nullptr, CLSCTX_INPROC_SERVER,
         IID_IUnknown, CO_E_DLLNOTFOUND},
        {"a library without DllGetClassObject", kNoExports, nullptr, CLSCTX_INPROC_SERVER,
         IID_IUnknown, CO_E_ERRORINDLL},
        {"no in-process servers allowed", CLSID_PLC, nullptr, 0x4, IID_IPLC, REGDB_E_CLASSNOTREG},
        {"an outer object asking for IPLC", CLSID_PLC, &outer, CLSCTX_INPROC_SERVER, IID_IPLC,
         CLASS_E_NOAGGREGATION},
    };
    for (const auto& row : rows) {
        void* object = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(CoCreateInstance(row.clsid, row.outer, row.context, row.iid, &object),
                  row.expected)
            << row.name;
        EXPECT_EQ(object, nullptr) << row.name;
    }
}

}  // namespace
