// Where the window goes and which platform it runs on: pure functions of
// what the desktop says.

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

}  // namespace
