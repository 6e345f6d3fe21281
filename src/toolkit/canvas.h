#pragma once
// The window's persistent canvas: painting in twips that stays until cleared.
//
// The display list, items(), is every line and text painted since the last
// clear, in the order painted and in the caller's twips; a polyline lists as
// its lines. Tests check a chart by it without reading pixels, and the
// report tools draw it again at any size (kalmo-plot's SVG and PDF).
//
// The picture is pixel for pixel what Qt draws for that list one item at a
// time, although lines of one pen go to Qt many to a drawLines() call. That
// holds only because every pen has square caps: with flat caps Qt carries a
// line's direction into the next line of the same call, and the pixels where
// lines meet differ from those of the lines drawn one by one. The canvas
// offers no other cap, and the pixel tests fail if its pen changes to one.
//
// One thread, the window's, paints and draws: nothing here is shared.

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QRectF>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "toolkit/units.h"

namespace tk {

// What was painted since the last clear, in the order it was painted, so
// tests can check a chart without reading pixels.
struct CanvasLine {
    float x1, y1, x2, y2;
    Colour colour;
    int width;
    bool operator==(const CanvasLine&) const = default;
};
struct CanvasText {
    float x, y;
    QString text;
    Colour colour;
    bool operator==(const CanvasText&) const = default;
};
using CanvasItem = std::variant<CanvasLine, CanvasText>;

// A point in twips.
struct CanvasPoint {
    float x, y;
};

class Canvas {
public:
    // `width`/`height` in twips; `background` is what a clear leaves.
    Canvas(int width_twips, int height_twips, QColor background);

    void set_draw_width(int px) { draw_width_ = px; }
    int draw_width() const { return draw_width_; }

    void set_current_x(float x) { cur_x_ = x; }
    void set_current_y(float y) { cur_y_ = y; }
    float current_x() const { return cur_x_; }
    float current_y() const { return cur_y_; }

    // Both leave the current point at the line's end.
    void line(float x1, float y1, float x2, float y2, Colour colour);
    void line_to(float x2, float y2, Colour colour) { line(cur_x_, cur_y_, x2, y2, colour); }
    // A line from each point to the next, exactly as line() would draw them
    // one by one (the same display list and pixels), at a fraction of the
    // cost per line: a curve of a day is 1439 of them.
    void polyline(std::span<const CanvasPoint> points, Colour colour);

    // Prints with the text's top-left corner at the current point.
    void print(const QString& text);
    // How wide `text` prints, in twips.
    double text_width(const QString& text);
    void set_fore_colour(Colour c) { fore_ = c; }
    Colour fore_colour() const { return fore_; }
    void set_font(const QFont& font);

    // Erases every line and text.
    void clear();

    // What was painted since the last clear is a backdrop that is painted
    // again after each clear (a chart's frame): the canvas keeps its picture,
    // and when a clear is followed by exactly that painting again, copies it
    // instead of painting it. What is recorded and shown does not change.
    void keep_backdrop();

    // Built when asked for: a curve is kept as its points, and its lines
    // are listed only here, since nothing but tests and reports reads them.
    const std::vector<CanvasItem>& items() const;

    // The rendered picture, device pixels; painting is finished first.
    const QImage& image();
    void set_device_pixel_ratio(qreal dpr);

    // Called after a change so the window can schedule a redraw: once for a
    // burst of changes, then again only after the picture was asked for
    // (image()), since until then the redraw already due shows them all.
    void on_changed(std::function<void()> f) {
        changed_ = std::move(f);
        notified_ = false;
    }

private:
    // A polyline as painted: its points are points_[first, first + count).
    struct PolylineRun {
        std::size_t first;
        std::size_t count;
        Colour colour;
        int width;
    };
    // What was painted since the last clear, a curve of a day as one entry
    // rather than 1439: writing an entry per line cost about a tenth of a
    // repaint, for a list that only tests and reports read.
    using Painted = std::variant<CanvasLine, CanvasText, PolylineRun>;

    struct Backdrop {
        std::vector<CanvasItem> items;
        QImage image;
        QRect area;  // device pixels that may differ from the background
        QRectF dirty;
        bool dirty_all;
    };

    QPainter& painter();
    void paint_painted(const Painted& p);
    void paint_line(const CanvasLine& l);
    void paint_points(std::span<const CanvasPoint> points, Colour colour, int width);
    void paint_text(const CanvasText& t);
    template <typename Item>
    bool take_deferred(const Item& item);
    void settle();
    QRect device_rect(const QRectF& area, bool all) const;
    void fill_background(const QRect& part);
    void start_batch(Colour colour, int width);
    // Inline: it runs for every point of every curve.
    void widen_batch(qreal x, qreal y) {
        if (!batch_bounded_) {
            batch_x0_ = batch_x1_ = x;
            batch_y0_ = batch_y1_ = y;
            batch_nan_ = std::isnan(x) || std::isnan(y);
            batch_bounded_ = true;
            return;
        }
        batch_x0_ = std::min(batch_x0_, x);
        batch_x1_ = std::max(batch_x1_, x);
        batch_y0_ = std::min(batch_y0_, y);
        batch_y1_ = std::max(batch_y1_, y);
        batch_nan_ = batch_nan_ || std::isnan(x) || std::isnan(y);
    }
    void add_dirty(const QRectF& r);
    void changed_list() { items_built_ = false; }
    void flush_lines();
    void drop_lines();
    void finish();
    void touched();

    QImage image_;
    QColor background_;
    QFont font_;
    // After image_, so that it ends first; lines still waiting for their
    // batch when the canvas goes are not drawn.
    std::unique_ptr<QPainter> painter_;
    // Lines of one colour and width waiting to be drawn in one drawLines()
    // call: a curve of 1439 segments costs one call instead of 1439. Drawn in
    // batches split anywhere, the lines give the same pixels.
    std::vector<QLineF> batch_;
    Colour batch_colour_ = 0;
    int batch_width_ = 0;
    // The least and greatest coordinates of the batch's lines, in pixels,
    // once it has one; NaN among them sets batch_nan_.
    bool batch_bounded_ = false;
    qreal batch_x0_ = 0;
    qreal batch_y0_ = 0;
    qreal batch_x1_ = 0;
    qreal batch_y1_ = 0;
    bool batch_nan_ = false;
    std::vector<Painted> painted_;
    std::vector<CanvasPoint> points_;
    // items(), built from painted_ when asked for after a change.
    mutable std::vector<CanvasItem> items_;
    mutable bool items_built_ = true;
    std::function<void()> changed_;
    bool notified_ = false;
    // The font's measures on this picture, taken once per font and picture.
    std::optional<QFontMetricsF> metrics_;
    // What may differ from the background since the picture was last cleared,
    // in device-independent pixels; everything when some coordinate was not
    // a finite number. A clear repaints only that.
    QRectF dirty_;
    bool dirty_all_ = false;
    // The background as the picture holds it, for filling part of it.
    std::uint32_t background_pixel_ = 0;
    std::optional<Backdrop> backdrop_;
    // After a clear with a backdrop kept: nothing is painted while what
    // comes is the backdrop's beginning (replayed_ of its items so far), and
    // stale_, in device pixels, still needs the background.
    bool deferring_ = false;
    std::size_t replayed_ = 0;
    QRect stale_;
    int width_twips_;
    int height_twips_;
    int draw_width_ = 1;
    float cur_x_ = 0;
    float cur_y_ = 0;
    Colour fore_ = 0;
};

}  // namespace tk
