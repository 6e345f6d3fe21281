#include "toolkit/canvas.h"

#include <QFontMetricsF>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace tk {

Canvas::Canvas(int width_twips, int height_twips, QColor background)
    : background_(background), width_twips_(width_twips), height_twips_(height_twips) {
    set_device_pixel_ratio(1.0);
}

void Canvas::set_device_pixel_ratio(qreal dpr) {
    if (!image_.isNull() && image_.devicePixelRatio() == dpr) {
        return;
    }
    // A new ratio needs a new picture; replay what is on the canvas into it.
    // Neither lines waiting for their batch nor a clear not carried out yet
    // need the old picture: the new one starts blank.
    drop_lines();
    deferring_ = false;
    stale_ = QRect();
    backdrop_.reset();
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
    for (const auto& p : painted_) {
        paint_painted(p);
    }
}

void Canvas::paint_painted(const Painted& p) {
    if (const auto* l = std::get_if<CanvasLine>(&p)) {
        paint_line(*l);
    } else if (const auto* run = std::get_if<PolylineRun>(&p)) {
        paint_points(std::span(points_).subspan(run->first, run->count), run->colour, run->width);
    } else {
        paint_text(std::get<CanvasText>(p));
    }
}

void Canvas::paint_line(const CanvasLine& l) {
    if (l.colour != batch_colour_ || l.width != batch_width_) {
        start_batch(l.colour, l.width);
    }
    const QLineF px(to_px(l.x1), to_px(l.y1), to_px(l.x2), to_px(l.y2));
    widen_batch(px.x1(), px.y1());
    widen_batch(px.x2(), px.y2());
    batch_.push_back(px);
}

void Canvas::paint_points(std::span<const CanvasPoint> points, Colour colour, int width) {
    if (colour != batch_colour_ || width != batch_width_) {
        start_batch(colour, width);
    }
    // Each point is worked out in pixels once, for the line it ends and the
    // line it starts: the same division as paint_line() does for both. The
    // bounds are kept in locals, so that no point waits on the one before
    // through memory.
    qreal x1 = to_px(points[0].x);
    qreal y1 = to_px(points[0].y);
    qreal left = x1;
    qreal right = x1;
    qreal top = y1;
    qreal bottom = y1;
    bool nan = std::isnan(x1) || std::isnan(y1);
    for (std::size_t i = 1; i < points.size(); ++i) {
        const qreal x2 = to_px(points[i].x);
        const qreal y2 = to_px(points[i].y);
        batch_.emplace_back(x1, y1, x2, y2);
        // NaN leaves min and max unchanged; the flag remembers it.
        left = std::min(left, x2);
        right = std::max(right, x2);
        top = std::min(top, y2);
        bottom = std::max(bottom, y2);
        nan = nan || std::isnan(x2) || std::isnan(y2);
        x1 = x2;
        y1 = y2;
    }
    widen_batch(left, top);
    widen_batch(right, bottom);
    batch_nan_ = batch_nan_ || nan;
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
    pen.setCapStyle(Qt::SquareCap);  // the pixels of one line at a time: see canvas.h
    p.setPen(pen);
    p.drawLines(batch_.data(), static_cast<int>(batch_.size()));
    const QRectF bounds(QPointF(batch_x0_, batch_y0_), QPointF(batch_x1_, batch_y1_));
    if (batch_nan_ || !std::isfinite(batch_x0_) || !std::isfinite(batch_x1_) ||
        !std::isfinite(batch_y0_) || !std::isfinite(batch_y1_)) {
        dirty_all_ = true;
    }
    // A square cap reaches half the pen's width beyond each end.
    const qreal reach = batch_width_ + 2;
    add_dirty(bounds.adjusted(-reach, -reach, reach, reach));
    batch_.clear();
    batch_bounded_ = false;
}

void Canvas::drop_lines() {
    batch_.clear();
    batch_bounded_ = false;
    painter_.reset();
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
    const CanvasLine l{x1, y1, x2, y2, colour, draw_width_};
    cur_x_ = x2;
    cur_y_ = y2;
    if (!deferring_ || !take_deferred(l)) {
        painted_.emplace_back(std::in_place_type<CanvasLine>, l);
        paint_line(l);
    }
    changed_list();
    touched();
}

void Canvas::polyline(std::span<const CanvasPoint> points, Colour colour) {
    if (points.size() < 2) {
        return;
    }
    if (deferring_) {
        settle();
    }
    painted_.emplace_back(std::in_place_type<PolylineRun>,
                          PolylineRun{points_.size(), points.size(), colour, draw_width_});
    points_.insert(points_.end(), points.begin(), points.end());
    paint_points(points, colour, draw_width_);
    cur_x_ = points.back().x;
    cur_y_ = points.back().y;
    changed_list();
    touched();
}

void Canvas::start_batch(Colour colour, int width) {
    flush_lines();
    batch_colour_ = colour;
    batch_width_ = width;
}

void Canvas::add_dirty(const QRectF& r) {
    dirty_ = dirty_.isNull() ? r : dirty_.united(r);
}

void Canvas::set_font(const QFont& font) {
    // Texts waiting for a clear to be carried out are in the old font, and
    // the backdrop's were painted in it.
    if (deferring_) {
        settle();
    }
    backdrop_.reset();
    font_ = font;
    metrics_.reset();
    if (painter_) {
        flush_lines();
        painter_->setFont(font_);
    }
}

double Canvas::text_width(const QString& text) {
    if (!metrics_) {
        metrics_.emplace(font_, &image_);
    }
    return metrics_->horizontalAdvance(text) * kTwipsPerPixel;
}

