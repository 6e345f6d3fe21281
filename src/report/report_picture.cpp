#include "report/report_picture.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QImage>
#include <QLineF>
#include <QLocale>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <numeric>

#include "toolkit/units.h"

namespace kalmo::report {
namespace {

// The window's frame (twips) and its colours.
constexpr double kX = 700;
constexpr double kY = 1000;
constexpr double kW = 8000;
constexpr double kH = 4000;
constexpr tk::Colour kBorder = 0x00646464;
constexpr tk::Colour kGrid = 0x00B4B4B4;
constexpr tk::Colour kLabel = 0x00FF0000;  // the canvas's fore colour
constexpr tk::Colour kCursor = 0x00000000;

constexpr double kMargin = 12;  // pixels round the picture
constexpr double kGap = 6;      // between title, chart and legend

tk::CanvasLine line(double x1, double y1, double x2, double y2, tk::Colour c, int width) {
    return {static_cast<float>(x1),
            static_cast<float>(y1),
            static_cast<float>(x2),
            static_cast<float>(y2),
            c,
            width};
}

tk::CanvasText text(double x, double y, const QString& s) {
    return {static_cast<float>(x), static_cast<float>(y), s, kLabel};
}

QFont title_font(const QFont& base) {
    QFont f = base;
    f.setBold(true);
    f.setPointSizeF(base.pointSizeF() > 0 ? base.pointSizeF() * 1.15 : 10);
    return f;
}

double y_on(const TemperatureAxis& axis, double celsius) {
    return kY + (axis.hi - celsius) * (kH / (axis.hi - axis.lo));
}

// Cuts a line to the frame (Liang and Barsky); false when none of it is inside.
bool clip_to_frame(tk::CanvasLine& l) {
    const double x0 = l.x1;
    const double y0 = l.y1;
    const double dx = l.x2 - l.x1;
    const double dy = l.y2 - l.y1;
    double t0 = 0;
    double t1 = 1;
    const double p[] = {-dx, dx, -dy, dy};
    const double q[] = {x0 - kX, kX + kW - x0, y0 - kY, kY + kH - y0};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) {
                return false;
            }
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0) {
            t0 = std::max(t0, t);
        } else {
            t1 = std::min(t1, t);
        }
        if (t0 > t1) {
            return false;
        }
    }
    l = line(x0 + t0 * dx, y0 + t0 * dy, x0 + t1 * dx, y0 + t1 * dy, l.colour, l.width);
    return true;
}

void push_clipped(std::vector<tk::CanvasItem>& items, tk::CanvasLine l) {
    if (clip_to_frame(l)) {
        items.push_back(l);
    }
}

// The temperature grid (a line every step inside the frame, heavier at 0
// degrees when the axis goes below it) and a label at every step, right
// aligned beside the frame.
void axis_items(std::vector<tk::CanvasItem>& items, const TemperatureAxis& axis,
                const QFont& font) {
    const int step = axis.step();
    const QFontMetricsF fm(font);
    const int first = static_cast<int>(std::ceil(axis.lo / static_cast<double>(step))) * step;
    for (int t = first; t <= axis.hi; t += step) {
        const double y = y_on(axis, t);
        if (t > axis.lo && t < axis.hi) {
            items.push_back(line(kX, y, kX + kW, y, kGrid, t == 0 ? 2 : 1));
        }
        const QString s = QStringLiteral("%1 C").arg(t);
        const double w = fm.horizontalAdvance(s) * tk::kTwipsPerPixel;
        items.push_back(text(kX - 75 - w, y - fm.height() * tk::kTwipsPerPixel / 2, s));
    }
}

}  // namespace

int TemperatureAxis::step() const {
    // At most about twelve steps across the frame's 267 pixels.
    for (int s = 10;; s *= 10) {
        for (int m : {1, 2, 5}) {
            if ((hi - lo) / (s * m) <= 12) {
                return s * m;
            }
        }
        if (s > 100000000) {
            return s;
        }
    }
}

TemperatureAxis axis_covering(std::int32_t min_milli, std::int32_t max_milli) {
    TemperatureAxis a;
    const auto floor10 = [](std::int32_t milli) {
        return static_cast<int>(std::floor(milli / 10000.0)) * 10;
    };
    const auto ceil10 = [](std::int32_t milli) {
        return static_cast<int>(std::ceil(milli / 10000.0)) * 10;
    };
    a.lo = std::min(0, floor10(min_milli));
    a.hi = std::max(50, ceil10(max_milli));
    return a;
}

