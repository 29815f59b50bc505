// The module through its exports: which classes it hands out, the PLC object's interfaces,
// aggregation, when it may be unloaded, and the IDispatch answers that need no controller.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "module_library.h"
#include "support/temp_store.h"

namespace {

using sorvik::ComPtr;
using sorvik::test::CModuleLibrary;
using sorvik::test::COuterObject;
using sorvik::test::CTempStore;
using sorvik::test::CVariant;

constexpr CLSID kOtherClass = {
    0x12345678, 0x1234, 0x1234, {0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}};

// Pre-fills out pointers, so a refused call that leaves its out pointer untouched is told apart
// from one that nulls it; starting from null, both would look the same.
void* const kGarbage = reinterpret_cast<void*>(0x1);

class Module : public ::testing::Test {
  protected:
    // A fatal failure here skips the test body, but gtest still runs TearDown.
    void SetUp() override { ASSERT_TRUE(module.Loaded()) << module.Error(); }
    // Every test gives back what it took, so the module may go afterwards.
    void TearDown() override {
        // Without this check a module that did not load would be called through a null function
        // pointer. The body's own ComPtr locals are already gone here, so whatever still counts
        // was really left behind.
        if (module.Loaded()) {
            EXPECT_EQ(module.CanUnloadNow(), S_OK) << "an object, factory or lock was left";
        }
    }

    // ASSERT_EQ needs a function that returns void, so the factory comes back through the
    // reference. A failure ends only this helper, and the calling test goes on.
    void GetFactory(ComPtr<IClassFactory>& factory) const {
        ASSERT_EQ(module.GetClassObject(CLSID_PLC, IID_IClassFactory, factory.PutVoid()), S_OK);
    }
    // The local factory is let go on return, so afterwards the caller holds the PLC object alone.
    void CreatePlc(ComPtr<IPLC>& plc) const {
        ComPtr<IClassFactory> factory;
        GetFactory(factory);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPLC, plc.PutVoid()), S_OK);
    }

    // Members are built in this order and destroyed in reverse, so the store is there before the
    // module is loaded and until it has been closed.
    CTempStore store;
    CModuleLibrary module;
};

