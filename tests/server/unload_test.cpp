// The module unloaded by its host once it lets go: repeated create, use, release and
// CoFreeUnusedLibraries leave nothing of it allocated, whatever the objects did; and a process
// may end while a released connection's poller still waits in its last poll.
#include <gtest/gtest.h>
#include <sorvik/host.h>

#include <cstdlib>
#include <functional>

#include "module_library.h"
#include "support/controller_process.h"
#include "support/temp_store.h"

namespace {

using sorvik::ComPtr;
using sorvik::test::CControllerProcess;
using sorvik::test::CModuleLibrary;
using sorvik::test::CSink;
using sorvik::test::CTempStore;
using sorvik::test::CVariant;
using sorvik::test::ModuleIsLoaded;
using sorvik::test::NewText;
using sorvik::test::NothingLeaked;
using sorvik::test::PortSettings;
using sorvik::test::SetTexts;
using sorvik::test::UnloadModule;

constexpr const char16_t* kPath = u"127.0.0.1\\PLC_1\\Tavix";

// A simulator, a store pointing at it with the module registered, and the host's PLC object.
class CHostSession {
  public:
    explicit CHostSession(std::vector<std::string> simulatorArgs)
        : sim(std::move(simulatorArgs)), store(PortSettings(sim.Port())) {}

    void Start() {
        ASSERT_TRUE(sim.Running()) << sim.Error();
        {
            CModuleLibrary module;
            ASSERT_TRUE(module.Loaded()) << module.Error();
            ASSERT_EQ(module.Register(), S_OK);
        }
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    }

    void CreatePlc(ComPtr<IPLC>& plc) const {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(u"Sorvik.IPLC", &clsid), S_OK);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPLC, plc.PutVoid()),
                  S_OK);
    }

    void Connect(IPLC* plc, ComPtr<IFeature>& connection) const {
        BSTR path = NewText(kPath);
        CVariant names, attributes;
        LONG result = -1;
        EXPECT_EQ(plc->Connect(path, connection.Put(), &names.value, &attributes.value, &result),
                  S_OK);
        SysFreeString(path);
        ASSERT_EQ(result, 0);
        ASSERT_TRUE(connection);
    }

    // Registers for LED changes and the connection, waits until the poller's long poll is held
    // at the simulator, then takes both registrations back: the poll stays under way.
    void Watch(IFeature* connection, CSink& sink) const {
        BSTR led = NewText(u"LED");
        CVariant cookie;
        LONG featureId = 0, checkId = 0, result = -1;
        EXPECT_EQ(connection->RegisterFeature(&sink, led, cookie.value, &featureId, &result), S_OK);
        SysFreeString(led);
        ASSERT_EQ(result, 0);
        ASSERT_EQ(connection->RegisterConnectionCheck(&sink, &checkId, &result), S_OK);
        ASSERT_EQ(result, 0);
        ASSERT_TRUE(sim.WaitForHeld(1)) << "the poller's long poll never arrived";
        connection->UnregisterFeature(featureId, &result);
        EXPECT_EQ(result, 0);
        connection->UnregisterConnectionCheck(checkId, &result);
        EXPECT_EQ(result, 0);
    }

    CControllerProcess sim;
    CTempStore store;
};

// What one cycle does with its PLC object before everything is released.
using Use = std::function<void(const CHostSession&, IPLC*)>;

void Browse(const CHostSession&, IPLC* plc) {
    CVariant names, states;
    SetTexts(names.value, {u"127.0.0.1"});
    LONG result = -1;
    EXPECT_EQ(plc->Browse(&names.value, &states.value, &result), S_OK);
    EXPECT_EQ(result, 0);
}

void ConnectAndRead(const CHostSession& session, IPLC* plc) {
    ComPtr<IFeature> connection;
    session.Connect(plc, connection);
    if (!connection)
        return;
    BSTR led = NewText(u"LED");
    CVariant names, values;
    LONG result = -1;
    EXPECT_EQ(connection->GetFeature(led, &names.value, &values.value, &result), S_OK);
    SysFreeString(led);
    EXPECT_EQ(result, 0);
}

void WatchAndLetGo(const CHostSession& session, IPLC* plc) {
    ComPtr<IFeature> connection;
    session.Connect(plc, connection);
    if (!connection)
        return;
    CSink sink;
    session.Watch(connection.Get(), sink);
}

TEST(Unload, RepeatedCyclesLeaveNothingAllocated) {
    // Each poll is held a while, so that the module is unloaded only after a released
    // connection's poller has had its last answer.
    CHostSession session({"--fault", "delay:300@GetChangedFeature"});
    ASSERT_NO_FATAL_FAILURE(session.Start());
    ASSERT_TRUE(UnloadModule()) << "the module was in use before the test";
    ASSERT_TRUE(NothingLeaked()) << "leaks from before this test; run it alone";
    const struct {
        const char* name;
        Use use;
    } rows[] = {
        {"created and released", [](const CHostSession&, IPLC*) {}},
        {"Browse", Browse},
        {"Connect and GetFeature", ConnectAndRead},
        {"a watch, its poller released in its last poll", WatchAndLetGo},
    };
    for (int cycle = 1; cycle <= 2; ++cycle) {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            SCOPED_TRACE("cycle " + std::to_string(cycle));
            {
                ComPtr<IPLC> plc;
                ASSERT_NO_FATAL_FAILURE(session.CreatePlc(plc));
                EXPECT_TRUE(ModuleIsLoaded());
                row.use(session, plc.Get());
            }
            ASSERT_TRUE(UnloadModule()) << "the module stays loaded";
            EXPECT_TRUE(NothingLeaked()) << "the unloaded module left memory behind";
        }
    }
    CoUninitialize();
}

// Leaves main right after letting a watched connection go: the poller still waits for its last
// answer, held by the simulator, when the simulator stops. The failed poll wakes the poller, which
// ends (and destroys its connection) while the process is ending.
[[noreturn]] void ExitWhileThePollerPolls() {
    {
        CHostSession session({"--fault", "delay:2000@GetChangedFeature"});
        session.Start();
        ComPtr<IPLC> plc;
        session.CreatePlc(plc);
        WatchAndLetGo(session, plc.Get());
        plc.Reset();
        const CModuleLibrary module;
        EXPECT_EQ(module.CanUnloadNow(), S_FALSE) << "the poller has ended already";
    }
    std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(UnloadConcurrency, ProcessEndsWhileAReleasedConnectionStillPolls) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitWhileThePollerPolls(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
