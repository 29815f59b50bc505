// Browse with the discovery token against sorvik-controller answerers on loopback: the datagram
// goes to 127.0.0.1, never to a group.
#include <gtest/gtest.h>

#include <sorvik/efp_error.h>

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
using StringList = std::vector<OleString>;

// With this entry among the names, Browse discovers controllers by datagram and does not ask the
// hosts listed beside it.
const OleString kToken = Ole("*#D4_uPgP@*");

// A test starts its answerers first, then calls Ready, then Browse. Ready copies answerPort and
// the first answerer's port into the settings and starts the relay thread that reads answerers, so
// changes to these, or to datagramBound, must come before it.
class BrowseDiscovery : public ::testing::Test {
  protected:
    // A simulator that answers the datagram by announcing name; Port_New is the first one's.
    CControllerProcess& Answerer(const std::string& name, std::vector<std::string> args = {}) {
        // Port 0 lets the simulator choose a free discovery port, which the relay later asks for
        // with DiscoveryPort(). The answer port is the one Browse gets through the settings, so
        // both sides meet there.
        args.insert(args.end(),
                    {"--discovery", "--discovery-listen", "127.0.0.1", "--discovery-port", "0",
                     "--answer-port", std::to_string(answerPort), "--announce", name});
        // Holding the processes by pointer keeps the returned references valid when the vector
        // grows; the first test still uses first after adding second.
        answerers.push_back(std::make_unique<CControllerProcess>(std::move(args), true));
        EXPECT_TRUE(answerers.back()->Running()) << answerers.back()->Error();
        return *answerers.back();
    }

    // The store, the PLC object, and the catcher handing the datagram to every answerer.
    void Ready() {
        // Without an answerer the settings still need a port, so a free one is used.
        const uint16_t port = answerers.empty() ? FreeTcpPort() : answerers[0]->Port();
        store = std::make_unique<CTempStore>(LoopbackSettings(port, catcher.Port(), answerPort));
        plc = std::make_unique<CIPlc>(sorvik::test::TestApp());
        // Browse blocks its caller while it waits for answers, so the datagram has to be caught
        // and passed on from another thread. If none comes within datagramBound, the thread ends
        // without forwarding.
        relay = std::thread([this] {
            if (!catcher.Wait(datagram, datagramBound))
                return;
            for (const auto& answerer : answerers)
                catcher.Forward(datagram, {answerer->DiscoveryPort()});
        });
    }

    LONG Browse(CVariant& names, CVariant& states) {
        LONG result = -1;
        EXPECT_EQ(plc->Browse(&names.value, &states.value, &result), S_OK);
        // Joining here lets the test read datagram without a race. A second Browse in the same
        // test finds the thread already joined and skips this.
        if (relay.joinable())
            relay.join();
        return result;
    }

    static std::vector<nlohmann::json> Records(const CControllerProcess& answerer,
                                               const std::string& kind) {
        std::vector<nlohmann::json> records;
        for (const nlohmann::json& record : answerer.Records()) {
            if (record.value("kind", "") == kind)
                records.push_back(record);
        }
        return records;
    }

    // A test that stops at a failed ASSERT may not have reached the join in Browse, and destroying
    // a joinable std::thread ends the process.
    void TearDown() override {
        if (relay.joinable())
            relay.join();
    }

    // Declared first, so it is constructed before the ports, the processes and the PLC object and
    // destroyed after them.
    CDiscoveryLock lock;
    uint16_t answerPort = FreeTcpPort();
    CDatagramCatcher catcher;
    std::string datagram;
    std::chrono::milliseconds datagramBound{15000};
    std::thread relay;
    std::vector<std::unique_ptr<CControllerProcess>> answerers;
    std::unique_ptr<CTempStore> store;
    std::unique_ptr<CIPlc> plc;
};

