#include "toolkit/window_manager.h"

#include <unistd.h>
#include <xcb/xcb.h>
#include <QByteArray>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "toolkit/units.h"

namespace tk {

void choose_platform() {
    auto get = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v ? v : nullptr;
    };
    if (const auto platform = wm::platform_for(get("QT_QPA_PLATFORM"), get("WAYLAND_DISPLAY"),
                                               get("XDG_SESSION_TYPE"), get("DISPLAY"))) {
        // Read by QGuiApplication; -platform on the command line still wins.
        ::setenv("QT_QPA_PLATFORM", platform->c_str(), 1);
    }
}

namespace wm {

std::optional<std::string> platform_for(const char* qt_qpa_platform, const char* wayland_display,
                                        const char* xdg_session_type, const char* display) {
    auto set = [](const char* v) { return v != nullptr && *v != '\0'; };
    const bool wayland_session =
        set(wayland_display) || (set(xdg_session_type) &&
                                 std::string_view(xdg_session_type) == std::string_view("wayland"));
    if (set(qt_qpa_platform) || !wayland_session || !set(display)) {
        return std::nullopt;
    }
    // A list: should the X server not answer after all (an XWayland started
    // on demand that fails), Qt goes on to Wayland rather than ending.
    return "xcb;wayland";
}

QRect centred_client(const QRect& area, QSize client, const QMargins& frame) {
    const int outer_w = client.width() + frame.left() + frame.right();
    const int outer_h = client.height() + frame.top() + frame.bottom();
    // Halves rounded down, as a screen's centre is. A window larger than
    // the area keeps its title bar and left edge in it, where the user can
    // reach its boxes.
    auto start = [](int from, int room, int outer) {
        return outer > room ? from : from + (room - outer) / 2;
    };
    return QRect(QPoint(start(area.x(), area.width(), outer_w) + frame.left(),
                        start(area.y(), area.height(), outer_h) + frame.top()),
                 client);
}

double fitting_scale(QSize area, double wanted, QSize client_twips, const QMargins& frame) {
    // The window's size in device-independent pixels, as the form makes it.
    const double w = std::lround(to_px(client_twips.width()));
    const double h = std::lround(to_px(client_twips.height()));
    auto fits = [&](double scale) {
        return std::ceil(w * scale) + frame.left() + frame.right() <= area.width() &&
               std::ceil(h * scale) + frame.top() + frame.bottom() <= area.height();
    };
    if (fits(wanted)) {
        return wanted;
    }
    for (double scale = std::ceil(wanted) - 1; scale >= 1; --scale) {
        if (fits(scale)) {
            return scale;
        }
    }
    return std::min(wanted, 1.0);
}

double scale_factor_for(const char* factor_now, double scale, double fitted) {
    // Read as Qt reads it: anything but a positive number is no factor.
    bool ok = false;
    double factor = factor_now ? QByteArray(factor_now).toDouble(&ok) : 1.0;
    if (factor_now && (!ok || factor <= 0)) {
        factor = 1.0;
    }
    return factor * fitted / scale;
}

void restart_at_scale(double scale, double fitted, QSize area) {
    // Set for the program started again, so that it never starts itself
    // once more should its scale still come out too large.
    static constexpr char kRestarted[] = "KALMO_FITTED_SCALE";
    if (std::getenv(kRestarted) != nullptr) {
        return;
    }
    std::fprintf(stderr,
                 "kalmo: at scale %g the window is larger than the screen's work area of %d x %d "
                 "pixels; it is drawn at scale %g\n",
                 scale, area.width(), area.height(), fitted);
    // Qt reads its scale once, when the application starts: the program
    // starts again in place, with the arguments the system gave it, before
    // its window is ever shown (nothing is open yet but the display).
    std::vector<char> cmdline;
    if (std::FILE* f = std::fopen("/proc/self/cmdline", "rb")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
            cmdline.insert(cmdline.end(), buf, buf + n);
        }
        std::fclose(f);
    }
    std::vector<char*> argv;
    for (std::size_t i = 0; i < cmdline.size(); i += std::strlen(&cmdline[i]) + 1) {
        argv.push_back(&cmdline[i]);
    }
    if (argv.empty()) {
        return;
    }
    argv.push_back(nullptr);
    const QByteArray factor =
        QByteArray::number(scale_factor_for(std::getenv("QT_SCALE_FACTOR"), scale, fitted), 'g', 6);
    ::setenv("QT_SCALE_FACTOR", factor.constData(), 1);
    ::setenv(kRestarted, "1", 1);
    std::fflush(nullptr);
    ::execv("/proc/self/exe", argv.data());
    std::fprintf(stderr, "kalmo: could not start again at scale %g (%s); the window stays at %g\n",
                 fitted, std::strerror(errno), scale);
}

namespace {

xcb_connection_t* connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
    Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()),
            nullptr),
        &std::free);
    return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

xcb_window_t root_of(xcb_connection_t* c, xcb_window_t w) {
    Reply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr),
                                    &std::free);
    return r ? r->root : xcb_window_t{XCB_WINDOW_NONE};
}

