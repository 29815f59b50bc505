/*
 * Drives the feature list, the registration table, the check table and the dispatch functions
 * directly, with no connection and no controller. The fixture builds the three collections over
 * one data lock, and the tests fill them with fake sinks that count the references held on them.
 * Features and records looked up are kept in a CRecordRef while a test uses them. TearDown empties
 * the collections and wants both sink counts back at zero, so a record that leaks its sink fails
 * the test that leaked it.
 */
#include <gtest/gtest.h>
#include <sorvik/efp_error.h>

#include "connection/connection_check_table.h"
#include "connection/feature_dispatch.h"
#include "connection/feature_list.h"
#include "connection/notification_table.h"
#include "fake_sink.h"

using namespace sorvik::core;

namespace {

using sorvik::test::CFakeSink;
using sorvik::test::Strings;

constexpr EResult kSuccess = Result(EFP_SUCCESS);

// Reads the identifiers in table order. The type check also holds for an empty table, which must
// still answer with an array of no elements and not with VT_EMPTY.
std::vector<LONG> Ids(CRegistrationTable& table) {
    VARIANT ids;
    VariantInit(&ids);
    table.ListIds(&ids);
    EXPECT_EQ(ids.vt, VT_ARRAY | VT_I4);
    std::vector<LONG> list;
    CSafeArrayLongData view(ids);
    for (ULONG i = 0; i < view.GetCount(); ++i) {
        list.push_back(view.GetAt(i));
    }
    // Frees the array; the values were copied into the vector before.
    VariantClear(&ids);
    return list;
}

// A VT_I4 variant owns no memory, so callers need no VariantClear.
VARIANT LongVariant(LONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

// A connection's collections around one data lock, with the features "A", "B", "A" offered.
class FeatureTables : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const OLECHAR* name : {OLESTR("A"), OLESTR("B"), OLESTR("A")}) {
            ASSERT_EQ(features.Add(name), kSuccess);
        }
        first.Attach(SysAllocString(OLESTR("A")));
        second.Attach(SysAllocString(OLESTR("B")));
    }
    // Runs after the test body's locals are gone, CRecordRefs included, so what is left in the
    // tables is all that can still hold a sink. Clearing the notifications also detaches them from
    // their features, and that happens while the features are still listed.
    void TearDown() override {
        notifications.Clear();
        checks.Clear();
        features.Clear();
        EXPECT_EQ(sink.references, 0);
        EXPECT_EQ(other.references, 0);
    }

    // Registers with the number as a VT_I4 cookie. A null feature is accepted and takes an
    // identifier like any other; -1 comes back if Add fails without writing one.
    LONG Register(CFakeSink& who, CFeature* feature, LONG cookie = 0) {
        LONG id = -1;
        const VARIANT value = LongVariant(cookie);
        EXPECT_EQ(notifications.Add(&who, feature, &value, &id), kSuccess);
        return id;
    }

    // The lock comes first because the collections take it in their initialisers and must be
    // destroyed before it. The sinks come last and are destroyed first, so the tables have to be
    // cleared in TearDown, while the sinks still exist.
    CDataLock lock;
    CFeatureList features{lock};
    CNotificationTable notifications{lock};
    CConnectionCheckTable checks{lock};
    CStringHolder first;
    CStringHolder second;
    CFakeSink sink;
    CFakeSink other;
};

