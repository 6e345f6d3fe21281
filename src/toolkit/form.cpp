#include "toolkit/form.h"

#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <cmath>

#include "toolkit/window_manager.h"

namespace tk {

Form::Form(EventLoop& loop, const QString& caption, int width_twips, int height_twips,
           const QString& fallback_family)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      loop_(loop),
      width_twips_(width_twips),
      height_twips_(height_twips),
      canvas_(width_twips, height_twips, palette().color(QPalette::Window)) {
    setWindowTitle(caption);
    if (!fallback_family.isEmpty()) {
        // Here, before any control exists: set later, the font would travel
        // to every control again, each measuring its text anew.
        QFont f = font();
        f.setFamilies({f.family(), fallback_family});
        setFont(f);
        canvas_.set_font(f);
    }
    setFixedSize(static_cast<int>(std::lround(to_px(width_twips))),
                 static_cast<int>(std::lround(to_px(height_twips))));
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
    // The native window exists from here on, so the window manager can be
    // told what to offer and asked what frame it will draw, all before the
    // window first appears.
    wm::offer_minimise_and_close_only(this);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        show();
        return;
    }
    const QRect area = screen->availableGeometry();
    if (const auto frame = wm::frame_extents(this, 1000)) {
        // The frame is told in device pixels; the window is placed in
        // device-independent ones. Placed by its client area, the window
        // gets its frame around it where the frame is centred.
        const qreal dpr = devicePixelRatioF();
        const int left = static_cast<int>(std::lround(frame->left() / dpr));
        const int top = static_cast<int>(std::lround(frame->top() / dpr));
        const int outer_w = width() + left + static_cast<int>(std::lround(frame->right() / dpr));
        const int outer_h = height() + top + static_cast<int>(std::lround(frame->bottom() / dpr));
        setGeometry(area.x() + (area.width() - outer_w) / 2 + left,
                    area.y() + (area.height() - outer_h) / 2 + top, width(), height());
    } else {
        // No window manager, or one that does not say: the client area is
        // all there is to centre.
        QRect r = frameGeometry();
        r.moveCenter(area.center());
        move(r.topLeft());
    }
    show();
}

void Form::paintEvent(QPaintEvent* event) {
    redraw_pending_ = false;
    canvas_.set_device_pixel_ratio(devicePixelRatioF());
    QPainter p(this);
    const QImage& img = canvas_.image();
    p.drawImage(event->rect(), img,
                QRectF(event->rect().topLeft() * img.devicePixelRatio(),
                       event->rect().size() * img.devicePixelRatio()));
}

void Form::closeEvent(QCloseEvent* event) {
    event->accept();
    loop_.end();
}

}  // namespace tk
