#pragma once
// What the window asks of the desktop and how it holds its place there: the
// platform it runs on, the actions an X11 window manager may offer the user,
// the frame that manager puts around the window, and a keeper that puts the
// window back where it belongs whenever anything has moved, resized,
// maximised or fullscreened it. Off X11 (Wayland, the offscreen platform of
// the tests) the X11 parts do nothing.

#include <QAbstractNativeEventFilter>
#include <QMargins>
#include <QObject>
#include <QRect>
#include <QTimer>
#include <optional>
#include <string>

class QWidget;

namespace tk {

// Call before QApplication exists. In a Wayland session where X11 is there
// too (XWayland, on every GNOME and Plasma desktop) the window runs on X11,
// where it can be centred and kept in place; Wayland stays the fallback.
// A platform the user chose (QT_QPA_PLATFORM, or -platform) still wins.
void choose_platform();

namespace wm {

// The platform list choose_platform() sets, from the environment it sees (a
// null pointer for a variable that is not set); no value: leave Qt's choice.
std::optional<std::string> platform_for(const char* qt_qpa_platform, const char* wayland_display,
                                        const char* xdg_session_type, const char* display);

// Where a window's client area of `client` size goes so that its outer frame,
// `frame` around it, is centred in `area` (the screen less its panels).
QRect centred_client(const QRect& area, QSize client, const QMargins& frame);

// The scale to draw a window at so that it fits `area`, the screen less its
// panels: `wanted` where the window, `client_twips` with `frame` around it,
// fits there at that scale; otherwise the largest whole scale below it that
// fits, since only at a whole scale does every one-pixel line of the chart's
// curves stay whole device pixels; and 1 (or `wanted`, when that is smaller)
// where not even that fits. `area` and `frame` in device pixels.
double fitting_scale(QSize area, double wanted, QSize client_twips, const QMargins& frame);

// The QT_SCALE_FACTOR that turns a window drawn at `scale` under the factor
// `factor_now` (the variable's value, null when it is not set) into one drawn
// at `fitted`.
double scale_factor_for(const char* factor_now, double scale, double fitted);

// Starts the program again in place, the same process with the same
// arguments, drawn at `fitted` instead of `scale`; says so in one line on
// standard error first. Returns only when it could not (or the program was
// already started so once), and the window goes on at the scale it has.
void restart_at_scale(double scale, double fitted, QSize area);

// Asks the window manager to offer only minimise and close for `window`:
// no move, no resize, no maximise. Call once its native window exists and
// before it is shown; Qt itself always offers move and resize.
void offer_minimise_and_close_only(QWidget* window);

// The frame the window manager will put around `window`, in device pixels,
// asked before the window is mapped; no value when no window manager answers
// within `timeout_ms` (or none runs, or it does not take such questions).
std::optional<QMargins> frame_extents(QWidget* window, int timeout_ms);

// Puts `window` back at its place, size and state whatever moved, resized,
// maximised or fullscreened it: on X11 its frame centred in the work area
// of the primary screen, at its fixed size, in no state; on Wayland, where the
// compositor alone places windows, at its size and in no state, and so
// under weston's X11 manager, which places X11 windows as the compositor
// does its own and moves none on request. On X11 a maximised or fullscreen
// window is put back at once, before it has stood so for a moment (on
// Wayland it first takes the size the compositor gave the state); a move is
// waited out (no mouse button held, no new change for a moment). It gives
// up after a few tries in a row that do not hold, so that a manager that
// fights back gets no flicker loop; it says so on standard error and tries
// again at the next change after a quiet spell.
class Keeper : public QObject, public QAbstractNativeEventFilter {
public:
    // `size` is the window's client size in device-independent pixels.
    Keeper(QWidget* window, QSize size);
    ~Keeper() override;

    // Tries in a row before giving up.
    static constexpr int kTries = 4;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // `state`: a maximised or fullscreen state may have come, which is put
    // right at once.
    void changed(bool state);
    void look();

    QWidget* window_;
    QSize size_;
    QTimer settle_;
    QTimer state_;
    QTimer leaving_;  // runs for a settling time after a state was put right
    QTimer rest_;
    int tries_ = 0;
    bool resting_ = false;
    bool on_x11_ = false;
    bool placed_by_compositor_ = false;
    unsigned frame_extents_atom_ = 0;
    unsigned wm_state_atom_ = 0;
};

}  // namespace wm
}  // namespace tk
