// Running short of memory anywhere in a host's whole use of the component: the Nth allocation
// of the host's thread fails, for every N that a clean run makes, whether the runtime makes it
// (strings, arrays, variant copies) or the module's operator new. Each call answers with a
// code, nothing leaks, and nothing stays registered at the controller.
//
// The sweep is dealt out to kShards tests that run side by side: shard k takes N = k + 1,
// k + 1 + kShards, and so on, so each one meets every stage of the use and together they take
// every N. Each has a simulator of its own, which then holds only the few connections whose
// Disconnect could not be sent, and its status stays quick to read after every run. The first
// use also makes the process's one-time allocations, so the later ones make fewer: a shard
// ends at its first run in which no allocation failed.
#include <gtest/gtest.h>
#include <sorvik/efp_error.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/posix/runtime/allocation_probe.h"
#include "server/module_library.h"
#include "support/controller_process.h"
#include "support/replaced_new.h"
#include "support/temp_store.h"

// Every operator new of this process, the module's included, is counted with the runtime's
// allocations.
bool TestRefusesAllocation(bool) {
    return SorvikTestAllocationFails();
}

namespace {

using sorvik::ComPtr;
using sorvik::test::CControllerProcess;
using sorvik::test::CModuleLibrary;
using sorvik::test::CSink;
using sorvik::test::CTempStore;
using sorvik::test::CVariant;
using sorvik::test::NewText;
using sorvik::test::NothingLeaked;
using sorvik::test::PortSettings;
using sorvik::test::SetTexts;
using sorvik::test::WaitUntil;

constexpr LONG kUnwritten = -99;
constexpr uint64_t kShards = 16;

bool IsCode(LONG result) {
    return result >= EfpCode(EFP_SUCCESS) && result <= EfpCode(EFP_MULTICAST_FAILED);
}

// What the host passes, made before counting starts; what it gets back is freed after.
struct CInputs {
    BSTR path = NewText(u"127.0.0.1\\PLC_1\\Tavix");
    BSTR led = NewText(u"LED");
    BSTR keySwitch = NewText(u"KeySwitch");
    CVariant readNames, readValues, writeNames, writeValues, cookie;
    CVariant featureNames, featureAttributes;
    CInputs() {
        SetTexts(readNames.value, {u"Stop"});
        SetTexts(writeNames.value, {u"Value"});
        SetTexts(writeValues.value, {u"RUN"});
        cookie.value.vt = VT_BSTR;
        cookie.value.bstrVal = NewText(u"the host's own");
    }
    ~CInputs() {
        SysFreeString(path);
        SysFreeString(led);
        SysFreeString(keySwitch);
    }
    CInputs(const CInputs&) = delete;
    CInputs& operator=(const CInputs&) = delete;
};

// The answers of one run; a step not reached keeps kUnwritten.
struct COutcome {
    HRESULT factory = S_OK;
    HRESULT instance = S_OK;
    HRESULT connectHr = S_OK;
    LONG connect = kUnwritten;
    LONG get = kUnwritten;
    LONG set = kUnwritten;
    LONG registered = kUnwritten;
    LONG unregistered = kUnwritten;

