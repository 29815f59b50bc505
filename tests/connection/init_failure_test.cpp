// A connection that cannot take over the features of its Connect answer. The only way that
// fails is memory running out for a feature record, so this program's allocator can be told to
// refuse the next non-throwing allocation of the calling thread.
#include <gtest/gtest.h>
#include <sorvik/efp_error.h>

#include "controller/messages.h"
#include "messaging/result_print.h"
#include "simulator_session.h"
#include "support/replaced_new.h"
#include "support/test_app.h"

namespace {

thread_local int t_refusals = 0;

}  // namespace

bool TestRefusesAllocation(bool nothrowForm) {
    if (!nothrowForm || t_refusals == 0)
        return false;
    --t_refusals;
    return true;
}

namespace {

using sorvik::test::CSimulatorSession;

TEST(ConnectionInitFailure, TellsTheControllerAndThenSendsNothingOnRelease) {
    CSimulatorSession session;
    ASSERT_TRUE(session.sim.Running()) << session.sim.Error();
    const std::string connectionId = sorvik::test::ConnectTo(session.sim);
    ASSERT_FALSE(connectionId.empty());

    CPLCConnection* connection = nullptr;
    ASSERT_EQ(CPLCConnection::CreateInstance(sorvik::test::TestApp(), &connection), S_OK);
    connection->AddRef();
    CSafeArrayStringData names;
    names.Redim(2);
    names.SetAt(0, u"LED");
    names.SetAt(1, u"Error");
    CStringHolder address(u"http://127.0.0.1:80");
    CStringHolder host(u"127.0.0.1");
    CStringHolder page(u"/goform/Request");
    CStringHolder id{OleStringView(OleString(connectionId.begin(), connectionId.end()))};

    t_refusals = 1;
    EXPECT_EQ(connection->InitConnection(address.Get(), host.Get(), page.Get(), id.Get(), names),
              Result(EFP_NO_MEMORY));
    t_refusals = 0;
    const std::vector<std::string> disconnects = session.Bodies("Disconnect");
    ASSERT_EQ(disconnects.size(), 1u);
    EXPECT_NE(disconnects[0].find("<ConnectionID>" + connectionId + "</ConnectionID>"),
              std::string::npos)
        << disconnects[0];
    EXPECT_TRUE(session.sim.Status()["connections"].empty());

    EXPECT_EQ(connection->Release(), 0u);
    EXPECT_EQ(session.Count("Disconnect"), 1u) << "the release sends nothing";
}

}  // namespace
