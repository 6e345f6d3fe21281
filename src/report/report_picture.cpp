#include "report/report_picture.h"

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

}  // namespace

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
                                              const QFont& font) {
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
    for (int d = 1; d <= days; ++d) {
        const QDate date = first.addDays(d);
        const bool month = date.day() == 1;
        if (!daily && !month && !(weekly && date.dayOfWeek() == Qt::Monday) && d != days) {
            continue;
        }
        const double x = kX + d * day_w;
        items.push_back(line(x, kY, x, kY + kH, kGrid, month && d != days ? 2 : 1));
    }
    for (int i = 1; i <= 10; ++i) {
        const double y = kY + i * (kH / 10);
        items.push_back(line(kX, y, kX + kW, y, kGrid, i == 5 ? 2 : 1));
    }
    items.push_back(text(kX - 550, kY - 50, QStringLiteral("  50C")));
    items.push_back(text(kX - 550, kY + kH - 120, QStringLiteral("    0 C")));

    // Date labels under the frame, where the window has its hours: each day's
    // centred under it while "12-22" fits, or its day of the month, else each
    // month's name at its first day (the year's number for January).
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
            if (date.day() != 1 && d != 0) {
                continue;
            }
            const QString s = date.month() == 1 && d != 0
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
    const auto y_of = [](double t) { return 5000 - t * (kH / 50); };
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
                items.push_back(line(x - col_w, y_of(cols.cell(k, c - 1).last), x, y_of(cell.first),
                                     colour, 1));
            }
            items.push_back(line(x, y_of(cell.max), x, y_of(cell.min), colour, 1));
        }
    }
    for (const auto& t : choice.temperature_cursors) {
        if (t) {
            const double y = kY + (50 - t->toDouble()) * (kH / 50);
            items.push_back(line(kX, y, kX + kW, y, kCursor, 1));
        }
    }
    return items;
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
    // What the items cover, in canvas pixels, texts by their font's extent.
    const QFontMetricsF fm(frame.font);
    QRectF box;
    for (const tk::CanvasItem& item : items) {
        QRectF r;
        if (const auto* l = std::get_if<tk::CanvasLine>(&item)) {
            r = QRectF(QPointF(tk::to_px(l->x1), tk::to_px(l->y1)),
                       QPointF(tk::to_px(l->x2), tk::to_px(l->y2)))
                    .normalized()
                    .adjusted(-l->width, -l->width, l->width, l->width);
        } else {
            const auto& t = std::get<tk::CanvasText>(item);
            r = QRectF(tk::to_px(t.x), tk::to_px(t.y), fm.horizontalAdvance(t.text), fm.height());
        }
        box = box.isNull() ? r : box.united(r);
    }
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

    paint_items(p, items, frame.font, layout.chart.topLeft() - layout.chart_at);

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

// PNG through QImage or PDF through QPdfWriter, into a QSaveFile: a reader
// never sees half a picture, and a failed write leaves what was there.
template <class Paint>
bool save_picture(const QString& path, PictureFormat format, QSize size, const QString& title,
                  Paint&& paint, QString& error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("cannot write '%1': %2").arg(path, file.errorString());
        return false;
    }
    bool ok = true;
    if (format == PictureFormat::Png) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter p(&image);
            paint(p);
        }
        ok = image.save(&file, "PNG");
    } else {
        QPdfWriter pdf(&file);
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
    if (!ok || !file.commit()) {
        error = QStringLiteral("cannot write '%1': %2")
                    .arg(path, file.error() != QFileDevice::NoError
                                   ? file.errorString()
                                   : QStringLiteral("the picture could not be encoded"));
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
    size = layout.size;
    return save_picture(
        path, format, layout.size, frame.title,
        [&](QPainter& p) { paint_report(p, items, frame, layout); }, error);
}

bool write_canvas(const QString& path, PictureFormat format, tk::Canvas& canvas, const QFont& font,
                  QSize& size, QString& error) {
    const QImage& image = canvas.image();
    size = image.size();
    if (format == PictureFormat::Png) {
        // The window's own pixels.
        return save_picture(
            path, format, size, QString(), [&](QPainter& p) { p.drawImage(0, 0, image); }, error);
    }
    const QColor background = image.pixelColor(0, 0);  // nothing paints the corner
    return save_picture(
        path, format, size, QString(),
        [&](QPainter& p) {
            p.fillRect(QRect(QPoint(0, 0), size), background);
            paint_items(p, canvas.items(), font, QPointF(0, 0));
        },
        error);
}

}  // namespace kalmo::report
