// Browse on one PLC object from two threads while a third reads the host table.
#include <gtest/gtest.h>

#include <sorvik/efp_error.h>

#include <atomic>
#include <memory>

#include "plc/plc.h"
#include "plc_test_support.h"
#include "support/controller_process.h"
#include "support/test_app.h"

using namespace sorvik::core;

namespace {

using namespace plc_test;
using sorvik::test::CControllerProcess;
using sorvik::test::CTempStore;

TEST(PlcConcurrency, BrowsesAndHostLookupsOnOneObject) {
    const CDiscoveryLock lock;
    const uint16_t answerPort = FreeTcpPort();
    CControllerProcess answerer({"--discovery", "--discovery-listen", "127.0.0.1",
                                 "--discovery-port", "0", "--answer-port",
                                 std::to_string(answerPort), "--announce", "alpha"});
    ASSERT_TRUE(answerer.Running()) << answerer.Error();
    const CTempStore store(LoopbackSettings(answerer.Port(), answerer.DiscoveryPort(), answerPort));
    CIPlc plc(sorvik::test::TestApp());
    std::atomic<bool> discovering{true};

    LONG discovered = -1;
    std::vector<OleString> discoveredPaths;
    std::thread discovery([&] {
        CVariant names, states;
        SetTexts(names.value, {Ole("*#D4_uPgP@*")});
        plc.Browse(&names.value, &states.value, &discovered);
        discoveredPaths = Strings(names.value);
        discovering = false;
    });
    int named = 0, namedFailures = 0;
    std::thread browsing([&] {
        for (int i = 0; i < 500 && discovering; ++i, ++named) {
            CVariant names, states;
            LONG result = -1;
            plc.Browse(&names.value, &states.value, &result);
            if (result != EfpCode(EFP_SUCCESS) || Strings(names.value).size() != 2)
                ++namedFailures;
        }
    });
    int torn = 0;
    std::thread reading([&] {
        for (int i = 0; i < 100000 && discovering; ++i) {
            OleString address;
            if (plc.LookUpHost(OLESTR("Alpha"), address) && address != Ole("127.0.0.1"))
                ++torn;
            for (const CHostEntry& entry : plc.GetHostTable()) {
                if (entry.name != Ole("alpha") || entry.address != Ole("127.0.0.1"))
                    ++torn;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    discovery.join();
    browsing.join();
    reading.join();

    EXPECT_EQ(discovered, EfpCode(EFP_SUCCESS));
    EXPECT_EQ(discoveredPaths.size(), 2u);
    EXPECT_GT(named, 0);
    EXPECT_EQ(namedFailures, 0);
    EXPECT_EQ(torn, 0);
}

}  // namespace