void Canvas::print(const QString& text) {
    const CanvasText t{cur_x_, cur_y_, text, fore_};
    if (!deferring_ || !take_deferred(t)) {
        painted_.emplace_back(std::in_place_type<CanvasText>, t);
        paint_text(t);
    }
    changed_list();
    touched();
}

void Canvas::paint_text(const CanvasText& t) {
    flush_lines();
    QPainter& p = painter();
    p.setPen(to_qcolor(t.colour));
    if (!metrics_) {
        metrics_.emplace(font_, &image_);
    }
    const QPointF at(to_px(t.x), to_px(t.y));
    p.drawText(QPointF(at.x(), at.y() + metrics_->ascent()), t.text);
    if (!std::isfinite(at.x()) || !std::isfinite(at.y())) {
        dirty_all_ = true;
    }
    // Glyphs may reach out of their advance (italics, accents, smoothing):
    // a line's height on every side covers them.
    const qreal margin = metrics_->height();
    add_dirty(QRectF(at, QSizeF(metrics_->horizontalAdvance(t.text), metrics_->height()))
                  .adjusted(-margin, -margin, margin, margin));
}

namespace {

bool same_bits(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// Equal to the bit, so that what is painted from either is the same.
bool same_item(const CanvasItem& item, const CanvasLine& l) {
    const auto* m = std::get_if<CanvasLine>(&item);
    return m != nullptr && same_bits(m->x1, l.x1) && same_bits(m->y1, l.y1) &&
           same_bits(m->x2, l.x2) && same_bits(m->y2, l.y2) && m->colour == l.colour &&
           m->width == l.width;
}

bool same_item(const CanvasItem& item, const CanvasText& t) {
    const auto* m = std::get_if<CanvasText>(&item);
    return m != nullptr && same_bits(m->x, t.x) && same_bits(m->y, t.y) && m->text == t.text &&
           m->colour == t.colour;
}

}  // namespace

template <typename Item>
bool Canvas::take_deferred(const Item& item) {
    if (replayed_ < backdrop_->items.size() && same_item(backdrop_->items[replayed_], item)) {
        painted_.emplace_back(std::in_place_type<Item>, item);
        ++replayed_;
        return true;
    }
    settle();
    return false;
}

QRect Canvas::device_rect(const QRectF& area, bool all) const {
    if (all) {
        return image_.rect();
    }
    const qreal dpr = image_.devicePixelRatio();
    return QRectF(area.topLeft() * dpr, area.size() * dpr)
        .toAlignedRect()
        .intersected(image_.rect());
}

void Canvas::fill_background(const QRect& part) {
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
}

void Canvas::settle() {
    deferring_ = false;
    if (replayed_ == backdrop_->items.size()) {
        // The backdrop again: its picture is the blank one with exactly that
        // painted on it, so copying it over what was painted before and what
        // it covers leaves the picture the clear and the painting would.
        const QRect part = stale_.united(backdrop_->area).intersected(image_.rect());
        if (!part.isEmpty()) {
            uchar* to = image_.bits();
            const uchar* from = backdrop_->image.constBits();
            const qsizetype stride = image_.bytesPerLine();
            for (int y = part.top(); y <= part.bottom(); ++y) {
                const qsizetype at = y * stride + part.left() * 4;
                std::memcpy(to + at, from + at, static_cast<std::size_t>(part.width()) * 4);
            }
        }
        dirty_ = backdrop_->dirty;
        dirty_all_ = backdrop_->dirty_all;
    } else {
        fill_background(stale_);
        for (const auto& p : painted_) {
            paint_painted(p);
        }
    }
    stale_ = QRect();
}

void Canvas::keep_backdrop() {
    if (deferring_ && replayed_ == backdrop_->items.size()) {
        return;  // the backdrop there is, painted again
    }
    if (deferring_) {
        settle();
    }
    finish();
    // The picture is the blank one with the display list painted on it.
    backdrop_ =
        Backdrop{items(), image_.copy(), device_rect(dirty_, dirty_all_), dirty_, dirty_all_};
}

void Canvas::clear() {
    // Lines not drawn yet need not be: nothing of them is on the picture.
    drop_lines();
    painted_.clear();
    points_.clear();
    changed_list();
    // Only what was painted needs the background again: the rest of the
    // picture has it already. With a backdrop that is likely painted next,
    // wait and see whether it is.
    stale_ = stale_.united(device_rect(dirty_, dirty_all_));
    dirty_ = QRectF();
    dirty_all_ = false;
    if (backdrop_) {
        deferring_ = true;
        replayed_ = 0;
    } else {
        fill_background(stale_);
        stale_ = QRect();
    }
    touched();
}

const std::vector<CanvasItem>& Canvas::items() const {
    if (!items_built_) {
        items_.clear();
        for (const auto& p : painted_) {
            if (const auto* run = std::get_if<PolylineRun>(&p)) {
                const CanvasPoint* at = points_.data() + run->first;
                for (std::size_t i = 1; i < run->count; ++i) {
                    items_.emplace_back(std::in_place_type<CanvasLine>,
                                        CanvasLine{at[i - 1].x, at[i - 1].y, at[i].x, at[i].y,
                                                   run->colour, run->width});
                }
            } else if (const auto* l = std::get_if<CanvasLine>(&p)) {
                items_.emplace_back(*l);
            } else {
                items_.emplace_back(std::get<CanvasText>(p));
            }
        }
        items_built_ = true;
    }
    return items_;
}

const QImage& Canvas::image() {
    if (deferring_) {
        settle();
    }
    finish();
    notified_ = false;
    return image_;
}

}  // namespace tk
