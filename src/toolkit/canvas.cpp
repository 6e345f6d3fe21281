#include "toolkit/canvas.h"

#include <QFontMetricsF>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <latch>
#include <limits>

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
    // A clear not carried out yet needs nothing: the new picture starts blank.
    finish();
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

Canvas::PenRun& Canvas::run_for(Colour colour, int width) {
    if (runs_.empty() || runs_.back().colour != colour || runs_.back().width != width) {
        runs_.push_back(PenRun{colour, width, lines_.size(), lines_.size()});
    }
    return runs_.back();
}

void Canvas::paint_line(const CanvasLine& l) {
    PenRun& run = run_for(l.colour, l.width);
    const QLineF px(to_px(l.x1), to_px(l.y1), to_px(l.x2), to_px(l.y2));
    widen(run, px.x1(), px.y1());
    widen(run, px.x2(), px.y2());
    const qreal left = std::min(px.x1(), px.x2());
    const qreal right = std::max(px.x1(), px.x2());
    run.rising = run.rising && left >= run.last_left && right >= run.last_right;
    run.last_left = left;
    run.last_right = right;
    lines_.push_back(px);
    run.end = lines_.size();
}

void Canvas::paint_points(std::span<const CanvasPoint> points, Colour colour, int width) {
    PenRun& run = run_for(colour, width);
    if (lines_.capacity() - lines_.size() < points.size() - 1) {
        lines_.reserve(std::max(lines_.size() + points.size() - 1, 2 * lines_.capacity()));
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
    // A curve along time rises when each point lies no left of the one
    // before, and its first no left of the lines before it in the run.
    bool rising = run.rising && x1 >= run.last_right;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const qreal x2 = to_px(points[i].x);
        const qreal y2 = to_px(points[i].y);
        lines_.emplace_back(x1, y1, x2, y2);
        rising = rising && x2 >= x1;
        // NaN leaves min and max unchanged; the flag remembers it.
        left = std::min(left, x2);
        right = std::max(right, x2);
        top = std::min(top, y2);
        bottom = std::max(bottom, y2);
        nan = nan || std::isnan(x2) || std::isnan(y2);
        x1 = x2;
        y1 = y2;
    }
    widen(run, left, top);
    widen(run, right, bottom);
    run.nan = run.nan || nan;
    run.rising = rising;
    run.last_left = to_px(points[points.size() - 2].x);
    run.last_right = x1;
    run.end = lines_.size();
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

namespace {

// Every opaque thin line is drawn by Qt's own pixel loop, each pixel tested
// against the clip, from coordinates clipped only against the whole picture.
// So a line drawn in parts, each with the clip of one part of the picture,
// gives exactly the pixels of the line drawn once; Qt relies on the same to
// draw alike whatever the clip.
constexpr int kMaxThreads = 4;
// Bands are taken in turn by whichever thread is free, twice as many as
// threads, so that a pool thread that wakes late finds its share drawn.
constexpr int kBandsPerThread = 2;
constexpr int kMaxBands = kMaxThreads * kBandsPerThread;
// Fewer lines than this are drawn on the window's thread: sharing them out
// would cost more than it saves.
constexpr std::size_t kBandMinimum = 2048;
// Not narrower than this: each band costs a painter of its own, and goes
// over every line of a run that is not a curve along time.
constexpr qreal kMinBandWidth = 64;
// How far a thin line's pixels may lie outside its end points, square caps
// and Qt's rounding included, in device pixels.
constexpr qreal kThinReach = 2;

// The threads that draw bands beside the window's thread; they end after
// some idle seconds, as any pool's do.
QThreadPool& band_pool() {
    struct Pool : QThreadPool {
        Pool() {
            setMaxThreadCount(std::max(1, std::min(kMaxThreads, QThread::idealThreadCount()) - 1));
        }
    };
    static Pool pool;
    return pool;
}

QPen pen_of(Colour colour, int width) {
    QPen pen(to_qcolor(colour));
    pen.setWidth(width);
    pen.setCapStyle(Qt::SquareCap);
    return pen;
}

}  // namespace

bool Canvas::in_bands(const PenRun& run) const {
    // Thin lines on a picture of one pixel per unit take Qt's exact pixel
    // loop; wide lines, a scaled picture and coordinates that are not
    // finite numbers are drawn in one piece.
    return run.width <= 1 && image_.devicePixelRatio() == 1.0 && !run.nan &&
           std::isfinite(run.x0) && std::isfinite(run.x1) && std::isfinite(run.y0) &&
           std::isfinite(run.y1);
}

void Canvas::draw_run(const PenRun& run) {
    QPainter& p = painter();
    p.setPen(pen_of(run.colour, run.width));
    p.drawLines(lines_.data() + run.begin, static_cast<int>(run.end - run.begin));
}

void Canvas::draw_in_bands(std::span<const PenRun> runs) {
    // The columns the lines span, as far as they are on the picture.
    qreal left = runs.front().x0;
    qreal right = runs.front().x1;
    for (const PenRun& run : runs) {
        left = std::min(left, run.x0);
        right = std::max(right, run.x1);
    }
    left = std::clamp<qreal>(left, 0, image_.width());
    right = std::clamp<qreal>(right, left, image_.width());
    const int threads = std::clamp(QThread::idealThreadCount(), 1, kMaxThreads);
    const int bands =
        std::clamp(static_cast<int>((right - left) / kMinBandWidth), 1, threads * kBandsPerThread);
    if (bands == 1) {
        for (const PenRun& run : runs) {
            draw_run(run);
        }
        return;
    }
    // The picture's columns in bands across the lines' extent, the first and
    // last reaching the picture's edges, none narrower than the least width;
    // each band draws, in order, the lines that may reach it, clipped to it,
    // so that every pixel is drawn by one thread.
    std::array<int, kMaxBands + 1> cut{};
    cut[0] = 0;
    for (int k = 1; k < bands; ++k) {
        cut[k] = static_cast<int>(left + (right - left) * k / bands);
    }
    cut[bands] = image_.width();
    (void)painter();  // the picture is unshared while its painter is open
    uchar* const bits = image_.bits();
    const int w = image_.width();
    const int h = image_.height();
    const qsizetype stride = image_.bytesPerLine();
    const QImage::Format format = image_.format();
    const auto draw_band = [&, bits](int k) {
        // A picture of its own over the same memory: one painter per picture.
        QImage view(bits, w, h, stride, format);
        QPainter p(&view);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setClipRect(QRect(cut[k], 0, cut[k + 1] - cut[k], h));
        const qreal from = cut[k] - kThinReach;
        const qreal to = cut[k + 1] + kThinReach;
        const auto reaches = [&](const QLineF& l) {
            return std::max(l.x1(), l.x2()) >= from && std::min(l.x1(), l.x2()) < to;
        };
        std::vector<QLineF> mine;
        for (const PenRun& run : runs) {
            const QLineF* first = lines_.data() + run.begin;
            const QLineF* last = lines_.data() + run.end;
            if (run.rising) {
                // The lines that reach the band follow one another: those
                // not wholly left of it, up to the first wholly right of it.
                first = std::partition_point(
                    first, last, [&](const QLineF& l) { return std::max(l.x1(), l.x2()) < from; });
                last = std::partition_point(
                    first, last, [&](const QLineF& l) { return std::min(l.x1(), l.x2()) < to; });
            } else {
                mine.clear();
                std::copy_if(first, last, std::back_inserter(mine), reaches);
                first = mine.data();
                last = first + mine.size();
            }
            if (first != last) {
                p.setPen(pen_of(run.colour, run.width));
                p.drawLines(first, static_cast<int>(last - first));
            }
        }
    };
    std::atomic<int> next{0};
    const auto draw_bands = [&] {
        for (int k = next++; k < bands; k = next++) {
            draw_band(k);
        }
    };
    // Each task holds the latch, which may still be waking this thread after
    // the last count; what the bands need lives until the wait is over.
    const int helpers = std::min(threads, bands) - 1;
    const auto done = std::make_shared<std::latch>(helpers);
    for (int i = 0; i < helpers; ++i) {
        const auto task = [&draw_bands, done] {
            draw_bands();
            done->count_down();
        };
        // A pool that cannot take it now leaves it to this thread.
        if (!band_pool().tryStart(task)) {
            task();
        }
    }
    draw_bands();
    done->wait();
}

void Canvas::flush_lines() {
    if (lines_.empty()) {
        return;
    }
    // The longest stretches of runs that can be shared out go to the bands,
    // the rest is drawn here, all in the order painted.
    for (std::size_t r = 0; r < runs_.size();) {
        std::size_t end = r;
        while (end < runs_.size() && in_bands(runs_[end])) {
            ++end;
        }
        if (end > r && runs_[end - 1].end - runs_[r].begin >= kBandMinimum) {
            draw_in_bands(std::span(runs_).subspan(r, end - r));
            r = end;
        } else {
            draw_run(runs_[r]);
            ++r;
        }
    }
    for (const PenRun& run : runs_) {
        if (run.nan || !std::isfinite(run.x0) || !std::isfinite(run.x1) || !std::isfinite(run.y0) ||
            !std::isfinite(run.y1)) {
            dirty_all_ = true;
        }
        // A square cap reaches half the pen's width beyond each end.
        const qreal reach = run.width + 2;
        add_dirty(QRectF(QPointF(run.x0, run.y0), QPointF(run.x1, run.y1))
                      .adjusted(-reach, -reach, reach, reach));
    }
    lines_.clear();
    runs_.clear();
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
    lines_.clear();
    runs_.clear();
    finish();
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
