// Where the main window goes on screens of the sizes schools have, with and without a remembered size.
#include "ui/window_placement.h"

#include <gtest/gtest.h>

using namespace tavelo;

TEST(WindowPlacementTest, TheWindowAndItsFrameFitTheFreeAreaAndKeepTheirMinimum)
{
    const QSize minimum(800, 540);
    const QMargins frame(4, 32, 4, 4);
    struct Case
    {
        const char* what;
        QRect available;
        QSize wanted;
        QRect expected;
    };
    const Case cases[] = {
        // The first-start size is taller than a 1366×768 screen: it is cut to the room left by the frame.
        {"first start, 1366x768", {0, 0, 1366, 768}, {1240, 780}, {63, 32, 1240, 732}},
        {"first start, 1280x720 with a panel", {0, 0, 1280, 690}, {1240, 780}, {20, 32, 1240, 654}},
        // A size remembered on a big monitor, opened on the laptop.
        {"remembered 1900x1100", {0, 0, 1366, 768}, {1900, 1100}, {4, 32, 1358, 732}},
        // Room to spare: centred, unchanged.
        {"full HD", {0, 0, 1920, 1080}, {1240, 780}, {340, 164, 1240, 780}},
        // A second screen to the right, its panel on top.
        {"second screen", {1920, 40, 1366, 728}, {1240, 780}, {1983, 72, 1240, 692}},
        // Too small for the minimum: the minimum wins, the title bar stays on the screen.
        {"tiny screen", {0, 0, 640, 480}, {1240, 780}, {4, 32, 800, 540}},
    };
    for (const Case& c : cases) {
        const QRect placed = fit_window(c.available, c.wanted, minimum, frame);
        EXPECT_EQ(placed, c.expected) << c.what;
        if (c.available.width() >= minimum.width() + 8) {
            EXPECT_TRUE(c.available.contains(placed.marginsAdded(frame))) << c.what;
        }
    }
}