TEST_F(BrowseDiscovery, BrowsesTheControllersThatAnswerInOrderOfArrival) {
    CControllerProcess& first = Answerer("alpha");
    // The delay fixes the order of arrival, so alpha's entries can be expected first.
    CControllerProcess& second = Answerer("beta:4444", {"--discovery-delay-ms", "500"});
    Ready();
    CVariant names, states;
    // Names around the token play no part.
    SetTexts(names.value, {Ole("LOCALHOST"), kToken, Ole("127.0.0.1")});
    EXPECT_EQ(Browse(names, states), EfpCode(EFP_SUCCESS));

    const std::string port = std::to_string(first.Port());
    // alpha announced no port, so its URL gets Port_New, the first simulator's port; beta's URL
    // keeps the 4444 it announced.
    const OleString alpha = Ole("http://alpha:" + port + "//goform/Request\\");
    const OleString beta = Ole("http://beta:4444//goform/Request\\");
    EXPECT_EQ(Strings(names.value),
              (StringList{alpha + Ole("PLC_1\\Tavix"), alpha + Ole("Slot\\TavixSlot"),
                          beta + Ole("PLC_1\\Tavix"), beta + Ole("Slot\\TavixSlot")}));
    EXPECT_EQ(Strings(states.value),
              (StringList{Ole("RUN"), Ole("STOP"), Ole("RUN"), Ole("STOP")}));
    const std::vector<CHostEntry> table = plc->GetHostTable();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].address, Ole("127.0.0.1"));
    EXPECT_EQ(table[0].name, Ole("alpha"));
    EXPECT_EQ(table[1].address, Ole("127.0.0.1"));
    // The table holds the bare host name: the port announced in beta:4444 is cut off.
    EXPECT_EQ(table[1].name, Ole("beta"));
    OleString address;
    // The lookup ignores case: the controller announced itself in lower case.
    EXPECT_TRUE(plc->LookUpHost(OLESTR("ALPHA"), address));
    EXPECT_EQ(address, Ole("127.0.0.1"));
    EXPECT_FALSE(plc->LookUpHost(OLESTR("gamma"), address));

    // Both went to the address they answered from, at Port_New, so both reached the first.
    const std::vector<nlohmann::json> requests = Records(first, "http");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["headers"].value("Referer", ""), "http://127.0.0.1:" + port);
    EXPECT_EQ(requests[1]["headers"].value("Referer", ""), "http://127.0.0.1:4444");
    const std::vector<nlohmann::json> datagrams = Records(second, "discovery");
    ASSERT_EQ(datagrams.size(), 1u);
    // These 14 bytes are the word Browse in UTF-16, low byte first, with its terminating null: 42
    // 00 is B, 72 00 is r.
    EXPECT_EQ(datagrams[0]["body"], "420072006f007700730065000000");

    // A call refused for its arguments leaves the table alone; a named browse empties it.
    LONG result = -1;
    // The missing states list is reported through result, while the call itself still returns
    // S_OK.
    EXPECT_EQ(plc->Browse(&names.value, nullptr, &result), S_OK);
    EXPECT_EQ(result, EfpCode(EFP_PARAM_INVALID));
    EXPECT_EQ(plc->GetHostTable().size(), 2u);
    SetTexts(names.value, {Ole("LOCALHOST")});
    EXPECT_EQ(Browse(names, states), EfpCode(EFP_SUCCESS));
    EXPECT_TRUE(plc->GetHostTable().empty());
}

TEST_F(BrowseDiscovery, GivesTheCallersListsBackWhenNobodyAnswers) {
    CControllerProcess& silent = Answerer("alpha", {"--discovery-silent"});
    Ready();
    CVariant names, states;
    const StringList given = {Ole("LOCALHOST"), kToken, Ole("127.0.0.1")};
    SetTexts(names.value, given);
    SetTexts(states.value, {Ole("s0")});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Browse(names, states), EfpCode(EFP_SUCCESS));
    const CDiscoveryWaits waits = sorvik::test::ShortTimings().discovery;
    // Only a lower bound is checked, as a busy machine may take longer. The clock starts before
    // Browse, so the measured time cannot fall short of the waits.
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(waits.firstWait + waits.idleLimit));
    EXPECT_EQ(Strings(names.value), given);
    EXPECT_EQ(Strings(states.value), StringList{Ole("s0")});
    EXPECT_TRUE(plc->GetHostTable().empty());
    EXPECT_EQ(Records(silent, "discovery").size(), 1u);
    EXPECT_TRUE(Records(silent, "http").empty());
}

// Failures leave both lists empty, whatever the caller passed.
TEST_F(BrowseDiscovery, FailsWhenAControllerClosesWithoutItsName) {
    Answerer("alpha", {"--discovery-close-empty"});
    Ready();
    CVariant names, states;
    SetTexts(names.value, {kToken});
    // The old state is there to be cleared: unlike the silence in the test above, which counts as
    // success, a broken answer wipes both lists.
    SetTexts(states.value, {Ole("s0")});
    EXPECT_EQ(Browse(names, states), EfpCode(EFP_MULTICAST_FAILED));
    EXPECT_EQ(names.value.vt, VT_EMPTY);
    EXPECT_EQ(states.value.vt, VT_EMPTY);
    EXPECT_TRUE(plc->GetHostTable().empty());
}

TEST_F(BrowseDiscovery, FailsWhenTheAnswerPortIsTaken) {
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port and address stay zero, so the kernel picks a free port on every interface. The
    // listening socket holds it until the end of the test, and Browse cannot open it for answers.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    answerPort = BoundPort(holder);
    // No datagram is expected, and Browse in the fixture joins the relay, so the default bound
    // would cost this test 15 seconds.
    datagramBound = std::chrono::milliseconds(1000);
    Ready();
    CVariant names, states;
    SetTexts(names.value, {kToken});
    EXPECT_EQ(Browse(names, states), EfpCode(EFP_MULTICAST_FAILED));
    EXPECT_EQ(names.value.vt, VT_EMPTY);
    EXPECT_EQ(states.value.vt, VT_EMPTY);
    // Nothing was sent: the answer port has to be open before the datagram goes out, or answers
    // could arrive with nobody listening.
    EXPECT_TRUE(datagram.empty());
    ::close(holder);
}

}  // namespace
