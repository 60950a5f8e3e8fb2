/*
 * Checks how the toolkit's root turns a design resolution and a match mode into a scale and a
 * logical size. One test restarts the engine for each screen size in a table, the other covers the
 * state before a design is set and the refusal of bad sizes. A root belongs to its engine's
 * toolkit, so a reference to it must be taken again after each restart.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "UikitTest.h"
#include "platform/uikit/Root.h"

namespace qor::test {
namespace {

using uikit::MatchMode;

TEST_F(UikitTest, RootScalesTheDesignResolutionToTheScreen) {
    struct Case {
        const char* what;
        int screenWidth, screenHeight;
        MatchMode match;
        double scale, logicalWidth, logicalHeight;
    };
    // The scale is the screen side picked by the match mode over the same side of the design, and
    // both logical sides are screen sides divided by it. Matched on width, the tablet gets 1536 /
    // 1080, about 1.422, so its 2048 becomes 1440 logical units.
    const Case cases[] = {
        {"tall phone, match width", 1080, 2340, MatchMode::Width, 1.0, 1080, 2340},
        {"4:3 tablet, match width", 1536, 2048, MatchMode::Width, 1536.0 / 1080, 1080, 1440},
        {"4:3 tablet, match height", 1536, 2048, MatchMode::Height, 2048.0 / 1920, 1440, 1920},
        {"landscape, match height", 1920, 1080, MatchMode::Height, 1080.0 / 1920,
         1920.0 * 1920 / 1080, 1920},
        {"square, match height", 1200, 1200, MatchMode::Height, 1200.0 / 1920, 1920, 1920},
        {"the design size itself", 1080, 1920, MatchMode::Width, 1.0, 1080, 1920},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RestartEngine(c.screenWidth, c.screenHeight);
        uikit::Root& root = tk().root();
        EXPECT_EQ(root.screenWidth(), c.screenWidth);
        EXPECT_EQ(root.screenHeight(), c.screenHeight);
        root.SetDesignResolution(1080, 1920, c.match);
        EXPECT_EQ(root.match(), c.match);
        EXPECT_DOUBLE_EQ(root.scale(), c.scale);
        EXPECT_NEAR(root.logicalWidth(), c.logicalWidth, 1e-9);
        EXPECT_NEAR(root.logicalHeight(), c.logicalHeight, 1e-9);
    }
}

TEST_F(UikitTest, RootIsUnscaledUntilADesignIsSetAndRefusesAnEmptyOne) {
    uikit::Root& root = tk().root();
    EXPECT_FALSE(root.hasDesign());
    EXPECT_EQ(root.scale(), 1.0);
    EXPECT_EQ(root.logicalWidth(), 1080);
    EXPECT_EQ(root.logicalHeight(), 1920);

    // On the 1080 by 1920 screen this gives 1920 / 960 = 2, which differs from the unscaled 1.
    root.SetDesignResolution(540, 960, MatchMode::Height);
    EXPECT_THROW(root.SetDesignResolution(0, 1920, MatchMode::Width), std::invalid_argument);
    EXPECT_THROW(root.SetDesignResolution(1080, -1, MatchMode::Height), std::invalid_argument);
    // A refused design leaves the one before in place.
    EXPECT_EQ(root.designWidth(), 540);
    EXPECT_EQ(root.designHeight(), 960);
    EXPECT_DOUBLE_EQ(root.scale(), 2.0);
}

}  // namespace
}  // namespace qor::test