std::optional<PictureFormat> picture_format(const QString& path) {
    if (path.endsWith(u".png", Qt::CaseInsensitive)) {
        return PictureFormat::Png;
    }
    if (path.endsWith(u".pdf", Qt::CaseInsensitive)) {
        return PictureFormat::Pdf;
    }
    return std::nullopt;
}

std::vector<tk::CanvasItem> range_chart_items(QDate first, const RangeColumns& cols,
                                              const ChartChoice& choice,
                                              const std::array<std::int32_t, 21>& colours,
                                              const QFont& font, const TemperatureAxis& axis) {
    std::vector<tk::CanvasItem> items;
    const int days = cols.days();
    const double day_w = kW / days;  // twips
    const double day_px = tk::to_px(day_w);

    // Border and temperature grid exactly as the window's frame.
    items.push_back(line(kX, kY, kX, kY + kH, kBorder, 2));
    items.push_back(line(kX, kY + kH, kX + kW, kY + kH, kBorder, 2));
    items.push_back(line(kX + kW, kY + kH, kX + kW, kY, kBorder, 2));
    items.push_back(line(kX + kW, kY, kX, kY, kBorder, 2));

    // Days wide enough for a date or a day number get a grid line and a
    // label each; narrower ones a line each Monday while weeks are apart,
    // and always one, heavier, at each month's start.
    const QFontMetricsF fm(font);
    const bool full = fm.horizontalAdvance(QStringLiteral("12-22")) + 6 <= day_px;
    const bool numbers = !full && fm.horizontalAdvance(QStringLiteral("28")) + 3 <= day_px;
    const bool daily = full || numbers;
    const bool weekly = !daily && 7 * day_px >= 20;
    // Where even months are too narrow, the lines mark years, or every tenth,
    // hundredth or thousandth year, the widest that stays 20 pixels apart.
    int years = 0;
    if (!daily && 30 * day_px < 20) {
        years = 1;
        while (years < 1000 && 365.0 * years * day_px < 20) {
            years *= 10;
        }
    }
    const auto period_starts = [&](QDate date) {
        return years == 0 ? date.day() == 1
                          : date.day() == 1 && date.month() == 1 && date.year() % years == 0;
    };
    for (int d = 1; d <= days; ++d) {
        const QDate date = first.addDays(d);
        const bool month = period_starts(date);
        if (!daily && !month && !(weekly && date.dayOfWeek() == Qt::Monday) && d != days) {
            continue;
        }
        const double x = kX + d * day_w;
        items.push_back(line(x, kY, x, kY + kH, kGrid, month && d != days ? 2 : 1));
    }
    axis_items(items, axis, font);

    // Date labels under the frame, where the window has its hours: each day's
    // centred under it while "12-22" fits, or its day of the month, else each
    // month's name at its first day (the year's number for January), or the
    // years' numbers where the lines mark years.
    const double label_y = kY + kH + 50;
    if (full || numbers) {
        for (int d = 0; d < days; ++d) {
            const QDate date = first.addDays(d);
            const QString s = full ? date.toString(u"MM-dd") : QString::number(date.day());
            const double centre = kX + (d + 0.5) * day_w;
            items.push_back(
                text(centre - fm.horizontalAdvance(s) * tk::kTwipsPerPixel / 2, label_y, s));
        }
    } else {
        const QLocale c = QLocale::c();
        double free_from = 0;  // twips: labels never overlap
        for (int d = 0; d < days; ++d) {
            const QDate date = first.addDays(d);
            if (!period_starts(date) && d != 0) {
                continue;
            }
            const QString s = years > 0 || (date.month() == 1 && d != 0)
                                  ? QString::number(date.year())
                                  : c.monthName(date.month(), QLocale::ShortFormat);
            const double x = kX + d * day_w;
            if (x >= free_from) {
                items.push_back(text(x, label_y, s));
                free_from = x + (fm.horizontalAdvance(s) + 6) * tk::kTwipsPerPixel;
            }
        }
    }

    // Each column joins the last reading of the one before it, then runs
    // from its lowest to its highest reading: the curve's whole extent at
    // every pixel, however many minutes fall into it.
    const double col_w = kW / cols.columns();
    const auto y_of = [&](double t) { return y_on(axis, t); };
    for (int k = 0; k < 9; ++k) {
        if (!choice.channels[k]) {
            continue;
        }
        const auto colour = static_cast<tk::Colour>(colours[k + 1]);
        for (int c = 0; c < cols.columns(); ++c) {
            const RangeColumns::Cell& cell = cols.cell(k, c);
            if (!cell.any) {
                continue;
            }
            const double x = kX + (c + 0.5) * col_w;
            if (c > 0 && cols.cell(k, c - 1).any) {
                push_clipped(items, line(x - col_w, y_of(cols.cell(k, c - 1).last), x,
                                         y_of(cell.first), colour, 1));
            }
            push_clipped(items, line(x, y_of(cell.max), x, y_of(cell.min), colour, 1));
        }
    }
    for (const auto& t : choice.temperature_cursors) {
        if (t) {
            push_clipped(items,
                         line(kX, y_of(t->toDouble()), kX + kW, y_of(t->toDouble()), kCursor, 1));
        }
    }
    return items;
}

