/*
 * Tests locks that are named after an object's address plus a suffix, first the text of the name
 * and then the locking itself. Most concurrency tests start a contender with OnOtherThread and
 * read its future: a timeout after the short wait means it is blocked, and ready within the long
 * bound means it got through. A future from std::async joins its thread when destroyed, so a guard
 * has to be released before the future of a thread waiting on it goes away. The last test checks
 * that names leave the table once their locks are gone.
 */
#include <gtest/gtest.h>

#include "notification/data_lock.h"
#include "notification/method_sync.h"
#include "platform/hex_address.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

using namespace sorvik::core;

namespace {

using namespace std::chrono_literals;

// Long enough for a thread that should wait to have run past its lock if it did not.
constexpr auto kLetOtherRun = 100ms;
// Generous bound for a thread that should get through.
constexpr auto kMustFinish = 30s;

const OLECHAR kDelNotify[] = OLESTR("DELNOTIFY");

// Each code unit is converted to one char, so the result is right only for ASCII, which covers hex
// digits and the lock names used here.
std::string Narrow(const OleString& text) {
    return std::string(text.begin(), text.end());
}

// The result is only formatted as a number, never dereferenced, so any value will do.
const void* Address(std::uintptr_t value) {
    return reinterpret_cast<const void*>(value);
}

TEST(HexAddress, LowerCaseWholePointerNoPadding) {
    struct CRow {
        std::uintptr_t address;
        const char* text;
    };
    // Zero must still give one digit. 0x02A4F3C0 has seven significant digits, so padding to eight
    // would show as a leading zero.
    const CRow rows[] = {
        {0x0, "0"},
        {0x7, "7"},
        {0x10, "10"},
        {0x02A4F3C0, "2a4f3c0"},
        // A user-space address of 64-bit Linux and Windows; a 32-bit build keeps its low half.
        {static_cast<std::uintptr_t>(0x7f3a2c0010a0ull),
         sizeof(void*) == 8 ? "7f3a2c0010a0" : "2c0010a0"},
        {UINTPTR_MAX, sizeof(void*) == 8 ? "ffffffffffffffff" : "ffffffff"},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(Narrow(HexAddress(Address(row.address))), row.text);
    }
}

TEST(HexAddress, AppendsAfterWhatIsThere) {
    OleString text = OLESTR("host-");
    AppendHexAddress(text, Address(0xabc));
    EXPECT_EQ(Narrow(text), "host-abc");
}

TEST(MethodSync, NamesFollowTheObjectAddress) {
    int object = 0;
    const CMethodSync guard(&object, kDelNotify);
    // The suffix follows the digits with no separator: an object at 0x2a4f3c0 gives
    // "2a4f3c0DELNOTIFY".
    EXPECT_EQ(Narrow(guard.GetName()), Narrow(HexAddress(&object)) + "DELNOTIFY");

    // A data lock takes its own address, not that of an object passed in.
    const CDataLock lock;
    EXPECT_EQ(Narrow(lock.GetName()), Narrow(HexAddress(&lock)) + "PLCDATA");
}

// Runs body on another thread; the future is ready once body has returned.
std::future<void> OnOtherThread(std::function<void()> body) {
    // The async policy forces a separate thread. A deferred body would run on the caller's thread,
    // where a lock already held there could be entered again, and wait_for would report deferred.
    return std::async(std::launch::async, std::move(body));
}

TEST(MethodSyncConcurrency, SameObjectWaitsForTheFirstGuard) {
    int connection = 0;
    std::atomic<bool> secondInside{false};
    // Declared outside the block so that it outlives the first guard; its destructor waits for a
    // thread that can finish only after that guard is released.
    std::future<void> second;
    {
        const CMethodSync first(&connection, kDelNotify);
        second = OnOtherThread([&] {
            const CMethodSync guard(&connection, kDelNotify);
            secondInside = true;
        });
        EXPECT_EQ(second.wait_for(kLetOtherRun), std::future_status::timeout);
        EXPECT_FALSE(secondInside);
    }
    ASSERT_EQ(second.wait_for(kMustFinish), std::future_status::ready);
    EXPECT_TRUE(secondInside);
}

TEST(MethodSyncConcurrency, DifferentObjectsOrNamesNeverWait) {
    int connection = 0;
    int other = 0;
    // Held through both waits. Each contender differs from it in just one part of the name, the
    // address or the suffix.
    const CMethodSync held(&connection, kDelNotify);
    auto otherObject = OnOtherThread([&] { const CMethodSync guard(&other, kDelNotify); });
    auto otherName = OnOtherThread([&] { const CMethodSync guard(&connection, OLESTR("OTHER")); });
    EXPECT_EQ(otherObject.wait_for(kMustFinish), std::future_status::ready);
    EXPECT_EQ(otherName.wait_for(kMustFinish), std::future_status::ready);
}

TEST(MethodSyncConcurrency, ReentryOnOneThreadThenFreeForOthers) {
    int connection = 0;
    auto nested = OnOtherThread([&] {
        // All three guards share one name, and they unwind in reverse order, so the name becomes
        // free only when outer is released.
        const CMethodSync outer(&connection, kDelNotify);
        // A sink called under the guard that calls back into the same object.
        const CMethodSync inner(&connection, kDelNotify);
        const CMethodSync innermost(&connection, kDelNotify);
    });
    ASSERT_EQ(nested.wait_for(kMustFinish), std::future_status::ready);
    // A different thread has to ask, because the one that nested the guards could get in even if a
    // level were left over.
    auto later = OnOtherThread([&] { const CMethodSync guard(&connection, kDelNotify); });
    EXPECT_EQ(later.wait_for(kMustFinish), std::future_status::ready);
}

TEST(MethodSyncConcurrency, DataLockTakenTwiceIsFreeOnlyAfterTheSecondRelease) {
    CDataLock lock;
    std::atomic<bool> waiterInside{false};
    lock.Lock();
    lock.Lock();
    auto waiter = OnOtherThread([&] {
        const CDataLockHold hold(lock);
        waiterInside = true;
    });
    EXPECT_EQ(waiter.wait_for(kLetOtherRun), std::future_status::timeout);
    // One of two levels is given back, so the waiter must time out a second time.
    lock.Unlock();
    EXPECT_EQ(waiter.wait_for(kLetOtherRun), std::future_status::timeout);
    EXPECT_FALSE(waiterInside);
    lock.Unlock();
    ASSERT_EQ(waiter.wait_for(kMustFinish), std::future_status::ready);
    EXPECT_TRUE(waiterInside);
}

TEST(MethodSyncConcurrency, GuardsKeepOneHolderAtATime) {
    int connection = 0;
    constexpr int kRounds = 2000;
    int unguardedCount = 0;  // a data race, and a wrong total, if the guard lets two in
    auto work = [&] {
        for (int i = 0; i < kRounds; ++i) {
            const CMethodSync guard(&connection, kDelNotify);
            ++unguardedCount;
        }
    };
    auto a = OnOtherThread(work);
    auto b = OnOtherThread(work);
    ASSERT_EQ(a.wait_for(kMustFinish), std::future_status::ready);
    ASSERT_EQ(b.wait_for(kMustFinish), std::future_status::ready);
    // Two threads of 2000 rounds make 4000. Both futures were seen ready, so this plain read comes
    // after every increment.
    EXPECT_EQ(unguardedCount, 2 * kRounds);
}

TEST(MethodSyncConcurrency, NameTableHoldsOnlyNamesInUse) {
    // Counts are compared with this starting value, so names already open elsewhere in the process
    // do not matter.
    const size_t before = CNamedMutex::OpenNameCount();
    {
        int connection = 0;
        const CMethodSync outer(&connection, kDelNotify);
        const CMethodSync inner(&connection, kDelNotify);
        const CDataLock lock;
        // The two guards share one entry and the data lock adds its own, which makes two and not
        // three.
        EXPECT_EQ(CNamedMutex::OpenNameCount(), before + 2);
    }
    EXPECT_EQ(CNamedMutex::OpenNameCount(), before);

    // Many short-lived objects on two threads, as connections come and go.
    auto churn = [] {
        for (int i = 0; i < 1000; ++i) {
            // Declared before the guard so that it is freed after it; a freed address can come
            // back in a later round or on the other thread and give the same name again.
            auto object = std::make_unique<int>(i);
            const CMethodSync guard(object.get(), kDelNotify);
            CDataLock lock;
            const CDataLockHold hold(lock);
        }
    };
    auto a = OnOtherThread(churn);
    auto b = OnOtherThread(churn);
    ASSERT_EQ(a.wait_for(kMustFinish), std::future_status::ready);
    ASSERT_EQ(b.wait_for(kMustFinish), std::future_status::ready);
    EXPECT_EQ(CNamedMutex::OpenNameCount(), before);
}

}  // namespace
