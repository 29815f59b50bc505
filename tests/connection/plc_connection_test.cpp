/*
 * Checks a CPLCConnection against a running simulator: what it sends when it ends, and how it
 * answers as a COM object. Connect hands the test one reference, and dropping the last one closes
 * the connection, so the tests release it and then count the requests the simulator recorded.
 * Where the returned count matters the reference is released by hand; elsewhere a ConnectionRef
 * adopts it. An object that was never initialised, or whose connection was lost, must go without a
 * message.
 */
#include <gtest/gtest.h>
#include <sorvik/efp_error.h>

#include "messaging/module_lock.h"
#include "simulator_session.h"
#include "support/test_app.h"

using namespace sorvik::core;

namespace {

using sorvik::test::ClientIdOf;
using sorvik::test::ConnectionRef;
using sorvik::test::CSimulatorSession;
using sorvik::test::Implementation;
using sorvik::test::Read;

class ConnectionLifecycle : public ::testing::Test {
  protected:
    // A fatal failure here makes the test body be skipped, so no test runs against a simulator
    // that did not start.
    void SetUp() override { ASSERT_TRUE(session.sim.Running()) << session.sim.Error(); }

    CSimulatorSession session;
};

TEST_F(ConnectionLifecycle, ReleaseSendsExactlyOneDisconnect) {
    IFeature* connection = session.Connect();
    ASSERT_NE(connection, nullptr);
    // Read now, because the Release below destroys the object and the expected message needs its
    // id.
    const std::string clientId = ClientIdOf(Implementation(connection));
    EXPECT_EQ(session.Count(), 1u) << "Connect alone sends nothing more";

    const nlohmann::json open = session.sim.Status().value("connections", nlohmann::json());
    ASSERT_EQ(open.size(), 1u);
    const std::string connectionId = open[0].value("id", "");

    // The Disconnect is on record as soon as Release returns, so it is sent within the call and no
    // wait is needed.
    EXPECT_EQ(connection->Release(), 0u);
    EXPECT_EQ(session.Bodies("Disconnect"),
              std::vector<std::string>{"<Message><Header><ClientID>" + clientId +
                                       "</ClientID><ConnectionID>" + connectionId +
                                       "</ConnectionID><Result></Result><Method>Disconnect"
                                       "</Method></Header><Body></Body></Message>"});
    EXPECT_EQ(session.Count("UnregisterFeature"), 0u);
    EXPECT_EQ(session.sim.Status().value("connections", nlohmann::json::array()).size(), 0u);
}

// CreateInstance returns the object with a count of zero. The AddRef makes it 1, and the Release
// brings it back to 0, which destroys the object and gives up its hold on the module.
TEST_F(ConnectionLifecycle, ReleaseOfAnUninitialisedConnectionSendsNothing) {
    const LONG before = CModuleLock::GetCount();
    CPLCConnection* created = nullptr;
    ASSERT_EQ(CPLCConnection::CreateInstance(sorvik::test::TestApp(), &created), S_OK);
    EXPECT_EQ(CModuleLock::GetCount(), before + 1) << "a live object holds the module";
    EXPECT_EQ(created->AddRef(), 1u);
    EXPECT_EQ(created->Release(), 0u);
    EXPECT_EQ(CModuleLock::GetCount(), before);
    EXPECT_EQ(session.Count(), 0u);
}

TEST_F(ConnectionLifecycle, AfterTheConnectionIsLostNothingIsSentAndNoFeatureIsLeft) {
    auto connection = ConnectionRef::Adopt(session.Connect());
    ASSERT_NE(connection.Get(), nullptr);
    EXPECT_EQ(Read(connection.Get(), u"LED"), 0);
    // Called directly in place of a real failure. It drops the features, so the second Read fails
    // on the client side: GetFeature stays at one request, the one from the first Read.
    Implementation(connection.Get())->OnConnectionLost(Result(EFP_CONNECTION_FAILURE));
    EXPECT_EQ(Read(connection.Get(), u"LED"), EfpCode(EFP_FEATURE_INVALID));
    connection.Reset();
    EXPECT_EQ(session.Count("Disconnect"), 0u);
    EXPECT_EQ(session.Count("GetFeature"), 1u);
}

// The client ids and lock names must differ between two live connections. The two Disconnect
// bodies must differ as well, so each release closes its own connection.
TEST_F(ConnectionLifecycle, TwoConnectionsHaveTheirOwnIdentityAndLock) {
    auto first = ConnectionRef::Adopt(session.Connect());
    auto second = ConnectionRef::Adopt(session.Connect());
    ASSERT_NE(first.Get(), nullptr);
    ASSERT_NE(second.Get(), nullptr);
    EXPECT_NE(ClientIdOf(Implementation(first.Get())), ClientIdOf(Implementation(second.Get())));
    EXPECT_NE(Implementation(first.Get())->GetDataLock().GetName(),
              Implementation(second.Get())->GetDataLock().GetName());
    first.Reset();
    second.Reset();
    const std::vector<std::string> disconnects = session.Bodies("Disconnect");
    ASSERT_EQ(disconnects.size(), 2u);
    EXPECT_NE(disconnects[0], disconnects[1]);
}

// The first three interfaces share one address, while ISupportErrorInfo sits at another within the
// same object. Each successful query adds a reference, which the loop gives back.
TEST_F(ConnectionLifecycle, QueryInterfaceAnswersItsTableOnly) {
    auto connection = ConnectionRef::Adopt(session.Connect());
    ASSERT_NE(connection.Get(), nullptr);
    const struct {
        const char* name;
        const IID& iid;
        bool isFeature;
    } rows[] = {{"IUnknown", IID_IUnknown, true},
                {"IDispatch", IID_IDispatch, true},
                {"IFeature", IID_IFeature, true},
                {"ISupportErrorInfo", IID_ISupportErrorInfo, false}};
    for (const auto& row : rows) {
        void* pointer = nullptr;
        ASSERT_EQ(connection->QueryInterface(row.iid, &pointer), S_OK) << row.name;
        EXPECT_EQ(pointer == static_cast<void*>(connection.Get()), row.isFeature) << row.name;
        static_cast<IUnknown*>(pointer)->Release();
    }
    // Starts out non-null, so the null afterwards can only have been written by the failed query.
    void* pointer = &pointer;
    EXPECT_EQ(connection->QueryInterface(IID_IPLC, &pointer), E_NOINTERFACE);
    EXPECT_EQ(pointer, nullptr) << "nulled first";

    void* errorInfo = nullptr;
    connection->QueryInterface(IID_ISupportErrorInfo, &errorInfo);
    auto* support = static_cast<ISupportErrorInfo*>(errorInfo);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IFeature), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    // Releasing through this interface reports the caller's remaining reference, so both
    // interfaces work on one count.
    EXPECT_EQ(support->Release(), 1u) << "only the caller's reference is left";
}

// Without the module nobody described IFeature: late binding fails as an unregistered library.
TEST_F(ConnectionLifecycle, WithoutTheModuleLateBindingFindsNoLibrary) {
    auto connection = ConnectionRef::Adopt(session.Connect());
    ASSERT_NE(connection.Get(), nullptr);
    // Any value but 1 would do; it shows that the call writes the count. One type info is
    // announced even though loading it fails below.
    UINT count = 7;
    EXPECT_EQ(connection->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo* info = nullptr;
    EXPECT_EQ(connection->GetTypeInfo(0, 0, &info), TYPE_E_LIBNOTREGISTERED);
    // The index is judged before the library is looked for: 0 gets as far as the missing library,
    // 1 is refused as out of range.
    EXPECT_EQ(connection->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
    DISPID id = 0;
    LPOLESTR name = nullptr;
    // The name is null, yet the answer is the library error, so the lookup fails before the name
    // matters.
    EXPECT_EQ(connection->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(
        connection->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
        TYPE_E_LIBNOTREGISTERED);
}

}  // namespace