std::vector<tk::CanvasItem> report_day_items(const std::vector<tk::CanvasItem>& window,
                                             const TemperatureAxis& axis, const QFont& font) {
    std::vector<tk::CanvasItem> frame;
    std::vector<tk::CanvasItem> curves;
    // The window places a curve's reading T at 5000 - 80 T twips (0 to 50
    // degrees over the frame's 4000); the report puts it on its own axis.
    const auto remap = [&](double y) { return y_on(axis, (kY + kH - y) / (kH / 50)); };
    for (const tk::CanvasItem& item : window) {
        if (const auto* t = std::get_if<tk::CanvasText>(&item)) {
            // The window's two temperature labels, the texts above the
            // frame's bottom edge (the time labels stand below it), give way
            // to the axis's.
            if (t->y >= static_cast<float>(kY + kH)) {
                frame.push_back(item);
            }
            continue;
        }
        tk::CanvasLine l = std::get<tk::CanvasLine>(item);
        if (l.colour == kBorder) {
            frame.push_back(l);
        } else if (l.colour == kGrid) {
            if (l.x1 == l.x2) {
                frame.push_back(l);  // the time grid stays; the temperature grid is the axis's
            }
        } else if (l.x1 == l.x2 && l.y1 == static_cast<float>(kY) &&
                   l.y2 == static_cast<float>(kY + kH)) {
            curves.push_back(l);  // a time cursor spans the frame
        } else {
            l.y1 = static_cast<float>(remap(l.y1));
            l.y2 = static_cast<float>(remap(l.y2));
            curves.push_back(l);
        }
    }
    axis_items(frame, axis, font);
    for (const tk::CanvasItem& c : curves) {
        push_clipped(frame, std::get<tk::CanvasLine>(c));
    }
    return frame;
}

void paint_items(QPainter& p, const std::vector<tk::CanvasItem>& items, const QFont& font,
                 QPointF origin) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setFont(font);
    const QFontMetricsF fm(font, p.device());
    // Lines of one colour and width in one call, as the canvas batches them.
    std::vector<QLineF> batch;
    tk::Colour colour = 0;
    int width = 0;
    const auto flush = [&] {
        if (batch.empty()) {
            return;
        }
        QPen pen(tk::to_qcolor(colour));
        pen.setWidth(width);
        pen.setCapStyle(Qt::SquareCap);
        p.setPen(pen);
        p.drawLines(batch.data(), static_cast<int>(batch.size()));
        batch.clear();
    };
    for (const tk::CanvasItem& item : items) {
        if (const auto* l = std::get_if<tk::CanvasLine>(&item)) {
            if (!batch.empty() && (l->colour != colour || l->width != width)) {
                flush();
            }
            colour = l->colour;
            width = l->width;
            batch.emplace_back(QPointF(tk::to_px(l->x1), tk::to_px(l->y1)) - origin,
                               QPointF(tk::to_px(l->x2), tk::to_px(l->y2)) - origin);
        } else {
            flush();
            const auto& t = std::get<tk::CanvasText>(item);
            p.setPen(tk::to_qcolor(t.colour));
            p.drawText(QPointF(tk::to_px(t.x), tk::to_px(t.y) + fm.ascent()) - origin, t.text);
        }
    }
    flush();
    p.restore();
}

