#include "toolkit/canvas.h"

#include <QFontMetricsF>
#include <algorithm>
#include <cmath>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tk {

namespace {

// The rectangle from the least to the greatest coordinates of `lines`, which
// are not empty; a NaN among them makes it NaN. Two points at a time where
// SSE2 is there, as every batch of lines passes through here.
QRectF lines_bounds(const std::vector<QLineF>& lines) {
#if defined(__SSE2__)
    __m128d lo = _mm_set_pd(lines[0].y1(), lines[0].x1());
    __m128d hi = lo;
    __m128d nan = _mm_setzero_pd();
    for (const QLineF& l : lines) {
        const __m128d a = _mm_set_pd(l.y1(), l.x1());
        const __m128d b = _mm_set_pd(l.y2(), l.x2());
        lo = _mm_min_pd(lo, _mm_min_pd(a, b));
        hi = _mm_max_pd(hi, _mm_max_pd(a, b));
        nan = _mm_or_pd(nan, _mm_cmpunord_pd(a, b));
    }
    if (_mm_movemask_pd(nan) != 0) {
        const qreal n = std::numeric_limits<qreal>::quiet_NaN();
        return QRectF(n, n, n, n);
    }
    double l[2];
    double h[2];
    _mm_storeu_pd(l, lo);
    _mm_storeu_pd(h, hi);
    return QRectF(QPointF(l[0], l[1]), QPointF(h[0], h[1]));
#else
    qreal left = lines[0].x1();
    qreal right = left;
    qreal top = lines[0].y1();
    qreal bottom = top;
    for (const QLineF& l : lines) {
        for (const QPointF& p : {l.p1(), l.p2()}) {
            if (std::isnan(p.x()) || std::isnan(p.y())) {
                const qreal n = std::numeric_limits<qreal>::quiet_NaN();
                return QRectF(n, n, n, n);
            }
            left = std::min(left, p.x());
            right = std::max(right, p.x());
            top = std::min(top, p.y());
            bottom = std::max(bottom, p.y());
        }
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
#endif
}

}  // namespace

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
    metrics_.reset();
    image_.fill(background_);
    dirty_ = QRectF();
    dirty_all_ = false;
    background_pixel_ =
        w > 0 && h > 0 ? reinterpret_cast<const std::uint32_t*>(image_.constBits())[0] : 0;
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
    const QRectF bounds = lines_bounds(batch_);
    if (!std::isfinite(bounds.left()) || !std::isfinite(bounds.right()) ||
        !std::isfinite(bounds.top()) || !std::isfinite(bounds.bottom())) {
        dirty_all_ = true;
    }
    // A square cap reaches half the pen's width beyond each end.
    const qreal reach = batch_width_ + 2;
    add_dirty(bounds.adjusted(-reach, -reach, reach, reach));
    batch_.clear();
}

void Canvas::finish() {
    flush_lines();
    painter_.reset();
}

void Canvas::touched() {
    if (!notified_) {
        notified_ = true;
        if (changed_) {
            changed_();
        }
    }
}

void Canvas::line(float x1, float y1, float x2, float y2, Colour colour) {
    items_.emplace_back(std::in_place_type<CanvasLine>,
                        CanvasLine{x1, y1, x2, y2, colour, draw_width_});
    if (colour != batch_colour_ || draw_width_ != batch_width_ || batch_.size() == kBatchLimit) {
        start_batch(colour);
    }
    batch_.emplace_back(to_px(x1), to_px(y1), to_px(x2), to_px(y2));
    cur_x_ = x2;
    cur_y_ = y2;
    touched();
}

void Canvas::polyline(std::span<const CanvasPoint> points, Colour colour) {
    if (points.size() < 2) {
        return;
    }
    const std::size_t lines = points.size() - 1;
    if (items_.capacity() - items_.size() < lines) {
        items_.reserve(std::max(items_.size() + lines, 2 * items_.capacity()));
    }
    if (colour != batch_colour_ || draw_width_ != batch_width_) {
        start_batch(colour);
    }
    // Each point is worked out in pixels once, for the line it ends and the
    // line it starts: the same division as line() does for both.
    qreal x1 = to_px(points[0].x);
    qreal y1 = to_px(points[0].y);
    for (std::size_t i = 1; i < points.size(); ++i) {
        const CanvasPoint a = points[i - 1];
        const CanvasPoint b = points[i];
        items_.emplace_back(std::in_place_type<CanvasLine>,
                            CanvasLine{a.x, a.y, b.x, b.y, colour, draw_width_});
        if (batch_.size() == kBatchLimit) {
            start_batch(colour);
        }
        const qreal x2 = to_px(b.x);
        const qreal y2 = to_px(b.y);
        batch_.emplace_back(x1, y1, x2, y2);
        x1 = x2;
        y1 = y2;
    }
    cur_x_ = points.back().x;
    cur_y_ = points.back().y;
    touched();
}

void Canvas::start_batch(Colour colour) {
    flush_lines();
    if (batch_.capacity() < kBatchLimit) {
        batch_.reserve(kBatchLimit);
    }
    batch_colour_ = colour;
    batch_width_ = draw_width_;
}

void Canvas::add_dirty(const QRectF& r) {
    dirty_ = dirty_.isNull() ? r : dirty_.united(r);
}

void Canvas::set_font(const QFont& font) {
    font_ = font;
    metrics_.reset();
    if (painter_) {
        flush_lines();
        painter_->setFont(font_);
    }
}

void Canvas::print(const QString& text) {
    items_.emplace_back(std::in_place_type<CanvasText>, CanvasText{cur_x_, cur_y_, text, fore_});
    flush_lines();
    QPainter& p = painter();
    p.setPen(to_qcolor(fore_));
    if (!metrics_) {
        metrics_.emplace(font_, &image_);
    }
    const QPointF at(to_px(cur_x_), to_px(cur_y_));
    p.drawText(QPointF(at.x(), at.y() + metrics_->ascent()), text);
    if (!std::isfinite(at.x()) || !std::isfinite(at.y())) {
        dirty_all_ = true;
    }
    // Glyphs may reach out of their advance (italics, accents, smoothing):
    // a line's height on every side covers them.
    const qreal margin = metrics_->height();
    add_dirty(QRectF(at, QSizeF(metrics_->horizontalAdvance(text), metrics_->height()))
                  .adjusted(-margin, -margin, margin, margin));
    touched();
}

void Canvas::clear() {
    batch_.clear();
    finish();
    items_.clear();
    // Only what was painted: the rest of the picture is background already,
    // and a repaint then costs less than filling the whole window.
    const qreal dpr = image_.devicePixelRatio();
    const QRect part = dirty_all_ ? image_.rect()
                                  : QRectF(dirty_.topLeft() * dpr, dirty_.size() * dpr)
                                        .toAlignedRect()
                                        .intersected(image_.rect());
    if (part == image_.rect()) {
        image_.fill(background_);
    } else if (!part.isEmpty()) {
        // That part of the picture's memory as a picture of its own, so the
        // fill is Qt's.
        const qsizetype stride = image_.bytesPerLine();
        QImage(image_.bits() + part.top() * stride + part.left() * 4, part.width(), part.height(),
               stride, image_.format())
            .fill(background_pixel_);
    }
    dirty_ = QRectF();
    dirty_all_ = false;
    touched();
}

const QImage& Canvas::image() {
    finish();
    notified_ = false;
    return image_;
}

}  // namespace tk
