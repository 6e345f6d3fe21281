#pragma once
// The window's persistent canvas: painting in twips that stays until cleared.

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
#include <limits>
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
    ~Canvas();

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
    // Lines of one pen waiting to be drawn: lines_[begin, end), with the
    // least and greatest of their coordinates in pixels once there is one.
    struct PenRun {
        Colour colour;
        int width;
        std::size_t begin;
        std::size_t end;
        bool bounded = false;
        qreal x0 = 0;
        qreal y0 = 0;
        qreal x1 = 0;
        qreal y1 = 0;
        bool nan = false;
        // Whether the lines' least and greatest x never go back from one
        // line to the next (a curve along time), so that the lines reaching
        // some columns follow one another; and those of the last line.
        bool rising = true;
        qreal last_left = -std::numeric_limits<qreal>::infinity();
        qreal last_right = -std::numeric_limits<qreal>::infinity();
    };
    // Inline: it runs for every point of every curve.
    static void widen(PenRun& run, qreal x, qreal y) {
        if (!run.bounded) {
            run.x0 = run.x1 = x;
            run.y0 = run.y1 = y;
            run.nan = std::isnan(x) || std::isnan(y);
            run.bounded = true;
            return;
        }
        run.x0 = std::min(run.x0, x);
        run.x1 = std::max(run.x1, x);
        run.y0 = std::min(run.y0, y);
        run.y1 = std::max(run.y1, y);
        run.nan = run.nan || std::isnan(x) || std::isnan(y);
    }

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
    PenRun& run_for(Colour colour, int width);
    bool in_bands(const PenRun& run) const;
    void draw_run(const PenRun& run);
    void draw_in_bands(std::span<const PenRun> runs);
    void add_dirty(const QRectF& r);
    void changed_list() { items_built_ = false; }
    void flush_lines();
    void finish();
    void touched();

    QImage image_;
    QColor background_;
    QFont font_;
    std::unique_ptr<QPainter> painter_;
    // Lines waiting to be drawn, in the order they were painted: a burst of
    // painting (a repaint) is drawn at once when the picture is needed, so
    // that it can be shared out among threads.
    std::vector<QLineF> lines_;
    std::vector<PenRun> runs_;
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