ReportLayout lay_out_report(const std::vector<tk::CanvasItem>& items, const PictureFrame& frame) {
    // The frame and room for its labels, whatever the items hold: a report
    // picture has the same size for any reading, and a line outside the
    // frame has been clipped to it.
    (void)items;
    const QFontMetricsF fm(frame.font);
    QRectF box(tk::to_px(kX) - 50, tk::to_px(kY) - 10, tk::to_px(kW) + 50 + 24,
               tk::to_px(kH) + 10 + 4 + fm.height() + 2);
    box = QRectF(std::floor(box.left()), std::floor(box.top()), std::ceil(box.width()),
                 std::ceil(box.height()));

    ReportLayout out;
    out.chart = box;
    const QFontMetricsF tfm(title_font(frame.font));
    out.chart_at = QPointF(kMargin, kMargin + std::ceil(tfm.height()) + kGap);
    out.legend_y = out.chart_at.y() + box.height() + kGap;
    const double width = box.width() + 2 * kMargin;
    const double height = out.legend_y + std::ceil(fm.height()) + kMargin;
    out.size = QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
    return out;
}

void paint_report(QPainter& p, const std::vector<tk::CanvasItem>& items, const PictureFrame& frame,
                  const ReportLayout& layout) {
    p.fillRect(QRectF(QPointF(0, 0), QSizeF(layout.size)), Qt::white);

    const QFont tf = title_font(frame.font);
    const QFontMetricsF tfm(tf, p.device());
    p.setFont(tf);
    p.setPen(Qt::black);
    const double room = layout.size.width() - 2 * kMargin;
    p.drawText(QPointF(kMargin, kMargin + tfm.ascent()),
               tfm.elidedText(frame.title, Qt::ElideMiddle, room));

    p.save();
    p.setClipRect(QRectF(layout.chart_at, layout.chart.size()));
    paint_items(p, items, frame.font, layout.chart.topLeft() - layout.chart_at);
    p.restore();

    // The legend: a short stroke of each shown channel's colour and its name.
    const QFontMetricsF fm(frame.font, p.device());
    p.setFont(frame.font);
    double x = kMargin;
    const double mid = layout.legend_y + fm.height() / 2;
    for (int k = 0; k < 9; ++k) {
        if (!frame.channels[k]) {
            continue;
        }
        QPen pen(tk::to_qcolor(static_cast<tk::Colour>(frame.colours[k + 1])));
        pen.setWidth(3);
        p.setPen(pen);
        p.drawLine(QPointF(x, mid), QPointF(x + 18, mid));
        p.setPen(Qt::black);
        const QString name = QStringLiteral("T%1").arg(k + 1);
        p.drawText(QPointF(x + 23, layout.legend_y + fm.ascent()), name);
        x += 23 + fm.horizontalAdvance(name) + 14;
    }
}

