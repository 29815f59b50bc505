// The client library against sorvik-controller: the main paths of Plc and Connection, the
// result codes as Errors, and the module found by path and through its registration.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sorvik/client.h>
#include <sorvik/host.h>

#include <functional>
#include <string>

#include "client/client_support.h"
#include "server/module_library.h"
#include "support/wait.h"

namespace sorvik::test {
namespace {

// Runs the client library against a simulated controller and compares what it reports with what
// the simulator holds or has recorded. The fixture starts the simulator, writes a store that names
// its port and opens the module by path. A test then connects, reads, writes or watches, and
// changes the model or switches on a fault through the simulator's control side. Failures are
// expected as thrown Errors whose code, name and text are compared. The tests outside the fixture
// build just the objects they need, as they depend on what is registered or loaded.
class Client : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(sim.Running()) << sim.Error(); }

    // The order of the members matters: the store takes its port from the running simulator, and
    // at the end the Plc goes first, while store and simulator still stand.
    CControllerProcess sim{{}, true};
    CTempStore store{ClientSettings(sim.Port())};
    Plc plc = Plc::FromModule(SORVIK_MODULE_PATH);
};

TEST_F(Client, BrowseCutsEachPathIntoItsParts) {
    const std::vector<ControllerInfo> found = plc.Browse();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].name, "PLC_1");
    EXPECT_EQ(found[0].type, "Tavix");
    EXPECT_EQ(found[0].status, "RUN");
    EXPECT_EQ(found[1].type, "TavixSlot");
    for (const ControllerInfo& c : found)
        EXPECT_EQ(c.path, c.address + "\\" + c.name + "\\" + c.type);
    EXPECT_TRUE(plc.Browse({"127.0.0.1"}).size() == 2u);
}

TEST_F(Client, ConnectsByPathOrByBareNameWithTheOfferedFeatures) {
    const Connection byPath = plc.Connect(kPlcPath);
    EXPECT_EQ(byPath.Path(), kPlcPath);
    // A bare name carries no address, so the path is compared with the one Browse lists first,
    // which is PLC_1's.
    const Connection byName = plc.Connect("PLC_1");
    EXPECT_EQ(byName.Path(), plc.Browse()[0].path);
    const std::vector<FeatureInfo>& features = byPath.Features();
    const auto led = std::find_if(features.begin(), features.end(),
                                  [](const FeatureInfo& f) { return f.name == "LED"; });
    // Stops the test here, because the next line dereferences the iterator.
    ASSERT_NE(led, features.end());
    EXPECT_EQ(led->attributes, (std::vector<std::string>{"Run", "Stop", "Error", "Maintenance"}));
    EXPECT_EQ(features.size(), byName.Features().size());
}

TEST_F(Client, GetReadsTheControllersValuesAsUtf8) {
    const Connection connection = plc.Connect(kPlcPath);
    // Characters of two, three and four UTF-8 bytes, the last needing a surrogate pair in UTF-16.
    // The literal is split because the b and e that follow would be read as further digits of the
    // hex escape.
    sim.Set("Error", "Text",
            "\xC3\x9C"
            "berhitzung \xE2\x9C\x93 \xF0\x9F\x94\xA5");
    const Attributes error = connection.Get("Error");
    // Both sides are compared as maps, since the model does not keep the order of the attributes.
    EXPECT_EQ(ValuesOf(error), ModelValues(sim, "Error"));
    EXPECT_EQ(ValueOf(error, "Text"),
              "\xC3\x9C"
              "berhitzung \xE2\x9C\x93 \xF0\x9F\x94\xA5");
    // An attribute that is absent gives nullopt, which differs from one with an empty value.
    EXPECT_EQ(ValueOf(error, "Nothing"), std::nullopt);

    const Attributes led = connection.Get("LED");
    ASSERT_EQ(led.size(), 4u);
    EXPECT_EQ(led[0], (Attribute{"Run", "On"})) << "the controller's order is kept";
    EXPECT_EQ(connection.Get("Diagnostic", {{"Language", "ENGLISH"}}),
              (Attributes{{"Language", "ENGLISH"}}));
}

