#pragma once
// Report pictures: a chart's display list cropped to the chart and its
// labels, with a title line and a legend of the channel colours, as a PNG or
// a vector PDF; the chart across a range of days; the window's whole canvas.

#include <QDate>
#include <QFont>
#include <QIODevice>
#include <QPainter>
#include <QSize>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "report/day_chart.h"
#include "report/day_range.h"
#include "toolkit/canvas.h"

namespace kalmo::report {

// Pixel columns across the window's chart frame (8000 twips, 15 to a pixel).
inline constexpr int kChartColumns = 533;

enum class PictureFormat { Png, Pdf };

// The temperature axis of a report chart, whole degrees. The window's 0 to
// 50 unless a reading falls outside; then it widens in whole steps of 10.
struct TemperatureAxis {
    int lo = 0;
    int hi = 50;
    bool operator==(const TemperatureAxis&) const = default;
    // The spacing of its grid lines and labels: 10 degrees, more where ten
    // degrees would crowd them (a three-digit reading).
    int step() const;
};
// The axis covering readings from `min_milli` to `max_milli` (thousandths).
TemperatureAxis axis_covering(std::int32_t min_milli, std::int32_t max_milli);

// The format a file name asks for (.png or .pdf, any case), or no value.
std::optional<PictureFormat> picture_format(const QString& path);

// The chart of `cols.days()` days from `first` in the window's frame: the
// border, the temperature grid and labels as the window paints them; a grid
// line per day with a date label per day (per month where days are too
// narrow for one); each visible channel from its columns' lowest and highest
// readings, with no line where there is no reading; the temperature cursors.
std::vector<tk::CanvasItem> range_chart_items(QDate first, const RangeColumns& cols,
                                              const ChartChoice& choice,
                                              const std::array<std::int32_t, 21>& colours,
                                              const QFont& font, const TemperatureAxis& axis = {});

// A day's chart as the report shows it, from the window's display list: the
// window's frame, time grid, hour labels and cursor lines, its curves put on
// `axis`, the temperature grid and labels every axis step, every line
// clipped to the frame.
std::vector<tk::CanvasItem> report_day_items(const std::vector<tk::CanvasItem>& window,
                                             const TemperatureAxis& axis, const QFont& font);

struct PictureFrame {
    QString title;
    std::array<bool, 9> channels{};  // in the legend
    std::array<std::int32_t, 21> colours{};
    QFont font;        // the canvas's, for the chart's labels
    double scale = 1;  // PNG pixels per picture pixel
};

// Paints the items in pixels (15 twips each) from `origin` (pixels), as the
// canvas paints them: lines with square caps and no smoothing, texts by
// their top-left corner.
void paint_items(QPainter& p, const std::vector<tk::CanvasItem>& items, const QFont& font,
                 QPointF origin);

// The report picture of a chart: its size in pixels and how to paint it.
struct ReportLayout {
    QSize size;
    QRectF chart;  // the part of the canvas shown, in canvas pixels
    QPointF chart_at;
    double legend_y = 0;
};
ReportLayout lay_out_report(const std::vector<tk::CanvasItem>& items, const PictureFrame& frame);
void paint_report(QPainter& p, const std::vector<tk::CanvasItem>& items, const PictureFrame& frame,
                  const ReportLayout& layout);

// Writes the report picture to `path` atomically (QSaveFile), as PNG or PDF
// (one page of the picture's size, 96 pixels to the inch). False with
// `error` set when it cannot be written.
bool write_report(const QString& path, PictureFormat format,
                  const std::vector<tk::CanvasItem>& items, const PictureFrame& frame, QSize& size,
                  QString& error);
// The same into an opened output; `size` is the PNG's, scale included.
bool write_report(QIODevice& out, PictureFormat format, const std::vector<tk::CanvasItem>& items,
                  const PictureFrame& frame, QSize& size, QString& error);

// A printable report: the title block, the chart with its legend, and the
// figures table, continued over pages with the header repeated and page
// numbers, on A4 or US letter in landscape. Text stays text, lines vectors.
struct ReportDocument {
    QString heading;      // "Temperature report 2026-12-01 to 2026-12-31"
    QStringList details;  // the title block's lines under it
    QStringList columns;  // the table's header
    qint64 rows = 0;      // how many rows `each_row` gives
    bool letter = false;  // US letter rather than A4
};
// Gives each row in turn to `row` (false from it: stop); false when the rows
// could not be made.
using RowSink = std::function<bool(const QStringList& row)>;
using RowSource = std::function<bool(const RowSink& row)>;
bool write_pdf_report(QIODevice& out, const std::vector<tk::CanvasItem>& items,
                      const PictureFrame& frame, const ReportDocument& doc, const RowSource& rows,
                      int& pages, QString& error);

// The whole canvas as the window shows it: the canvas image as a PNG, or its
// display list on a page of the canvas's size as a PDF.
bool write_canvas(const QString& path, PictureFormat format, tk::Canvas& canvas, const QFont& font,
                  QSize& size, QString& error);
bool write_canvas(QIODevice& out, PictureFormat format, tk::Canvas& canvas, const QFont& font,
                  QSize& size, QString& error);

}  // namespace kalmo::report
