#include "toolkit/form.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <cmath>

#include "toolkit/controls.h"
#include "toolkit/window_manager.h"

namespace tk {
namespace {

// Qt tells assistive technology that a plain widget window is a filler
// inside something else; a screen reader announces a window by its title
// only when it is a window. (Main windows and dialogs are so already.)
QAccessibleInterface* accessible_form(const QString&, QObject* object) {
    if (auto* form = qobject_cast<Form*>(object)) {
        return new QAccessibleWidget(form, QAccessible::Window);
    }
    return nullptr;
}

}  // namespace

Form::Form(EventLoop& loop, const QString& caption, int width_twips, int height_twips,
           const QString& fallback_family)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      loop_(loop),
      width_twips_(width_twips),
      height_twips_(height_twips),
      canvas_(width_twips, height_twips, palette().color(QPalette::Window)) {
    static const bool factory = [] {
        QAccessible::installFactory(accessible_form);
        return true;
    }();
    (void)factory;
    setWindowTitle(caption);
    if (!fallback_family.isEmpty()) {
        // Here, before any control exists: set later, the font would travel
        // to every control again, each measuring its text anew.
        QFont f = font();
        f.setFamilies({f.family(), fallback_family});
        setFont(f);
        canvas_.set_font(f);
    }
    const QSize size(static_cast<int>(std::lround(to_px(width_twips))),
                     static_cast<int>(std::lround(to_px(height_twips))));
    if (QGuiApplication::platformName() == QLatin1String("wayland")) {
        // A Wayland compositor may maximise any window (Qt's own title bar
        // draws a maximise box whatever the window's flags), and one that
        // checks, as weston does, ends a client whose maximised window keeps
        // another size. So the window may grow there; the keeper brings it
        // straight back to this size.
        resize(size);
        setMinimumSize(size);
    } else {
        setFixedSize(size);
    }
    // The canvas is the whole background; Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    canvas_.on_changed([this] {
        if (!redraw_pending_) {
            redraw_pending_ = true;
            update();
        }
    });
}

void Form::show_centred() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) {
        // Placed before its native window exists, so that the window is
        // made where it belongs. A manager that places a window where it
        // stood when it asked to be shown (weston's, for X11 programs)
        // takes this place, and answers any move asked before the mapping
        // with a place of its own.
        setGeometry(wm::centred_client(screen->availableGeometry(), size(), {}));
    }
    // The native window exists from here on, so the window manager can be
    // told what to offer and asked what frame it will draw, all before the
    // window first appears.
    wm::offer_minimise_and_close_only(this);
    if (screen) {
        // No window manager, or one that does not say before the window is
        // mapped (kwin): the client area stays centred, and the keeper
        // centres the frame once the manager has put it on.
        const auto px = wm::frame_extents(this, 1000);
        const qreal dpr = devicePixelRatioF();
        const QRect area = screen->availableGeometry();
        // A window larger than the screen would lose its buttons off its
        // edges, and some managers map it maximised: it is drawn smaller.
        const QSize area_px(static_cast<int>(std::lround(area.width() * dpr)),
                            static_cast<int>(std::lround(area.height() * dpr)));
        const double fitted = wm::fitting_scale(area_px, dpr, QSize(width_twips_, height_twips_),
                                                px.value_or(QMargins()));
        if (fitted < dpr) {
            wm::restart_at_scale(dpr, fitted, area_px);
        }
        if (px) {
            // Told in device pixels; the window is placed in device-independent ones.
            auto dip = [dpr](int v) { return static_cast<int>(std::lround(v / dpr)); };
            const QMargins frame(dip(px->left()), dip(px->top()), dip(px->right()),
                                 dip(px->bottom()));
            // Placed by its client area (static gravity), so the frame goes
            // around it where the frame is centred.
            const QRect target = wm::centred_client(area, size(), frame);
            if (target != geometry()) {
                setGeometry(target);
            }
        }
    }
    if (!keeper_) {
        keeper_ = new wm::Keeper(this, size());
    }
    show();
    if (make_icon_) {
        QTimer::singleShot(0, this,
                           [this, make = std::move(make_icon_)] { setWindowIcon(make()); });
        make_icon_ = nullptr;
    }
}

void Form::focus_at_start(const Control& c) {
    c.widget()->setFocus(Qt::OtherFocusReason);
    focus_shown_at_start_ = true;
}

void Form::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (focus_shown_at_start_) {
        // What a Tab sets, and what showing the window clears: the styles
        // draw the focus only while the window has it.
        setAttribute(Qt::WA_KeyboardFocusChange);
        focus_shown_at_start_ = false;
    }
}

void Form::paintEvent(QPaintEvent* event) {
    redraw_pending_ = false;
    canvas_.set_device_pixel_ratio(devicePixelRatioF());
    QPainter p(this);
    const QImage& img = canvas_.image();
    const QRect canvas_rect(QPoint(), img.deviceIndependentSize().toSize());
    // Only where a compositor has made the window larger than its canvas.
    for (const QRect& r : QRegion(event->rect()) - canvas_rect) {
        p.fillRect(r, palette().color(QPalette::Window));
    }
    const QRect inside = event->rect() & canvas_rect;
    p.drawImage(
        inside, img,
        QRectF(inside.topLeft() * img.devicePixelRatio(), inside.size() * img.devicePixelRatio()));
}

void Form::closeEvent(QCloseEvent* event) {
    event->accept();
    if (on_close_) {
        on_close_();
    }
    loop_.end();
}

}  // namespace tk
