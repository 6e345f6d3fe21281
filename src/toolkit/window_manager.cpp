#include "toolkit/window_manager.h"

#include <xcb/xcb.h>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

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
    rest_.setSingleShot(true);
    rest_.setInterval(kRestMs);
    connect(&rest_, &QTimer::timeout, this, [this] {
        resting_ = false;
        tries_ = 0;
    });
    window_->installEventFilter(this);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // A panel that comes or goes moves the centre of the work area.
        connect(screen, &QScreen::availableGeometryChanged, this, [this] { changed(); });
    }
    if (xcb_connection_t* c = connection()) {
        on_x11_ = true;
        frame_extents_atom_ = atom(c, "_NET_FRAME_EXTENTS");
        wm_state_atom_ = atom(c, "_NET_WM_STATE");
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
            changed();
        }
    }
    return false;
}

bool Keeper::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::WindowStateChange:
            case QEvent::Show:
                changed();
                break;
            default:
                break;
        }
    }
    return false;
}

void Keeper::changed() {
    if (resting_) {
        rest_.start();
        return;
    }
    settle_.start();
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
            window_->setWindowState(states & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
        };
    } else if (on_x11_) {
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
        // Wayland: the compositor places the window, the window keeps its size.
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