    // Whether anything reported the failure, as a code or an HRESULT.
    bool Failed() const {
        for (const LONG code : {connect, get, set, registered, unregistered}) {
            if (code != kUnwritten && code != EfpCode(EFP_SUCCESS))
                return true;
        }
        return factory != S_OK || instance != S_OK || connectHr != S_OK;
    }
};

// Connect, GetFeature, SetFeature, RegisterFeature, UnregisterFeature and the release of
// everything, with the failAt-th allocation of this thread failing (0: none).
COutcome RunUse(const CModuleLibrary& module, CInputs& in, CSink& sink, uint64_t failAt,
                uint64_t* counted = nullptr) {
    COutcome out;
    SorvikTestCountAllocations(failAt);
    {
        ComPtr<IClassFactory> factory;
        ComPtr<IPLC> plc;
        ComPtr<IFeature> connection;
        out.factory = module.GetClassObject(CLSID_PLC, IID_IClassFactory, factory.PutVoid());
        if (factory)
            out.instance = factory->CreateInstance(nullptr, IID_IPLC, plc.PutVoid());
        if (plc) {
            out.connectHr = plc->Connect(in.path, connection.Put(), &in.featureNames.value,
                                         &in.featureAttributes.value, &out.connect);
        }
        if (connection) {
            connection->GetFeature(in.led, &in.readNames.value, &in.readValues.value, &out.get);
            connection->SetFeature(in.keySwitch, in.writeNames.value, in.writeValues.value,
                                   &out.set);
            LONG id = kUnwritten;
            connection->RegisterFeature(&sink, in.led, in.cookie.value, &id, &out.registered);
            if (out.registered == EfpCode(EFP_SUCCESS))
                connection->UnregisterFeature(id, &out.unregistered);
        }
    }
    const uint64_t count = SorvikTestStopCountingAllocations();
    if (counted != nullptr)
        *counted = count;
    return out;
}

class AllocationFailure : public ::testing::TestWithParam<uint64_t> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim.Running()) << sim.Error();
        ASSERT_TRUE(module.Loaded()) << module.Error();
    }

    size_t Registered() const {
        size_t count = 0;
        const nlohmann::json status = sim.Status();
        for (const auto& entry : status["connections"])
            count += entry["registrations"].size();
        return count;
    }

    // The module lets go of everything once a released connection's poller has ended.
    bool AllReleased() const {
        return WaitUntil([&] { return module.CanUnloadNow() == S_OK; }, std::chrono::seconds(10),
                         std::chrono::milliseconds(1));
    }

    CControllerProcess sim;
    CTempStore store{PortSettings(sim.Port())};
    CModuleLibrary module;
};

TEST_P(AllocationFailure, EveryAllocationOfAWholeUseFailsInTurn) {
    CSink sink;
    uint64_t clean = 0;
    const COutcome first = [&] {
        CInputs in;
        return RunUse(module, in, sink, 0, &clean);
    }();
    ASSERT_FALSE(first.Failed()) << "the run without a failure fails";
    ASSERT_EQ(first.unregistered, EfpCode(EFP_SUCCESS));
    ASSERT_TRUE(AllReleased());
    ASSERT_TRUE(NothingLeaked()) << "leaks from before the sweep";
    ASSERT_GT(clean, 100u) << "allocations are not counted";
    size_t reported = 0;
    bool ended = false;
    for (uint64_t n = GetParam() + 1; n <= clean + kShards && !ended; n += kShards) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(clean));
        CInputs in;
        uint64_t counted = 0;
        const COutcome out = RunUse(module, in, sink, n, &counted);
        ended = counted < n;
        if (ended) {
            EXPECT_FALSE(out.Failed()) << "a use without a failed allocation fails";
        }
        for (const HRESULT hr : {out.factory, out.instance})
            EXPECT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY) << std::hex << hr;
        EXPECT_TRUE(out.connectHr == S_OK || (out.connectHr == E_OUTOFMEMORY &&
                                              out.connect == EfpCode(EFP_CREATE_OBJECT_FAILED)))
            << std::hex << out.connectHr;
        for (const LONG code : {out.connect, out.get, out.set, out.registered, out.unregistered})
            EXPECT_TRUE(code == kUnwritten || IsCode(code)) << code;
        reported += out.Failed() ? 1 : 0;
        ASSERT_TRUE(AllReleased()) << "an object or a poller stays";
        ASSERT_EQ(Registered(), 0u) << "left registered at the controller";
        ASSERT_EQ(sink.references, 0) << "the sink is still referenced";
    }
    ASSERT_TRUE(ended) << "later uses make more allocations than the first: some not swept";
    ASSERT_TRUE(NothingLeaked()) << "a leak at one of this shard's allocations";
    // The bound of a sweep over every N up to the first use's count, the later of which
    // fail nothing.
    const uint64_t share = (clean - GetParam() - 1) / kShards + 1;
    EXPECT_GT(reported, share / 2) << "most failures went unreported";
    std::printf("%llu allocations, %zu failures reported by a code\n",
                static_cast<unsigned long long>(clean), reported);
}

INSTANTIATE_TEST_SUITE_P(Rows, AllocationFailure, ::testing::Range<uint64_t>(0, kShards));

}  // namespace
