// The explorer's count of watched controllers per server against the connection cap.
#include <gtest/gtest.h>

#include "cap_watch.h"

namespace sorvik::explorer {
namespace {

std::string Path(int address, int controller) {
    return "127.0.0." + std::to_string(address) + "\\PLC_" + std::to_string(controller) + "\\Tavix";
}

TEST(ExplorerCapWatch, TheWatchPastTheCapIsToldOnceUntilTheServerIsWithinItAgain) {
    CCapWatch watch({2, 32512});  // four connections to a server
    enum EStep { kWatch, kUnwatch };
    const struct {
        const char* row;
        EStep step;
        std::string path;
        const char* feature;
        const char* says;  // nullptr: no warning
    } steps[] = {
        {"first", kWatch, Path(1, 1), "LED", nullptr},
        {"a second feature is no other controller", kWatch, Path(1, 1), "Fan", nullptr},
        {"second", kWatch, Path(1, 2), "LED", nullptr},
        {"third", kWatch, Path(1, 3), "LED", nullptr},
        {"another server", kWatch, Path(2, 1), "LED", nullptr},
        {"fourth", kWatch, Path(1, 4), "LED", nullptr},
        {"fifth is past the cap", kWatch, Path(1, 5), "LED",
         "127.0.0.1:32512: 5 watched controllers, but the component holds at most 4"},
        {"sixth: told already", kWatch, Path(1, 6), "LED", nullptr},
        {"one feature of two goes", kUnwatch, Path(1, 1), "Fan", nullptr},
        {"back to five", kUnwatch, Path(1, 6), "LED", nullptr},
        {"within the cap", kUnwatch, Path(1, 5), "LED", nullptr},
        {"past it again", kWatch, Path(1, 7), "LED", "5 watched controllers"},
    };
    for (const auto& step : steps) {
        std::optional<std::string> warning;
        if (step.step == kWatch)
            warning = watch.Watched(step.path, step.feature);
        else
            watch.Unwatched(step.path, step.feature);
        if (!step.says) {
            EXPECT_EQ(warning, std::nullopt) << step.row;
            continue;
        }
        ASSERT_TRUE(warning) << step.row;
        EXPECT_NE(warning->find(step.says), std::string::npos) << step.row << ": " << *warning;
        EXPECT_NE(warning->find("sorvik settings set ConnectionCount 3"), std::string::npos)
            << *warning;
    }
}

}  // namespace
}  // namespace sorvik::explorer