TEST_F(Module, HandsOutTheClassObjectOfPlcOnly) {
    const struct {
        const char* name;
        const CLSID& clsid;
        const IID& iid;
        HRESULT expected;
    } rows[] = {
        {"PLC as IClassFactory", CLSID_PLC, IID_IClassFactory, S_OK},
        {"PLC as IUnknown", CLSID_PLC, IID_IUnknown, S_OK},
        {"PLC as IDispatch", CLSID_PLC, IID_IDispatch, E_NOINTERFACE},
        {"PLCConnection, although registered", CLSID_PLCConnection, IID_IClassFactory,
         CLASS_E_CLASSNOTAVAILABLE},
        {"the null class", IID_NULL, IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {"a class of someone else", kOtherClass, IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const auto& row : rows) {
        void* object = kGarbage;
        EXPECT_EQ(module.GetClassObject(row.clsid, row.iid, &object), row.expected) << row.name;
        // Checks both directions: success must give a pointer, and a refusal must replace the
        // garbage with null.
        EXPECT_EQ(object != nullptr, row.expected == S_OK) << row.name;
        // The test of row.expected keeps Release away from garbage that a refused call left in
        // place. A granted pointer carries a reference, which has to go back or TearDown finds the
        // module still in use.
        if (object != nullptr && row.expected == S_OK)
            static_cast<IUnknown*>(object)->Release();
    }
    EXPECT_EQ(module.GetClassObject(CLSID_PLC, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(Module, ClassFactoryIsMadeOnceAndRefusesNullOut) {
    ComPtr<IClassFactory> first;
    ComPtr<IClassFactory> second;
    GetFactory(first);
    GetFactory(second);
    // Both references are held while the addresses are compared, so equal addresses mean one
    // object, not memory used again after a release.
    EXPECT_EQ(first.Get(), second.Get());
    EXPECT_EQ(first->CreateInstance(nullptr, IID_IPLC, nullptr), E_POINTER);
    void* object = kGarbage;
    // PLC objects have no IFeature, as the next test also shows. Anything built before the refusal
    // must be gone again, or the unload check in TearDown fails.
    EXPECT_EQ(first->CreateInstance(nullptr, IID_IFeature, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
}

TEST_F(Module, PlcObjectAnswersItsInterfaceList) {
    ComPtr<IPLC> plc;
    CreatePlc(plc);
    ASSERT_TRUE(plc);
    const struct {
        const char* name;
        const IID& iid;
        HRESULT expected;
    } rows[] = {
        {"IUnknown", IID_IUnknown, S_OK},
        {"IDispatch", IID_IDispatch, S_OK},
        {"IPLC", IID_IPLC, S_OK},
        {"IPLCHosts", IID_IPLCHosts, S_OK},
        {"ISupportErrorInfo", IID_ISupportErrorInfo, S_OK},
        {"IFeature", IID_IFeature, E_NOINTERFACE},
        {"IFeatureSink", IID_IFeatureSink, E_NOINTERFACE},
        {"IClassFactory", IID_IClassFactory, E_NOINTERFACE},
        {"ITypeInfo", IID_ITypeInfo, E_NOINTERFACE},
    };
    // COM promises a stable pointer only for IUnknown, so this one stands for the object when the
    // answers are compared below.
    ComPtr<IUnknown> identity;
    ASSERT_EQ(plc->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);
    for (const auto& row : rows) {
        void* pointer = kGarbage;
        EXPECT_EQ(plc->QueryInterface(row.iid, &pointer), row.expected) << row.name;
        if (row.expected != S_OK) {
            EXPECT_EQ(pointer, nullptr) << row.name << ": *ppv is nulled first";
            continue;
        }
        // Writing through PutVoid hands over the reference that QueryInterface gave without adding
        // one, and answer releases it at the end of the pass. Holding any interface as IUnknown
        // works because every COM interface starts with those three methods.
        ComPtr<IUnknown> answer;
        *answer.PutVoid() = pointer;
        // Every interface leads back to one identity.
        ComPtr<IUnknown> back;
        ASSERT_EQ(answer->QueryInterface(IID_IUnknown, back.PutVoid()), S_OK) << row.name;
        EXPECT_EQ(back.Get(), identity.Get()) << row.name;
    }
    EXPECT_EQ(plc->QueryInterface(IID_IPLC, nullptr), E_POINTER);
}

TEST_F(Module, SupportsErrorInfoForIplcOnly) {
    ComPtr<IPLC> plc;
    CreatePlc(plc);
    ComPtr<ISupportErrorInfo> info;
    ASSERT_EQ(plc->QueryInterface(IID_ISupportErrorInfo, info.PutVoid()), S_OK);
    // S_FALSE is a success code, so the rows compare exact values; FAILED() would not tell the two
    // answers apart. IDispatch gets S_FALSE even though IPLC carries its methods.
    const struct {
        const char* name;
        const IID& iid;
        HRESULT expected;
    } rows[] = {
        {"IPLC", IID_IPLC, S_OK},
        {"IDispatch", IID_IDispatch, S_FALSE},
        {"IUnknown", IID_IUnknown, S_FALSE},
        {"IFeature", IID_IFeature, S_FALSE},
    };
    for (const auto& row : rows)
        EXPECT_EQ(info->InterfaceSupportsErrorInfo(row.iid), row.expected) << row.name;
}

TEST_F(Module, AggregationGivesAnInnerUnknownThatDoesNotDelegate) {
    ComPtr<IClassFactory> factory;
    GetFactory(factory);
    // Starts with one reference and lives on the stack; its Release only counts down, so the count
    // can be read at any step. It goes 1 after creation, 2 with plc, 3 with identity, 2, 3 after
    // AddRef, then 2 and 1.
    COuterObject outer;
    void* refused = kGarbage;
    // Under aggregation COM lets the outer object ask for IUnknown only, since any other interface
    // would already delegate to it.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IPLC, &refused), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IDispatch, &refused), CLASS_E_NOAGGREGATION);

    IUnknown* inner = nullptr;
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)),
              S_OK);
    ASSERT_NE(inner, nullptr);
    // From here on the outer object passes interface requests other than IUnknown to the inner
    // one; until now it would have answered them with E_NOINTERFACE.
    outer.inner = inner;
    EXPECT_EQ(outer.references, 1u) << "making the inner object must not hold the outer one";

    IPLC* plc = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_IPLC, reinterpret_cast<void**>(&plc)), S_OK);
    EXPECT_EQ(outer.references, 2u) << "the interface counts on the outer object";
    EXPECT_EQ(inner->QueryInterface(IID_IPLC, nullptr), E_POINTER);

    // The interfaces delegate: their IUnknown is the outer object's.
    IUnknown* identity = nullptr;
    // The request goes from plc to the outer object's QueryInterface, which answers with itself
    // and counts the third reference.
    ASSERT_EQ(plc->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, &outer);
    identity->Release();
    plc->AddRef();
    EXPECT_EQ(outer.references, 3u);
    plc->Release();
    plc->Release();
    EXPECT_EQ(outer.references, 1u);

    EXPECT_EQ(module.CanUnloadNow(), S_FALSE) << "the inner object lives";
    // The inner unknown has a count of its own, holding just the reference from CreateInstance.
    // The reference behind plc was counted on the outer object and did not keep the inner one
    // alive, so plc had to be released first.
    EXPECT_EQ(inner->Release(), 0u);
    factory.Reset();
}

TEST_F(Module, UnloadWaitsForObjectsFactoriesAndServerLocks) {
    EXPECT_EQ(module.CanUnloadNow(), S_OK) << "nothing made yet";
    ComPtr<IClassFactory> factory;
    GetFactory(factory);
    EXPECT_EQ(module.CanUnloadNow(), S_FALSE) << "a client holds the factory";
    ComPtr<IPLC> plc;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPLC, plc.PutVoid()), S_OK);
    // With the factory let go, only the PLC object can be what keeps the module in use.
    factory.Reset();
    EXPECT_EQ(module.CanUnloadNow(), S_FALSE) << "a PLC object lives";
    plc.Reset();
    EXPECT_EQ(module.CanUnloadNow(), S_OK) << "object and factory released";

    GetFactory(factory);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory.Reset();
    EXPECT_EQ(module.CanUnloadNow(), S_FALSE) << "LockServer(TRUE) without LockServer(FALSE)";
    // The lock outlives the pointer it was taken through, so a newly fetched factory can undo it.
    // Left in place, it would fail TearDown and make the CModuleLibrary destructor wait for an
    // S_OK that does not come.
    GetFactory(factory);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Reset();
    EXPECT_EQ(module.CanUnloadNow(), S_OK);
}