TEST_F(Client, SetWritesEveryPairInItsOrder) {
    const Connection connection = plc.Connect(kPlcPath);
    connection.Set("KeySwitch", {{"Value", "STOP"}});
    EXPECT_EQ(ValueOf(connection.Get("KeySwitch"), "Value"), "STOP");
    // The names are given against alphabetical order, so a library that sorted them would send
    // SleepInterval first and fail the check of the body.
    connection.Set("OBExecution", {{"WakeInterval", "20"}, {"SleepInterval", "6"}});
    EXPECT_EQ(ModelValues(sim, "OBExecution"),
              (Values{{"SleepInterval", "6"}, {"WakeInterval", "20"}}));
    // The map above cannot show the order of writing; the body of the last recorded request can.
    const std::string body = sim.Records("SetFeature").back().value("body", "");
    EXPECT_LT(body.find("WakeInterval"), body.find("SleepInterval"));
}

TEST_F(Client, WatchDeliversFirstValuesThenChangesUntilCancelled) {
    const Connection connection = plc.Connect(kPlcPath);
    Changes changes;
    // The collector is declared before the subscription and so outlives it; the callback holds a
    // reference to it.
    Subscription watch = connection.Watch("LED", Into(changes));
    // The change must wait for the first values, or Blink could already be part of them and no
    // second item would come.
    ASSERT_TRUE(changes.WaitFor(1)) << "the first values";
    EXPECT_EQ(changes.Items()[0].feature, "LED");
    EXPECT_EQ(ValuesOf(changes.Items()[0].attributes), ModelValues(sim, "LED"));
    sim.Set("LED", "Run", "Blink");
    ASSERT_TRUE(changes.WaitFor(2));
    EXPECT_EQ(ValueOf(changes.Items()[1].attributes, "Run"), "Blink");
    EXPECT_EQ(changes.Items()[1].id, changes.Items()[0].id);
    EXPECT_EQ(Registrations(sim), 1);

    watch.Cancel();
    EXPECT_FALSE(watch);
    // Read without waiting: the registration must be gone by the time Cancel() returns.
    EXPECT_EQ(Registrations(sim), 0);
    EXPECT_EQ(sim.Records("UnregisterFeature").size(), 1u);
    {
        // The same collector goes on counting, so the first values of this watch are item three
        // after the two above.
        Subscription second = connection.Watch("LED", Into(changes));
        ASSERT_TRUE(changes.WaitFor(3));
    }
    EXPECT_EQ(Registrations(sim), 0) << "a subscription that goes unregisters";
}

TEST_F(Client, OnLostTellsTheCodeOfTheFailedPollAndTheConnectionCloses) {
    const Connection connection = plc.Connect(kPlcPath);
    // Before the check starts polling: a poll that came first would be held for a whole long poll.
    sim.Control({{"command", "fault"}, {"fault", "http500@GetChangedFeature"}});
    CCollected<std::error_code> lost;
    // The subscription needs a name: a temporary would end with this statement and take the
    // callback with it.
    const Subscription check = connection.OnLost([&lost](std::error_code code) { lost.Add(code); });
    ASSERT_TRUE(lost.WaitFor(1));
    EXPECT_EQ(lost.Items()[0], EFP_PARSER_ERROR);
    // The poller tells the checks first and closes the connection right after, so the notice can
    // come a moment before the close.
    std::error_code readCode;
    // Gives false while the read still succeeds, and true once it throws, keeping the code for the
    // check below.
    const auto refused = [&] {
        try {
            connection.Get("LED");
            return false;
        } catch (const Error& e) {
            readCode = e.code();
            return true;
        }
    };
    ASSERT_TRUE(WaitUntil(refused, std::chrono::seconds(5)))
        << "a lost connection has no features left";
    // The same code as for a feature the controller never offered, not that of a failed read.
    EXPECT_EQ(readCode, EFP_FEATURE_INVALID);
}