// The 32-bit values of a window property; empty when it is not set.
std::vector<std::uint32_t> property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name) {
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, XCB_ATOM_ANY, 0, 4096), nullptr),
        &std::free);
    std::vector<std::uint32_t> out;
    if (r && r->format == 32) {
        const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
        out.assign(v, v + xcb_get_property_value_length(r.get()) / 4);
    }
    return out;
}

bool supported_by_wm(xcb_connection_t* c, xcb_window_t root, xcb_atom_t what) {
    const auto supported = property(c, root, atom(c, "_NET_SUPPORTED"));
    return std::find(supported.begin(), supported.end(), what) != supported.end();
}

// The Motif hints every X11 window manager reads (there is no other standard
// way for a client to withhold move and resize).
constexpr std::uint32_t kHintsFunctions = 1u << 0;
constexpr std::uint32_t kHintsDecorations = 1u << 1;
constexpr std::uint32_t kFuncMinimise = 1u << 3;
constexpr std::uint32_t kFuncClose = 1u << 5;
constexpr std::uint32_t kDecorBorder = 1u << 1;
constexpr std::uint32_t kDecorTitle = 1u << 3;
constexpr std::uint32_t kDecorMenu = 1u << 4;
constexpr std::uint32_t kDecorMinimise = 1u << 5;

}  // namespace

void offer_minimise_and_close_only(QWidget* window) {
    xcb_connection_t* c = connection();
    if (!c) {
        return;
    }
    const auto w = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t hints = atom(c, "_MOTIF_WM_HINTS");
    // flags, functions, decorations, input mode, status
    const std::uint32_t value[5] = {kHintsFunctions | kHintsDecorations, kFuncMinimise | kFuncClose,
                                    kDecorBorder | kDecorTitle | kDecorMenu | kDecorMinimise, 0, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, hints, hints, 32, 5, value);
    xcb_flush(c);
}

std::optional<QMargins> frame_extents(QWidget* window, int timeout_ms) {
    xcb_connection_t* c = connection();
    if (!c) {
        return std::nullopt;
    }
    const auto w = static_cast<xcb_window_t>(window->winId());
    const xcb_window_t root = root_of(c, w);
    const xcb_atom_t request = atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = atom(c, "_NET_FRAME_EXTENTS");
    if (root == XCB_WINDOW_NONE || !supported_by_wm(c, root, request)) {
        return std::nullopt;
    }
    xcb_client_message_event_t ask{};
    ask.response_type = XCB_CLIENT_MESSAGE;
    ask.format = 32;
    ask.window = w;
    ask.type = request;
    xcb_send_event(c, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&ask));
    xcb_flush(c);
    // Polled rather than waited for as an event, so Qt's event queue is left
    // alone; a window manager answers within a few milliseconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto v = property(c, w, extents);
        if (v.size() == 4) {
            // left, right, top, bottom
            return QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]),
                            static_cast<int>(v[3]));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

namespace {

// The frame the window manager has put around `w` (device pixels), as it
// says in _NET_FRAME_EXTENTS; none said, none there.
QMargins frame_now(xcb_connection_t* c, xcb_window_t w, xcb_atom_t extents) {
    const auto v = property(c, w, extents);
    if (v.size() != 4) {
        return {};
    }
    // left, right, top, bottom
    return QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]),
                    static_cast<int>(v[3]));
}

// The name the running window manager gives itself (_NET_SUPPORTING_WM_CHECK);
// empty when none says.
std::string manager_name(xcb_connection_t* c) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) {
        return {};
    }
    const auto check = property(c, screen->root, atom(c, "_NET_SUPPORTING_WM_CHECK"));
    if (check.empty()) {
        return {};
    }
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(
            c, xcb_get_property(c, 0, check[0], atom(c, "_NET_WM_NAME"), XCB_ATOM_ANY, 0, 256),
            nullptr),
        &std::free);
    if (!r || r->format != 8) {
        return {};
    }
    return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(r.get())));
}

bool mouse_button_held(xcb_connection_t* c, xcb_window_t w) {
    Reply<xcb_query_pointer_reply_t> r(xcb_query_pointer_reply(c, xcb_query_pointer(c, w), nullptr),
                                       &std::free);
    constexpr std::uint16_t buttons = XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3 |
                                      XCB_BUTTON_MASK_4 | XCB_BUTTON_MASK_5;
    return r && (r->mask & buttons) != 0;
}

// A move by the user or another program comes as a burst of changes; the
// window goes back once they have stopped for this long.
constexpr int kSettleMs = 150;
// After giving up, the quiet spell before the keeper tries again.
constexpr int kRestMs = 3000;

}  // namespace

