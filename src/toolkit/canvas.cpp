#include "toolkit/canvas.h"

#include <QFontMetricsF>
#include <cmath>

namespace tk {

Canvas::Canvas(int width_twips, int height_twips, QColor background)
    : background_(background), width_twips_(width_twips), height_twips_(height_twips) {
    set_device_pixel_ratio(1.0);
}

Canvas::~Canvas() {
    finish();
}

void Canvas::set_device_pixel_ratio(qreal dpr) {
    if (!image_.isNull() && image_.devicePixelRatio() == dpr) {
        return;
    }
    // A new ratio needs a new picture; replay what is on the canvas into it.
    finish();
    const int w = static_cast<int>(std::ceil(to_px(width_twips_) * dpr));
    const int h = static_cast<int>(std::ceil(to_px(height_twips_) * dpr));
    image_ = QImage(w, h, QImage::Format_RGB32);
    image_.setDevicePixelRatio(dpr);
    image_.fill(background_);
    const auto items = std::move(items_);
    items_.clear();
    const int width = draw_width_;
    const Colour fore = fore_;
    for (const auto& item : items) {
        if (const auto* l = std::get_if<CanvasLine>(&item)) {
            draw_width_ = l->width;
            line(l->x1, l->y1, l->x2, l->y2, l->colour);
        } else {
            const auto& t = std::get<CanvasText>(item);
            cur_x_ = t.x;
            cur_y_ = t.y;
            fore_ = t.colour;
            print(t.text);
        }
    }
    draw_width_ = width;
    fore_ = fore;
}

QPainter& Canvas::painter() {
    // One painter stays open across a burst of drawing (a repaint of thousands
    // of segments) and is closed only when someone needs the picture.
    if (!painter_) {
        painter_ = std::make_unique<QPainter>(&image_);
        painter_->setRenderHint(QPainter::Antialiasing, false);
        painter_->setRenderHint(QPainter::TextAntialiasing, true);
        painter_->setFont(font_);
    }
    return *painter_;
}

void Canvas::flush_lines() {
    if (batch_.empty()) {
        return;
    }
    QPainter& p = painter();
    QPen pen(to_qcolor(batch_colour_));
    pen.setWidth(batch_width_);
    pen.setCapStyle(Qt::SquareCap);
    p.setPen(pen);
    p.drawLines(batch_.data(), static_cast<int>(batch_.size()));
    batch_.clear();
}

void Canvas::finish() {
    flush_lines();
    painter_.reset();
}

void Canvas::touched() {
    if (changed_) {
        changed_();
    }
}

void Canvas::line(float x1, float y1, float x2, float y2, Colour colour) {
    items_.push_back(CanvasLine{x1, y1, x2, y2, colour, draw_width_});
    if (!batch_.empty() && (colour != batch_colour_ || draw_width_ != batch_width_)) {
        flush_lines();
    }
    batch_colour_ = colour;
    batch_width_ = draw_width_;
    batch_.emplace_back(to_px(x1), to_px(y1), to_px(x2), to_px(y2));
    cur_x_ = x2;
    cur_y_ = y2;
    touched();
}

void Canvas::line_to(float x2, float y2, Colour colour) {
    line(cur_x_, cur_y_, x2, y2, colour);
}

void Canvas::print(const QString& text) {
    items_.push_back(CanvasText{cur_x_, cur_y_, text, fore_});
    flush_lines();
    QPainter& p = painter();
    p.setFont(font_);
    p.setPen(to_qcolor(fore_));
    const QFontMetricsF fm(font_, &image_);
    p.drawText(QPointF(to_px(cur_x_), to_px(cur_y_) + fm.ascent()), text);
    touched();
}

void Canvas::clear() {
    batch_.clear();
    finish();
    items_.clear();
    image_.fill(background_);
    touched();
}

const QImage& Canvas::image() {
    finish();
    return image_;
}

}  // namespace tk
