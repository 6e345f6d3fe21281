#pragma once
// What the window asks of an X11 window manager: the actions it may offer
// the user, and the frame it will put around the window. Off X11 (Wayland,
// the offscreen platform of the tests) these do nothing.

#include <QMargins>
#include <optional>

class QWidget;

namespace tk::wm {

// Asks the window manager to offer only minimise and close for `window`:
// no move, no resize, no maximise. Call once its native window exists and
// before it is shown; Qt itself always offers move and resize.
void offer_minimise_and_close_only(QWidget* window);

// The frame the window manager will put around `window`, in device pixels,
// asked before the window is mapped; no value when no window manager answers
// within `timeout_ms` (or none runs).
std::optional<QMargins> frame_extents(QWidget* window, int timeout_ms);

}  // namespace tk::wm