TEST_F(Module, TypeInformationOfIplc) {
    ComPtr<IPLC> plc;
    CreatePlc(plc);
    UINT count = 0;
    EXPECT_EQ(plc->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(plc->GetTypeInfoCount(nullptr), E_POINTER);

    ITypeInfo* refused = static_cast<ITypeInfo*>(kGarbage);
    // With a count of 1 the sole valid index is 0, so 1 is the first one past the end.
    EXPECT_EQ(plc->GetTypeInfo(1, LOCALE_USER_DEFAULT, &refused), DISP_E_BADINDEX);
    EXPECT_EQ(refused, nullptr);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(plc->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.Put()), S_OK);
    GUID guid{};
    EXPECT_EQ(info->GetGuid(&guid), S_OK);
    EXPECT_EQ(guid, IID_IPLC);
}

TEST_F(Module, NamesOfIplcMembersAndParameters) {
    ComPtr<IPLC> plc;
    CreatePlc(plc);
    // The first name is the member and the others are its parameters, whose ids are positions
    // counted from 0 on the left. Connect has five parameters, so path gets 0 and result gets 4.
    // One unknown name fails the whole call, yet the names that were found still get their ids:
    // Browse keeps 1 beside DISPID_UNKNOWN.
    const struct {
        const char* name;
        std::vector<const char16_t*> names;
        HRESULT expected;
        std::vector<DISPID> ids;
    } rows[] = {
        {"Browse", {u"Browse"}, S_OK, {1}},
        {"Connect in another case", {u"cONNECT"}, S_OK, {2}},
        {"parameters by position", {u"Connect", u"result", u"path"}, S_OK, {2, 4, 0}},
        {"unknown member", {u"Disconnect"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
        {"unknown parameter", {u"Browse", u"hosts"}, DISP_E_UNKNOWNNAME, {1, DISPID_UNKNOWN}},
    };
    for (const auto& row : rows) {
        std::vector<LPOLESTR> names;
        for (const char16_t* name : row.names)
            names.push_back(const_cast<LPOLESTR>(name));
        // 99 is not an expected id in any row, so a slot the call did not write shows up in the
        // comparison.
        std::vector<DISPID> ids(names.size(), 99);
        EXPECT_EQ(plc->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()),
                                     LOCALE_USER_DEFAULT, ids.data()),
                  row.expected)
            << row.name;
        EXPECT_EQ(ids, row.ids) << row.name;
    }
    LPOLESTR browse = const_cast<LPOLESTR>(u"Browse");
    DISPID id = 0;
    // The interface argument of GetIDsOfNames is reserved and must be IID_NULL; even the object's
    // own IID is refused.
    EXPECT_EQ(plc->GetIDsOfNames(IID_IPLC, &browse, 1, LOCALE_USER_DEFAULT, &id),
              DISP_E_UNKNOWNINTERFACE);
}