// The notification table hands out 1, 2 and 3; after 2 is removed the next is 4, not 2, which
// leaves 1, 3 and 4. Clear empties the table but not the counter, so 5 follows.
TEST_F(FeatureTables, IdentifiersRunPerTableAndAreNotReused) {
    CRecordRef<CFeature> a(features.FindByName(first.Get()));
    LONG check = -1;
    ASSERT_EQ(checks.Add(&sink, &check), kSuccess);
    EXPECT_EQ(check, 1);
    EXPECT_EQ(Register(sink, a.Get()), 1) << "the tables count apart";
    EXPECT_EQ(Register(other, a.Get()), 2);
    EXPECT_EQ(Register(sink, nullptr), 3);
    notifications.Remove(a.Get(), 2);
    EXPECT_EQ(Register(other, a.Get()), 4);
    EXPECT_EQ(Ids(notifications), (std::vector<LONG>{1, 3, 4}));

    notifications.Remove(a.Get(), 99);
    checks.Remove(99);
    EXPECT_EQ(notifications.GetCount(), 3) << "an unknown id leaves the table as it was";
    EXPECT_EQ(checks.GetCount(), 1);

    notifications.Clear();
    EXPECT_EQ(Ids(notifications), std::vector<LONG>{}) << "an empty table lists zero ids";
    EXPECT_EQ(Register(sink, a.Get()), 5) << "Clear keeps the last id";
}

// A registration matches on the pair of feature and sink, so each negative case changes just one
// half. The check table has no feature to compare and goes by the sink alone.
TEST_F(FeatureTables, ContainsMatchesTheVeryObjects) {
    CRecordRef<CFeature> a(features.FindByName(first.Get()));
    CRecordRef<CFeature> b(features.FindByName(second.Get()));
    Register(sink, a.Get());
    EXPECT_TRUE(notifications.Contains(a.Get(), &sink));
    EXPECT_FALSE(notifications.Contains(b.Get(), &sink)) << "same sink, other feature";
    EXPECT_FALSE(notifications.Contains(a.Get(), &other)) << "other sink, same feature";

    EXPECT_FALSE(checks.ContainsSink(&sink));
    LONG id = 0;
    ASSERT_EQ(checks.Add(&sink, &id), kSuccess);
    EXPECT_TRUE(checks.ContainsSink(&sink));
    EXPECT_FALSE(checks.ContainsSink(&other));
}

TEST_F(FeatureTables, FindByNameIsExactAndFirst) {
    CRecordRef<CFeature> found(features.FindByName(first.Get()));
    ASSERT_TRUE(found);
    CStringHolder lower(OLESTR("a"));
    EXPECT_EQ(features.FindByName(lower.Get()), nullptr) << "case matters";
    EXPECT_EQ(features.FindByName(nullptr), nullptr);
    EXPECT_EQ(features.GetCount(), 3u) << "duplicates are kept";

    // The first "A" carries the registration, so only one name is listed.
    Register(sink, found.Get());
    CSafeArrayStringData names;
    features.ListNotifiedFeatureNames(names);
    EXPECT_EQ(Strings(names.Get()), std::vector<OleString>{OLESTR("A")});
}

TEST_F(FeatureTables, ListNotifiedFeatureNamesWithoutRegistrationsIsEmpty) {
    CSafeArrayStringData names;
    // Two elements are set up beforehand, so VT_EMPTY shows that the call discards what the
    // caller's array held.
    names.Redim(2);
    features.ListNotifiedFeatureNames(names);
    EXPECT_EQ(names.Get().vt, VT_EMPTY) << "no zero-length array";
}

TEST_F(FeatureTables, ClearDetachesEveryRegistrationAndTheContext) {
    CRecordRef<CFeature> b(features.FindByName(second.Get()));
    Register(sink, b.Get());
    Register(other, b.Get());
    notifications.SetServerContext(OLESTR("ctx-1"));
    EXPECT_EQ(sink.references, 1) << "the record holds the sink";

    notifications.Clear();
    EXPECT_FALSE(b->HasNotifications());
    EXPECT_EQ(sink.references, 0);
    // Filled beforehand, so a null afterwards proves that the getter overwrites its argument even
    // when there is no context.
    CStringHolder context(OLESTR("stale"));
    notifications.GetServerContext(context);
    EXPECT_TRUE(context.IsNull());
}

