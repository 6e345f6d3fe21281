#include "toolkit/form.h"

#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <cmath>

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
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect r = frameGeometry();
        r.moveCenter(screen->availableGeometry().center());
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