namespace {

// PNG through QImage (at `scale` pixels per picture pixel) or PDF through
// QPdfWriter (one page of the picture's size), into `out`.
template <class Paint>
bool paint_picture(QIODevice& out, PictureFormat format, QSize size, double scale,
                   const QString& title, Paint&& paint, QString& error) {
    bool ok = true;
    if (format == PictureFormat::Png) {
        QImage image(QSize(static_cast<int>(std::ceil(size.width() * scale)),
                           static_cast<int>(std::ceil(size.height() * scale))),
                     QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter p(&image);
            p.scale(scale, scale);
            paint(p);
        }
        // Encoded in memory (a picture is tens of kilobytes), then written in
        // one checked write: the PNG library would print its own complaint
        // if the reader of a pipe went away in the middle.
        QByteArray png;
        QBuffer buffer(&png);
        ok = buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG") &&
             out.write(png) == png.size();
    } else {
        QPdfWriter pdf(&out);
        pdf.setResolution(96);
        pdf.setCreator(QStringLiteral("kalmo-plot"));
        pdf.setTitle(title);
        const QSizeF points(size.width() * 72.0 / 96, size.height() * 72.0 / 96);
        pdf.setPageLayout(
            QPageLayout(QPageSize(points, QPageSize::Point, QString(), QPageSize::ExactMatch),
                        QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        QPainter p;
        ok = p.begin(&pdf);
        if (ok) {
            paint(p);
            ok = p.end();
        }
    }
    if (!ok) {
        error = out.errorString().isEmpty() || out.errorString() == u"Unknown error"
                    ? QStringLiteral("the picture could not be written")
                    : out.errorString();
    }
    return ok;
}

// The same into a file replaced atomically.
template <class Paint>
bool save_picture(const QString& path, PictureFormat format, QSize size, double scale,
                  const QString& title, Paint&& paint, QString& error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("cannot write '%1': %2").arg(path, file.errorString());
        return false;
    }
    QString why;
    if (!paint_picture(file, format, size, scale, title, paint, why) || !file.commit()) {
        error = QStringLiteral("cannot write '%1': %2")
                    .arg(path, file.error() != QFileDevice::NoError ? file.errorString() : why);
        file.cancelWriting();
        return false;
    }
    return true;
}

}  // namespace

bool write_report(const QString& path, PictureFormat format,
                  const std::vector<tk::CanvasItem>& items, const PictureFrame& frame, QSize& size,
                  QString& error) {
    const ReportLayout layout = lay_out_report(items, frame);
    size = format == PictureFormat::Png ? layout.size * frame.scale : layout.size;
    return save_picture(
        path, format, layout.size, frame.scale, frame.title,
        [&](QPainter& p) { paint_report(p, items, frame, layout); }, error);
}

bool write_report(QIODevice& out, PictureFormat format, const std::vector<tk::CanvasItem>& items,
                  const PictureFrame& frame, QSize& size, QString& error) {
    const ReportLayout layout = lay_out_report(items, frame);
    size = format == PictureFormat::Png ? layout.size * frame.scale : layout.size;
    return paint_picture(
        out, format, layout.size, frame.scale, frame.title,
        [&](QPainter& p) { paint_report(p, items, frame, layout); }, error);
}

namespace {

template <class Write>
bool canvas_picture(PictureFormat format, tk::Canvas& canvas, const QFont& font, QSize& size,
                    Write&& write) {
    const QImage& image = canvas.image();
    size = image.size();
    if (format == PictureFormat::Png) {
        // The window's own pixels.
        return write([&](QPainter& p) { p.drawImage(0, 0, image); });
    }
    const QColor background = image.pixelColor(0, 0);  // nothing paints the corner
    return write([&, background](QPainter& p) {
        p.fillRect(QRect(QPoint(0, 0), size), background);
        paint_items(p, canvas.items(), font, QPointF(0, 0));
    });
}

}  // namespace

bool write_canvas(const QString& path, PictureFormat format, tk::Canvas& canvas, const QFont& font,
                  QSize& size, QString& error) {
    return canvas_picture(format, canvas, font, size, [&](auto&& paint) {
        return save_picture(path, format, size, 1, QString(), paint, error);
    });
}

bool write_canvas(QIODevice& out, PictureFormat format, tk::Canvas& canvas, const QFont& font,
                  QSize& size, QString& error) {
    return canvas_picture(format, canvas, font, size, [&](auto&& paint) {
        return paint_picture(out, format, size, 1, QString(), paint, error);
    });
}

namespace {

// The report's page, in 96ths of an inch (the pictures' pixels).
constexpr double kPageMargin = 48;  // half an inch
constexpr double kRowHeight = 17;
constexpr double kFooter = 24;

QFont sized(const QFont& base, double points, bool bold = false) {
    QFont f = base;
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

}  // namespace

bool write_pdf_report(QIODevice& out, const std::vector<tk::CanvasItem>& items,
                      const PictureFrame& frame, const ReportDocument& doc, const RowSource& rows,
                      int& pages, QString& error) {
    QPdfWriter pdf(&out);
    pdf.setResolution(96);
    pdf.setCreator(QStringLiteral("kalmo-plot"));
    pdf.setTitle(doc.heading);
    pdf.setPageLayout(QPageLayout(QPageSize(doc.letter ? QPageSize::Letter : QPageSize::A4),
                                  QPageLayout::Landscape, QMarginsF(0, 0, 0, 0)));
    const QRectF page = pdf.pageLayout().fullRectPixels(96);
    const QRectF body = page.adjusted(kPageMargin, kPageMargin, -kPageMargin, -kPageMargin);

    QPainter p;
    if (!p.begin(&pdf)) {
        error = QStringLiteral("the PDF could not be started");
        return false;
    }
    const QFont heading_font = sized(frame.font, 16, true);
    const QFont detail_font = sized(frame.font, 9);
    const QFont table_font = sized(frame.font, 9);
    const QFont table_bold = sized(frame.font, 9, true);
    const QFontMetricsF hfm(heading_font, &pdf);
    const QFontMetricsF dfm(detail_font, &pdf);
    const QFontMetricsF tfm(table_font, &pdf);

    // The table's columns: the date's wide, the figures right aligned.
    std::vector<double> widths = {200, 70, 90, 80, 80, 80, 110};
    const double natural = std::accumulate(widths.begin(), widths.end(), 0.0);
    for (double& w : widths) {
        w *= body.width() / natural;  // across the page
    }
    const auto draw_row = [&](double y, const QStringList& cells, bool bold) {
        p.setFont(bold ? table_bold : table_font);
        double x = body.left();
        for (int i = 0; i < cells.size() && i < static_cast<int>(widths.size()); ++i) {
            const QRectF cell(x + 4, y, widths[static_cast<std::size_t>(i)] - 8, kRowHeight);
            p.drawText(cell, (i < 2 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter,
                       cells[i].isEmpty() ? QStringLiteral("-") : cells[i]);
            x += widths[static_cast<std::size_t>(i)];
        }
    };
    const double table_w = std::accumulate(widths.begin(), widths.end(), 0.0);
    const auto draw_header = [&](double y) {
        p.fillRect(QRectF(body.left(), y, table_w, kRowHeight), QColor(0xE6, 0xE6, 0xE6));
        p.setPen(Qt::black);
        draw_row(y, doc.columns, true);
        return y + kRowHeight;
    };

    // Page one: the title block and the chart, then as many rows as fit.
    p.setPen(Qt::black);
    p.setFont(heading_font);
    double y = body.top();
    p.drawText(QPointF(body.left(), y + hfm.ascent()), doc.heading);
    y += hfm.height() + 6;
    p.setFont(detail_font);
    for (const QString& line : doc.details) {
        p.drawText(QPointF(body.left(), y + dfm.ascent()),
                   dfm.elidedText(line, Qt::ElideMiddle, body.width()));
        y += dfm.height();
    }
    y += 8;

    const ReportLayout layout = lay_out_report(items, frame);
    // The chart as large as leaves room for the first rows, at most 58% of
    // the page's height.
    // A table that fits on the first page below a slightly smaller chart
    // gets its room; a longer one continues anyway, and the chart keeps its size.
    const double rows_first = doc.rows <= 10 ? static_cast<double>(doc.rows) : 5;
    const double chart_room = std::min(
        body.height() * 0.58, body.bottom() - kFooter - y - (rows_first + 1) * kRowHeight - 12);
    const double scale =
        std::min(body.width() / layout.size.width(), chart_room / layout.size.height());
    p.save();
    p.translate(body.left(), y);
    p.scale(scale, scale);
    paint_report(p, items, frame, layout);
    p.restore();
    y += layout.size.height() * scale + 10;

    const double first_rows_room = body.bottom() - kFooter - y - kRowHeight;
    const qint64 first_rows =
        std::max<qint64>(1, static_cast<qint64>(first_rows_room / kRowHeight));
    const double later_top = body.top() + dfm.height() + 6;
    const qint64 later_rows = std::max<qint64>(
        1, static_cast<qint64>((body.bottom() - kFooter - later_top - kRowHeight) / kRowHeight));
    pages = 1;
    if (doc.rows > first_rows) {
        pages += static_cast<int>((doc.rows - first_rows + later_rows - 1) / later_rows);
    }
    int page_no = 1;
    const auto footer = [&] {
        p.setFont(detail_font);
        p.setPen(Qt::black);
        const QString text = QStringLiteral("page %1 of %2").arg(page_no).arg(pages);
        p.drawText(QRectF(body.left(), body.bottom() - dfm.height(), body.width(), dfm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, text);
        p.drawText(QRectF(body.left(), body.bottom() - dfm.height(), body.width(), dfm.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, doc.heading);
    };

    y = draw_header(y);
    qint64 left_on_page = first_rows;
    qint64 row_index = 0;
    bool ok = true;
    const bool made = rows([&](const QStringList& row) {
        if (left_on_page == 0) {
            footer();
            if (!pdf.newPage()) {
                ok = false;
                return false;
            }
            ++page_no;
            p.setFont(detail_font);
            p.setPen(Qt::black);
            p.drawText(QPointF(body.left(), body.top() + dfm.ascent()),
                       QStringLiteral("%1, figures continued").arg(doc.heading));
            y = draw_header(later_top);
            left_on_page = later_rows;
        }
        if (row_index % 2 == 1) {
            p.fillRect(QRectF(body.left(), y, table_w, kRowHeight), QColor(0xF5, 0xF5, 0xF5));
        }
        p.setPen(Qt::black);
        draw_row(y, row, row.value(0).contains(u'/'));
        y += kRowHeight;
        --left_on_page;
        ++row_index;
        return true;
    });
    footer();
    ok = p.end() && ok && made;
    if (!ok) {
        error = out.errorString().isEmpty() || out.errorString() == u"Unknown error"
                    ? QStringLiteral("the report could not be written")
                    : out.errorString();
    }
    return ok;
}

}  // namespace kalmo::report