// One failing call. It is given the Plc as well as the connection because some rows fail while
// connecting.
struct CFailureRow {
    const char* name;
    const char* fault;  // switched on before the call, "" for none
    std::function<void(const Plc&, const Connection&)> call;
    EFP_ERROR expected;
};

TEST_F(Client, ResultCodesAreErrorsOfTheirCode) {
    // Connected before any fault is on, and shared by the rows: a failure that closed it would
    // turn the later reads of LED into EFP_FEATURE_INVALID.
    const Connection connection = plc.Connect(kPlcPath);
    const CFailureRow rows[] = {
        {"a feature the controller did not offer", "",
         [](const Plc&, const Connection& c) { c.Get("NoSuchFeature"); }, EFP_FEATURE_INVALID},
        {"an unreadable feature", "", [](const Plc&, const Connection& c) { c.Get("PLCInstance"); },
         EFP_GET_FEATURE_FAILED},
        {"a read-only feature written", "",
         [](const Plc&, const Connection& c) {
             // Run may well hold On, so it is the writing that fails and not the value.
             c.Set("LED", {{"Run", "On"}});
         },
         EFP_SET_FEATURE_FAILED},
        {"a value that is not allowed", "",
         [](const Plc&, const Connection& c) {
             c.Set("KeySwitch", {{"Value", "FLY"}});
         },
         EFP_PARAM_INVALID},
        {"a feature that cannot be watched", "",
         [](const Plc&, const Connection& c) { c.Watch("Personality", [](const Change&) {}); },
         EFP_REGISTER_FEATURE_FAILED},
        {"the controller refuses the read", "refuse@GetFeature",
         [](const Plc&, const Connection& c) { c.Get("LED"); }, EFP_GET_FEATURE_FAILED},
        {"the controller refuses the write", "refuse@SetFeature",
         [](const Plc&, const Connection& c) {
             c.Set("KeySwitch", {{"Value", "RUN"}});
         },
         EFP_SET_FEATURE_FAILED},
        {"an answer that is no message", "garbage@GetFeature",
         [](const Plc&, const Connection& c) { c.Get("LED"); }, EFP_PARSER_ERROR},
        {"the controller refuses the connect", "refuse@Connect",
         [](const Plc& p, const Connection&) { p.Connect(kPlcPath); }, EFP_CONNECT_FAILED},
        {"a name that no controller has", "",
         [](const Plc& p, const Connection&) { p.Connect("PLC_9"); }, EFP_PARAM_INVALID},
    };
    for (const CFailureRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the fault of the row before, which would otherwise decide this row's result too.
        sim.Control({{"command", "clear-faults"}});
        if (*row.fault != '\0')
            sim.Control({{"command", "fault"}, {"fault", row.fault}});
        try {
            row.call(plc, connection);
            // Records the failure without ending the test, so the remaining rows still run.
            ADD_FAILURE() << "no Error";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), row.expected) << e.what();
            EXPECT_EQ(e.Name(), EfpErrorName(EfpCode(row.expected)));
            EXPECT_NE(std::string(e.what()).find(EfpErrorText(EfpCode(row.expected))),
                      std::string::npos)
                << e.what();
        }
    }
}

TEST_F(Client, NoControllerOnTheLocalHostIsAConnectionFailure) {
    // The store still names the port, but nothing answers there now. With the simulator running,
    // an unknown name gives EFP_PARAM_INVALID instead.
    sim.Stop();
    try {
        plc.Connect("PLC_1");
        ADD_FAILURE() << "no Error";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), EFP_CONNECTION_FAILURE) << e.what();
    }
}

