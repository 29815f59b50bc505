// A session watch's feed: what the component delivers always reaches the host, a value read back
// only when it is news and nothing came from the component since the read was sent, and the
// component's echo of a value read back is not told twice.
#include <gtest/gtest.h>

#include <vector>

#include "watch_feed.h"

namespace sorvik::detail {
namespace {

class WatchFeed : public ::testing::Test {
  protected:
    void Component(Attributes attributes) { feed.FromComponent({"LED", 7, std::move(attributes)}); }
    void Read(Attributes attributes) { feed.FromRead(attributes, feed.Deliveries()); }

    std::vector<Change> told;
    CWatchFeed feed{[this](const Change& change) { told.push_back(change); }};
};

TEST_F(WatchFeed, AReadIsToldOnlyWhenItIsNewsAndItsEchoIsNot) {
    Component({{"Run", "Off"}, {"Stop", "Off"}});
    Read({{"Run", "Off"}, {"Stop", "Off"}});
    ASSERT_EQ(told.size(), 1u) << "nothing new";
    Read({{"Run", "Blink"}, {"Stop", "Off"}});
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1].feature, "LED") << "named as the component names it";
    EXPECT_EQ(told[1].id, 7);
    EXPECT_EQ(told[1].attributes, (Attributes{{"Run", "Blink"}, {"Stop", "Off"}}));
    Component({{"Run", "Blink"}, {"Stop", "Off"}});
    EXPECT_EQ(told.size(), 2u) << "the component's echo of the read";
    Component({{"Run", "Blink"}, {"Stop", "Off"}});
    EXPECT_EQ(told.size(), 3u) << "a repeat of the component's own is passed on";
}

TEST_F(WatchFeed, TheComponentsWordSinceTheReadWasSentStands) {
    Component({{"Run", "Off"}});
    const std::uint64_t seen = feed.Deliveries();
    Component({{"Run", "On"}});
    feed.FromRead({{"Run", "Off"}}, seen);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told.back().attributes, (Attributes{{"Run", "On"}}));
}

TEST_F(WatchFeed, NoReadIsToldBeforeTheFirstValues) {
    Read({{"Run", "Off"}});
    EXPECT_TRUE(told.empty());
}

TEST_F(WatchFeed, ANewRegistrationsFirstValuesAreAlwaysTold) {
    Component({{"Run", "Off"}});
    Read({{"Run", "On"}});
    feed.Registering();
    Component({{"Run", "On"}});
    EXPECT_EQ(told.size(), 3u);
}

TEST_F(WatchFeed, PartialChangesAddUp) {
    Component({{"Run", "Off"}, {"Stop", "Off"}});
    Component({{"Stop", "On"}});
    Read({{"Run", "Off"}, {"Stop", "On"}});
    EXPECT_EQ(told.size(), 2u);
    Read({{"Run", "Off"}, {"Stop", "On"}, {"Color", "Red"}});
    EXPECT_EQ(told.size(), 3u) << "an attribute not told before is news";
}

}  // namespace
}  // namespace sorvik::detail
