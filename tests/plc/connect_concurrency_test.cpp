#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "connection/simulator_session.h"

using namespace sorvik::core;

namespace {

using sorvik::test::ConnectionRef;
using sorvik::test::CSimulatorSession;

constexpr int kRounds = 8;

// One caller's rounds: connect, read, write, let go. Returns the number of steps that failed.
int Rounds(CSimulatorSession& session, const char16_t* value) {
    int failures = 0;
    for (int round = 0; round < kRounds; ++round) {
        CStringHolder path(u"127.0.0.1\\PLC_1\\Tavix");
        IFeature* created = nullptr;
        VARIANT names;
        VARIANT attributes;
        VariantInit(&names);
        VariantInit(&attributes);
        LONG result = -1;
        session.plc->Connect(path.Get(), &created, &names, &attributes, &result);
        VariantClear(&names);
        VariantClear(&attributes);
        auto connection = ConnectionRef::Adopt(created);
        if (result != 0 || created == nullptr) {
            ++failures;
            continue;
        }
        CStringHolder led(u"LED");
        connection->GetFeature(led.Get(), &names, &attributes, &result);
        failures += result != 0;
        VariantClear(&names);
        VariantClear(&attributes);

        CSafeArrayStringData writeNames;
        CSafeArrayStringData writeValues;
        writeNames.Redim(1);
        writeValues.Redim(1);
        writeNames.SetAt(0, u"Value");
        writeValues.SetAt(0, value);
        CStringHolder autoStart(u"AutoStart");
        connection->SetFeature(autoStart.Get(), writeNames.Get(), writeValues.Get(), &result);
        failures += result != 0;
    }
    return failures;
}

TEST(ConnectConcurrency, TwoCallersShareOnePlcObject) {
    CSimulatorSession session;
    ASSERT_TRUE(session.sim.Running()) << session.sim.Error();
    std::atomic<int> failures{0};
    std::thread other([&] { failures += Rounds(session, u"On"); });
    failures += Rounds(session, u"Off");
    other.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(session.Count("Connect"), 2u * kRounds);
    EXPECT_EQ(session.Count("GetFeature"), 2u * kRounds);
    EXPECT_EQ(session.Count("SetFeature"), 2u * kRounds);
    EXPECT_EQ(session.Count("Disconnect"), 2u * kRounds) << "one per released connection";
    EXPECT_TRUE(session.sim.Status()["connections"].empty());
}

}  // namespace