// Without the fixture's object, which would keep the module from unloading at the end.
TEST(ClientRegistry, RegisteredModuleIsFoundThroughTheStore) {
    const CControllerProcess sim{{}, true};
    ASSERT_TRUE(sim.Running()) << sim.Error();
    const CTempStore store{ClientSettings(sim.Port())};
    CModuleLibrary module;
    ASSERT_TRUE(module.Loaded()) << module.Error();
    // Must come before Plc::Registered(), which fails with CO_E_CLASSSTRING when nothing is
    // registered.
    ASSERT_EQ(module.Register(), S_OK);
    const Plc registered = Plc::Registered();
    EXPECT_EQ(registered.Browse().size(), 2u);
    EXPECT_EQ(ValueOf(registered.Connect("PLC_1").Get("KeySwitch"), "Value"), "RUN");
}

// The runtime's own file: a library that loads but exports no DllGetClassObject.
std::string RuntimePath() {
    // dladdr names the loaded file that holds an address, here that of a function of the runtime.
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&SysAllocString), &info);
    return FullPath(info.dli_fname);
}

TEST(ClientModule, ModulesThatCannotServeAreErrorsOfTheComLayer) {
    // A store without a registration, which the last row depends on.
    const CTempStore empty;
    const struct {
        const char* name;
        std::function<Plc()> open;
        HRESULT expected;
        std::string operation;  // the start of it
    } rows[] = {
        {"no such file", [] { return Plc::FromModule("/nowhere/libnone.so"); }, CO_E_DLLNOTFOUND,
         "cannot load the module: /nowhere/libnone.so"},
        {"not a Sorvik module", [] { return Plc::FromModule(RuntimePath()); }, CO_E_ERRORINDLL,
         RuntimePath() + " is no Sorvik module"},
        {"nothing registered", [] { return Plc::Registered(); }, CO_E_CLASSSTRING,
         "the module is not registered"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            row.open();
            ADD_FAILURE() << "no Error";
        } catch (const Error& e) {
            // Equality of error codes covers the category too, so a result code with the same
            // number would not pass.
            EXPECT_EQ(e.code(), std::error_code(row.expected, HresultCategory())) << e.what();
            // rfind from position 0 can match only at the start, so 0 means that the text begins
            // with the prefix.
            EXPECT_EQ(e.Name().rfind("HRESULT 0x", 0), 0u) << e.Name();
            EXPECT_EQ(std::string(e.Operation()).rfind(row.operation, 0), 0u) << e.Operation();
        }
    }
}

TEST(ClientErrors, TheCategoryTellsTheComponentsTextForEachCode) {
    for (int code = 0; code < kEfpCodeCount; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(ResultCategory().message(code), EfpErrorText(code));
        const Error error(std::error_code(code, ResultCategory()), "Op");
        EXPECT_EQ(error.Name(), EfpErrorName(code));
    }
    EXPECT_EQ(make_error_code(EFP_CONNECTION_FAILURE), std::error_code(7, ResultCategory()));
    // An error_code is false only for the value 0, so EFP_SUCCESS has to be 0.
    EXPECT_FALSE(std::error_code(EFP_SUCCESS)) << "success is no error";
    // The codes run from 0 to kEfpCodeCount - 1, which makes the count itself the first unknown
    // one.
    EXPECT_EQ(ResultCategory().message(kEfpCodeCount),
              "unknown result code " + std::to_string(kEfpCodeCount));
    EXPECT_EQ(Error(std::error_code(99, ResultCategory()), "Op").Name(), "result code 99");
    // what() joins the operation and the text of the code with a colon; Operation() gives the
    // first part alone.
    EXPECT_STREQ(Error(EFP_CONNECTION_FAILURE, "Get LED").what(),
                 "Get LED: the HTTP exchange with the controller failed");
    EXPECT_STREQ(Error(EFP_CONNECTION_FAILURE, "Get LED").Operation(), "Get LED");
}

}  // namespace
}  // namespace sorvik::test
