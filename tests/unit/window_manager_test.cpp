// Where the window goes, at what scale, and which platform it runs on: pure
// functions of what the desktop says.

#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "toolkit/window_manager.h"

namespace {

TEST(CentredClient, PutsTheOuterFrameInTheMiddleOfTheArea) {
    struct Case {
        const char* what;
        QRect area;
        QSize client;
        QMargins frame;  // left, top, right, bottom
        QRect expected;  // the client area
    };
    const QSize kalmo(766, 506);
    const Case cases[] = {
        {"no window manager", {0, 0, 1280, 800}, kalmo, {}, {257, 147, 766, 506}},
        // kwin's title bar only: the client area sits half the bar lower.
        {"title bar only", {0, 0, 1280, 800}, kalmo, {0, 41, 0, 0}, {257, 167, 766, 506}},
        {"frame all round", {0, 0, 1920, 1200}, kalmo, {1, 20, 1, 1}, {577, 356, 766, 506}},
        // icewm's taskbar below, a panel above: the work area's own centre.
        {"taskbar below", {0, 0, 1280, 774}, kalmo, {2, 21, 2, 0}, {257, 144, 766, 506}},
        {"panel above", {0, 32, 1280, 768}, kalmo, {0, 41, 0, 0}, {257, 183, 766, 506}},
        {"second screen", {1920, 0, 1280, 800}, kalmo, {}, {2177, 147, 766, 506}},
        // An odd leftover: the frame goes half a pixel left.
        {"odd leftover", {0, 0, 1279, 800}, kalmo, {0, 41, 0, 0}, {256, 167, 766, 506}},
        // Too large (scale 2 on a small screen): the title bar stays on it.
        {"larger than the area",
         {0, 24, 1280, 776},
         {1532, 1012},
         {0, 41, 0, 0},
         {0, 65, 1532, 1012}},
        {"wider only", {0, 0, 700, 800}, kalmo, {}, {0, 147, 766, 506}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect got = tk::wm::centred_client(c.area, c.client, c.frame);
        EXPECT_EQ(got, c.expected)
            << got.x() << "," << got.y() << " " << got.width() << "x" << got.height();
    }
}

TEST(PlatformFor, PicksX11InAWaylandSessionThatHasItUnlessTheUserChose) {
    struct Case {
        const char* what;
        const char* qt_qpa_platform;
        const char* wayland_display;
        const char* session_type;
        const char* display;
        std::optional<std::string> expected;
    };
    const std::optional<std::string> x11 = "xcb;wayland";
    const Case cases[] = {
        {"GNOME or Plasma on Wayland", nullptr, "wayland-0", "wayland", ":0", x11},
        {"a compositor without a session type", nullptr, "wayland-0", nullptr, ":1", x11},
        {"a session type without the socket name", nullptr, nullptr, "wayland", ":0", x11},
        {"an empty choice is no choice", "", "wayland-0", "wayland", ":0", x11},
        {"the user chose Wayland", "wayland", "wayland-0", "wayland", ":0", std::nullopt},
        {"the user chose X11", "xcb", "wayland-0", "wayland", ":0", std::nullopt},
        {"no XWayland", nullptr, "wayland-0", "wayland", nullptr, std::nullopt},
        {"an empty DISPLAY", nullptr, "wayland-0", "wayland", "", std::nullopt},
        {"an X11 session", nullptr, nullptr, "x11", ":0", std::nullopt},
        {"a console", nullptr, nullptr, "tty", nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(
            tk::wm::platform_for(c.qt_qpa_platform, c.wayland_display, c.session_type, c.display),
            c.expected);
    }
}

TEST(FittingScale, TheWantedScaleWhereItFitsElseTheLargestWholeOneThatDoes) {
    struct Case {
        const char* what;
        QSize area;  // device pixels
        double wanted;
        QMargins frame;  // device pixels: left, top, right, bottom
        double expected;
    };
    const QSize kalmo(11484, 7596);  // twips: 766 x 506 pixels at scale 1
    const Case cases[] = {
        {"scale 1 on a small laptop", {1280, 800}, 1.0, {5, 29, 5, 5}, 1.0},
        {"scale 2 on 1280 x 800: too large by far", {1280, 800}, 2.0, {5, 29, 5, 5}, 1.0},
        {"scale 2 on a 4K screen", {3840, 2160}, 2.0, {10, 58, 10, 10}, 2.0},
        {"scale 3 where only 2 fits", {2560, 1440}, 3.0, {5, 29, 5, 5}, 2.0},
        // A fractional scale is kept where it fits; where it does not, the
        // next whole one below it, so that the curves' lines stay whole.
        {"scale 1.5 on 1920 x 1080", {1920, 1080}, 1.5, {5, 29, 5, 5}, 1.5},
        {"scale 1.5 on a netbook", {1024, 600}, 1.5, {5, 29, 5, 5}, 1.0},
        {"scale 2.5 where 2 fits", {1920, 1200}, 2.5, {5, 29, 5, 5}, 2.0},
        // The frame counts, to the pixel.
        {"exactly the work area", {1532 + 10, 1012 + 34}, 2.0, {5, 29, 5, 5}, 2.0},
        {"a pixel short in height", {1532 + 10, 1012 + 33}, 2.0, {5, 29, 5, 5}, 1.0},
        {"a pixel short in width", {1532 + 9, 1012 + 34}, 2.0, {5, 29, 5, 5}, 1.0},
        {"no frame told", {1532, 1012}, 2.0, {}, 2.0},
        // Nothing smaller keeps whole pixels: the window stays at 1 (and
        // keeps its title bar on the screen, see centred_client).
        {"not even scale 1 fits", {800, 480}, 2.0, {5, 29, 5, 5}, 1.0},
        {"a scale below 1 is the user's", {640, 400}, 0.75, {5, 29, 5, 5}, 0.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tk::wm::fitting_scale(c.area, c.wanted, kalmo, c.frame), c.expected);
    }
}

TEST(ScaleFactorFor, TheFactorThatTurnsTheScaleNowIntoTheFittedOne) {
    struct Case {
        const char* factor_now;
        double scale;
        double fitted;
        double expected;
    };
    const Case cases[] = {
        {"2", 2.0, 1.0, 1.0},
        // The screen gives 2 of the 3 (a high-resolution screen): 3 / 2.
        {"1.5", 3.0, 2.0, 1.0},
        {nullptr, 2.0, 1.0, 0.5},  // scale 2 from the screen alone
        {"", 2.0, 1.0, 0.5},       // an empty variable is no factor
        {"junk", 2.0, 1.0, 0.5},   // nor is one Qt cannot read
        {"-1", 2.0, 1.0, 0.5},
        {"2.5", 2.5, 2.0, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor_now ? c.factor_now : "(not set)");
        EXPECT_DOUBLE_EQ(tk::wm::scale_factor_for(c.factor_now, c.scale, c.fitted), c.expected);
    }
}

}  // namespace