// TakeAll moves the records out in one step, and the caller then owns a reference to each. Without
// the Release loop the sinks would still be held and TearDown would fail. Check records carry no
// feature and an empty cookie.
TEST_F(FeatureTables, TakeAllEmptiesTheChecksAndHandsTheReferencesOn) {
    LONG id = 0;
    ASSERT_EQ(checks.Add(&sink, &id), kSuccess);
    ASSERT_EQ(checks.Add(&other, &id), kSuccess);
    std::vector<CNotification*> taken = checks.TakeAll();
    EXPECT_EQ(checks.GetCount(), 0);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0]->GetSink(), &sink);
    EXPECT_EQ(taken[0]->GetFeature(), nullptr);
    EXPECT_EQ(taken[0]->GetCookie().vt, VT_EMPTY);
    for (CNotification* record : taken) {
        record->Release();
    }
}

TEST_F(FeatureTables, RecordKeepsItsOwnCopyOfTheCookie) {
    CStringHolder cookieText(OLESTR("mine"));
    VARIANT cookie;
    VariantInit(&cookie);
    cookie.vt = VT_BSTR;
    // The variant only borrows the holder's string, so it must not be cleared here: that would
    // free the string a second time.
    cookie.bstrVal = cookieText.Get();
    LONG id = 0;
    ASSERT_EQ(notifications.Add(&sink, nullptr, &cookie, &id), kSuccess);
    CRecordRef<CNotification> record(notifications.Find(id));
    ASSERT_TRUE(record);
    // A different pointer with the same text means the record made a deep copy, so the caller may
    // free its cookie after Add.
    EXPECT_NE(record->GetCookie().bstrVal, cookieText.Get());
    EXPECT_EQ(sorvik::test::Text(record->GetCookie().bstrVal), OLESTR("mine"));
    EXPECT_EQ(notifications.Find(id + 1), nullptr);
}

TEST_F(FeatureTables, NotifyFeatureCallsEveryRegistrationOldestFirst) {
    CRecordRef<CFeature> b(features.FindByName(second.Get()));
    const LONG firstId = Register(sink, b.Get(), 10);
    const LONG secondId = Register(other, b.Get(), 20);
    CSafeArrayStringData names;
    CSafeArrayStringData values;
    names.Redim(1);
    values.Redim(1);
    names.SetAt(0, OLESTR("Value"));
    values.SetAt(0, OLESTR("On"));

    // The first sink takes both registrations away during the dispatch: the second is still
    // called, and no record is used after it was freed.
    sink.onChange = [&](LONG) {
        notifications.Remove(b.Get(), firstId);
        notifications.Remove(b.Get(), secondId);
    };
    // Delivery is synchronous, so the sinks can be inspected without waiting. The sink with cookie
    // 10 is called first and removes both registrations, yet the one with cookie 20 still gets its
    // call: a removal does not cancel a dispatch under way.
    NotifyFeature(lock, b.Get(), names.Get(), values.Get());

    ASSERT_EQ(sink.changes.size(), 1u);
    ASSERT_EQ(other.changes.size(), 1u);
    EXPECT_EQ(sink.changes[0].feature, OLESTR("B"));
    EXPECT_EQ(sink.changes[0].cookie, 10);
    EXPECT_EQ(sink.changes[0].id, firstId);
    EXPECT_EQ(other.changes[0].cookie, 20);
    EXPECT_EQ(other.changes[0].names, std::vector<OleString>{OLESTR("Value")});
    EXPECT_EQ(other.changes[0].values, std::vector<OleString>{OLESTR("On")});
    EXPECT_FALSE(b->HasNotifications());
}

// Three inputs end without a call: a check record, which has a sink but no feature, a null record
// and a null feature.
TEST_F(FeatureTables, NotifyOneSkipsARecordWithoutFeatureOrSink) {
    LONG id = 0;
    ASSERT_EQ(checks.Add(&sink, &id), kSuccess);
    CRecordRef<CNotification> check(checks.Find(id));
    VARIANT empty;
    VariantInit(&empty);
    NotifyOne(check.Get(), empty, empty);
    NotifyOne(nullptr, empty, empty);
    NotifyFeature(lock, nullptr, empty, empty);
    EXPECT_TRUE(sink.changes.empty());
}

}  // namespace