TEST_F(Module, InvokeRefusesCallsItCannotMake) {
    ComPtr<IPLC> plc;
    CreatePlc(plc);
    CVariant names, states, result, path;
    path.value.vt = VT_I4;
    // A marker that the last check reads again: browse[0] points at this field, so a Browse that
    // ran and wrote its result would change it.
    result.value.lVal = -7;
    // DISPPARAMS holds arguments last to first, so result is at index 0 and names at index 2. The
    // elements start as plain copies and are then turned into references to the variants above.
    VARIANTARG browse[] = {result.value, states.value, names.value};
    browse[0].vt = VT_BYREF | VT_I4;
    browse[0].plVal = &result.value.lVal;
    browse[1].vt = VT_BYREF | VT_VARIANT;
    browse[1].pvarVal = &states.value;
    browse[2].vt = VT_BYREF | VT_VARIANT;
    browse[2].pvarVal = &names.value;
    // Only the type of the result argument is wrong here, so the mismatch must be reported at
    // index 0.
    VARIANTARG wrongResult[] = {path.value, browse[1], browse[2]};
    wrongResult[0].vt = VT_BSTR;
    wrongResult[0].bstrVal = nullptr;
    // Also in reverse: path, the first parameter of Connect, is at index 4, and its VT_I4 is what
    // must be refused there.
    VARIANTARG connect[] = {browse[0], browse[1], browse[1], browse[1], path.value};
    DISPID named = 0;
    const struct {
        const char* name;
        DISPID id;
        WORD flags;
        DISPPARAMS params;
        HRESULT expected;
        UINT argErr;
    } rows[] = {
        {"no such member", 3, DISPATCH_METHOD, {browse, nullptr, 3, 0}, DISP_E_MEMBERNOTFOUND, 9},
        {"a property get",
         1,
         DISPATCH_PROPERTYGET,
         {browse, nullptr, 3, 0},
         DISP_E_MEMBERNOTFOUND,
         9},
        {"an argument short", 1, DISPATCH_METHOD, {browse, nullptr, 2, 0}, DISP_E_BADPARAMCOUNT, 9},
        {"named arguments", 1, DISPATCH_METHOD, {browse, &named, 3, 1}, DISP_E_NONAMEDARGS, 9},
        {"result as a string",
         1,
         DISPATCH_METHOD,
         {wrongResult, nullptr, 3, 0},
         DISP_E_TYPEMISMATCH,
         0},
        {"path as a number", 2, DISPATCH_METHOD, {connect, nullptr, 5, 0}, DISP_E_TYPEMISMATCH, 4},
    };
    for (const auto& row : rows) {
        DISPPARAMS params = row.params;
        // 9 lies beyond every argument index used here, so a row that expects 9 checks that argErr
        // was left alone. Only the type mismatches name an argument.
        UINT argErr = 9;
        EXPECT_EQ(plc->Invoke(row.id, IID_NULL, LOCALE_USER_DEFAULT, row.flags, &params, nullptr,
                              nullptr, &argErr),
                  row.expected)
            << row.name;
        EXPECT_EQ(argErr, row.argErr) << row.name;
    }
    DISPPARAMS params{browse, nullptr, 3, 0};
    EXPECT_EQ(plc->Invoke(1, IID_IPLC, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                          nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(result.value.lVal, -7) << "no refused call may reach the method";
}

// Threads that ask for the class factory at once all get the one factory, and the counts
// come back to zero when every thread has let go of what it made.
TEST(ModuleConcurrency, FirstRequestsRaceForOneFactory) {
    // Declared before the module for the same reason as in the fixture: the store has to outlast
    // it.
    CTempStore store;
    CModuleLibrary module;
    ASSERT_TRUE(module.Loaded()) << module.Error();
    constexpr int kThreads = 8;
    std::vector<void*> factories(kThreads, nullptr);
    // Each thread writes only its own slot, and the slots are read after the joins, so no lock is
    // needed. A thread that gets no factory returns early and leaves E_FAIL, which the check below
    // reports.
    std::vector<HRESULT> created(kThreads, E_FAIL);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Holds the threads back until all of them have been started, so that their first
            // requests overlap instead of following one another.
            while (!go)
                std::this_thread::yield();
            ComPtr<IClassFactory> factory;
            if (FAILED(module.GetClassObject(CLSID_PLC, IID_IClassFactory, factory.PutVoid())))
                return;
            // Only the address is kept for comparison; the reference behind it ends with the
            // thread, so it must not be used as an object later.
            factories[t] = factory.Get();
            ComPtr<IPLC> plc;
            created[t] = factory->CreateInstance(nullptr, IID_IPLC, plc.PutVoid());
        });
    }
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(created[t], S_OK) << "thread " << t;
        EXPECT_EQ(factories[t], factories[0]) << "thread " << t;
    }
    EXPECT_EQ(module.CanUnloadNow(), S_OK);
}

}  // namespace