Keeper::Keeper(QWidget* window, QSize size) : QObject(window), window_(window), size_(size) {
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&settle_, &QTimer::timeout, this, [this] { look(); });
    // Once the events of the change are in, before anything is painted at
    // the size the state gave: a fullscreen window that stood for the
    // settling time flashed the screen grey. Anything else the change
    // brought is left to the settling look.
    state_.setSingleShot(true);
    state_.setInterval(0);
    leaving_.setSingleShot(true);
    leaving_.setInterval(kSettleMs);
    connect(&state_, &QTimer::timeout, this, [this] {
        if (leaving_.isActive() ||
            window_->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
            look();
        } else {
            settle_.start();
        }
    });
    rest_.setSingleShot(true);
    rest_.setInterval(kRestMs);
    connect(&rest_, &QTimer::timeout, this, [this] {
        resting_ = false;
        tries_ = 0;
    });
    window_->installEventFilter(this);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // A panel that comes or goes moves the centre of the work area.
        connect(screen, &QScreen::availableGeometryChanged, this, [this] { changed(false); });
    }
    if (xcb_connection_t* c = connection()) {
        on_x11_ = true;
        frame_extents_atom_ = atom(c, "_NET_FRAME_EXTENTS");
        wm_state_atom_ = atom(c, "_NET_WM_STATE");
        // Weston's X11 manager places a window where it stood when it was
        // mapped, and lets no program move it after: the X11 position of a
        // window there is not where it is on the screen.
        placed_by_compositor_ = manager_name(c) == "Weston WM";
        qGuiApp->installNativeEventFilter(this);
    }
}

Keeper::~Keeper() {
    if (on_x11_ && qGuiApp) {
        qGuiApp->removeNativeEventFilter(this);
    }
}

bool Keeper::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    // Qt turns moves, sizes and states into events of the widget, but not a
    // frame the window manager puts on (or changes) after the window is
    // mapped, as kwin does: it says so only in a property.
    if (type != "xcb_generic_event_t") {
        return false;
    }
    const auto* e = static_cast<const xcb_generic_event_t*>(message);
    if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
        const auto* p = static_cast<const xcb_property_notify_event_t*>(message);
        if (p->window == static_cast<xcb_window_t>(window_->winId()) &&
            (p->atom == frame_extents_atom_ || p->atom == wm_state_atom_)) {
            changed(p->atom == wm_state_atom_);
        }
    }
    return false;
}

bool Keeper::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        switch (event->type()) {
            case QEvent::WindowStateChange:
                changed(true);
                break;
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
                changed(false);
                break;
            default:
                break;
        }
    }
    return false;
}

void Keeper::changed(bool state) {
    if (resting_) {
        rest_.start();
        return;
    }
    // Leaving a state, a manager may leave the window where the state had
    // it (openbox, in a corner): that is put right at once too. Not on
    // Wayland, where the window must first take the size the compositor
    // configured for the state (weston ends a client whose maximised
    // window has another size), and which the settling time gives it.
    if (on_x11_ && (state || leaving_.isActive())) {
        state_.start();
    } else {
        settle_.start();
    }
}

void Keeper::look() {
    if (!window_->isVisible()) {
        return;
    }
    const Qt::WindowStates states = window_->windowState();
    if (states & Qt::WindowMinimized) {
        // Minimised is the user's right; the window is put back when it comes back.
        return;
    }
    // What would put the window back; nothing when it is in place.
    std::function<void()> put_back;
    if (states & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
        // The manager gives back the size and place the window had before;
        // where that is not the centre, the next look sees to it.
        put_back = [this, states] {
            leaving_.start();
            window_->setWindowState(states & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
        };
    } else if (on_x11_ && !placed_by_compositor_) {
        xcb_connection_t* c = connection();
        const auto w = static_cast<xcb_window_t>(window_->winId());
        if (mouse_button_held(c, w)) {
            // Still being dragged: wait for the drop, or the window would
            // jump back under the pointer.
            settle_.start();
            return;
        }
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->availableGeometry() : window_->geometry();
        const qreal dpr = window_->devicePixelRatioF();
        const QMargins f = frame_now(c, w, static_cast<xcb_atom_t>(frame_extents_atom_));
        auto dip = [dpr](int px) { return static_cast<int>(std::lround(px / dpr)); };
        const QMargins frame(dip(f.left()), dip(f.top()), dip(f.right()), dip(f.bottom()));
        const QRect target = centred_client(area, size_, frame);
        const QRect now = window_->geometry();
        // A frame of an odd number of device pixels cannot be centred to the
        // pixel at scale 2: one pixel off is in place.
        if (now.size() != size_ || std::abs(now.x() - target.x()) > 1 ||
            std::abs(now.y() - target.y()) > 1) {
            put_back = [this, target] { window_->setGeometry(target); };
        }
    } else if (window_->size() != size_) {
        // Wayland, or weston's X11 manager: the compositor places the
        // window, the window keeps its size.
        put_back = [this] { window_->resize(size_); };
    }
    if (!put_back) {
        tries_ = 0;
        return;
    }
    if (tries_ >= kTries) {
        std::fprintf(stderr,
                     "kalmo: the window manager keeps moving, resizing or maximising the window; "
                     "after %d tries it is left where the window manager put it\n",
                     kTries);
        resting_ = true;
        rest_.start();
        return;
    }
    ++tries_;
    put_back();
}

}  // namespace wm
}  // namespace tk
