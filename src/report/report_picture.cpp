/*
 * Turns a picture into a PNG or a one-page PDF from a single layout. write_picture() has
 * lay_out_picture() measure title, margins and legend in picture pixels, then paint_picture()
 * draws from those positions onto an image or a PDF page. Measuring and painting have to use the
 * same fonts and the same legend place and width, or text would run out of the space kept for it.
 * The window's canvas has fixed places and no title, while a report picture grows in height with
 * its title and legend.
 */
#include "report/report_picture.h"

#include <QBuffer>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <cmath>

namespace kalmo::report {
namespace {

constexpr double kWidth = 760;  // a report picture, in pixels at scale 1
constexpr double kMargin = 12;
constexpr double kPlotHeight = 300;
constexpr QRgb kWindowBackground = 0xFFF0F0F0;

// The window's canvas and its chart frame, in twips (15 to the pixel).
constexpr double kTwips = 15;
const QSize kCanvasSize(766, 507);
// In pixels about 533 by 267 at (46.7, 66.7); the right edge is at 580 of the canvas's 766.
const QRectF kCanvasPlot(700 / kTwips, 1000 / kTwips, 8000 / kTwips, 4000 / kTwips);

QFont picture_font(const Picture& p) {
    // The window's canvas leaves less room beside its frame.
    return report_font(p.window_canvas ? 7 : 8);
}

QFont title_font() {
    QFont f = report_font(9.5);
    f.setBold(true);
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

// Fills each line with as many pieces as fit. The text "a/bc d" is cut into "a/", "bc " and "d",
// and a new line starts where the next piece would pass the width.
QStringList wrap_lines(const QString& text, const QFontMetricsF& fm, double width) {
    QStringList lines;
    QString line;
    const auto fits = [&](const QString& s) { return fm.horizontalAdvance(s) <= width; };
    // Pieces end after a blank or a "/", so a path breaks between folders.
    QStringList pieces;
    QString piece;
    for (const QChar c : text) {
        piece += c;
        if (c == u' ' || c == u'/') {
            pieces << piece;
            piece.clear();
        }
    }
    if (!piece.isEmpty()) {
        pieces << piece;
    }
    for (QString p : pieces) {
        if (fits(line + p)) {
            line += p;
            continue;
        }
        if (!line.isEmpty()) {
            lines << line.trimmed();
            line.clear();
        }
        // A piece wider than the line itself breaks anywhere.
        while (!fits(p) && p.size() > 1) {
            // Looks for the longest beginning that fits, but takes at least one character, so the
            // loop ends even when the width is less than a single letter.
            qsizetype n = p.size() - 1;
            while (n > 1 && !fits(p.left(n))) {
                --n;
            }
            lines << p.left(n);
            p = p.mid(n);
        }
        // What is left of a long piece starts the next line, and later pieces may still join it.
        line = p;
    }
    // Empty or blank text still gives one empty line, so a caller can count on a line being there.
    if (!line.trimmed().isEmpty() || lines.isEmpty()) {
        lines << line.trimmed();
    }
    return lines;
}

PictureLayout lay_out_picture(const Picture& picture) {
    PictureLayout l;
    const QFont font = picture_font(picture);
    const ChartMargins m = chart_margins(picture.chart, font);
    double legend_h = 0;
    if (picture.window_canvas) {
        l.plot = kCanvasPlot;
        l.legend_at = QPointF(kCanvasPlot.left(), kCanvasPlot.bottom() + m.bottom + 2);
        l.legend_width = kCanvasPlot.width() + m.right;
        l.size = kCanvasSize;
        // The title stays empty here, and that is how paint_picture() knows to draw none.
        return l;
    }
    const QFontMetricsF tfm(title_font());
    l.title_top = kMargin;
    l.title = wrap_lines(picture.title, tfm, kWidth - 2 * kMargin);
    const double chart_top = kMargin + l.title.size() * tfm.height() + 6;
    // The margins come out of a fixed width of 736: with 40 on the left and 60 on the right the
    // plot is 636 wide. Its height does not depend on them.
    l.plot = QRectF(kMargin + m.left, chart_top + m.top, kWidth - 2 * kMargin - m.left - m.right,
                    kPlotHeight);
    l.legend_at = QPointF(kMargin, l.plot.bottom() + m.bottom + 4);
    l.legend_width = kWidth - 2 * kMargin;
    // Called only for the height it puts into legend_h; the items are made again when painting.
    legend_items(picture.chart, l.legend_at, l.legend_width, font, legend_h);
    // Rounded up, so a fraction of a pixel at the bottom is not cut off.
    l.size = QSize(static_cast<int>(kWidth),
                   static_cast<int>(std::ceil(l.legend_at.y() + legend_h + kMargin)));
    return l;
}

void paint_picture(QPainter& p, const Picture& picture, const PictureLayout& l) {
    const QFont font = picture_font(picture);
    p.fillRect(QRectF(QPointF(0, 0), QSizeF(l.size)),
               QColor(picture.window_canvas ? kWindowBackground : 0xFFFFFFFF));
    if (!l.title.isEmpty()) {
        const QFont tf = title_font();
        const QFontMetricsF tfm(tf, p.device());
        p.setFont(tf);
        p.setPen(Qt::black);
        double y = l.title_top;
        for (const QString& line : l.title) {
            // drawText() takes the baseline, so the ascent is added to the line's top.
            p.drawText(QPointF(kMargin, y + tfm.ascent()), line);
            y += tfm.height();
        }
    }
    paint_chart(p, chart_items(picture.chart, l.plot, font), font, l.plot);
    double legend_h = 0;
    paint_chart(p, legend_items(picture.chart, l.legend_at, l.legend_width, font, legend_h), font,
                l.plot);
}

bool write_picture(QIODevice& out, PictureFormat format, const Picture& picture, QSize& size,
                   QString& error) {
    const PictureLayout layout = lay_out_picture(picture);
    bool ok = true;
    if (format == PictureFormat::Png) {
        // The canvas ignores the scale, as its size is to be exactly 766 by 507. A report picture
        // at scale 2 is 1520 pixels wide.
        const double scale = picture.window_canvas ? 1 : picture.scale;
        QImage image(QSize(static_cast<int>(std::ceil(layout.size.width() * scale)),
                           static_cast<int>(std::ceil(layout.size.height() * scale))),
                     QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            // The block ends the painter before the image is encoded.
            QPainter p(&image);
            p.scale(scale, scale);
            paint_picture(p, picture, layout);
        }
        size = image.size();
        // Encoded in memory (a picture is tens of kilobytes), then written in
        // one checked write: the PNG library would print its own complaint
        // if the reader of a pipe went away in the middle.
        QByteArray png;
        QBuffer buffer(&png);
        ok = buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG") &&
             out.write(png) == png.size();
    } else {
        size = layout.size;
        QPdfWriter pdf(&out);
        // At 96 dots to the inch one unit of the page is one picture pixel, so the layout is
        // painted without scaling.
        pdf.setResolution(96);
        pdf.setCreator(QStringLiteral("kalmo-plot"));
        pdf.setTitle(picture.title);
        // Page sizes are in points, 72 to the inch: 760 pixels become 570 points. ExactMatch keeps
        // the page from being taken for a standard size close to it.
        const QSizeF points(layout.size.width() * 72.0 / 96, layout.size.height() * 72.0 / 96);
        pdf.setPageLayout(
            QPageLayout(QPageSize(points, QPageSize::Point, QString(), QPageSize::ExactMatch),
                        QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        QPainter p;
        ok = p.begin(&pdf);
        if (ok) {
            paint_picture(p, picture, layout);
            // The PDF is completed only by end(), so its result counts as well.
            ok = p.end();
        }
    }
    if (!ok) {
        // "Unknown error" is what a QIODevice says when no error was set, which would tell the
        // user nothing.
        error = out.errorString().isEmpty() || out.errorString() == u"Unknown error"
                    ? QStringLiteral("the picture could not be written")
                    : out.errorString();
    }
    return ok;
}

}  // namespace kalmo::report
