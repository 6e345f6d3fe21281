#pragma once
// Report pictures: a title over the chart and its legend, as a PNG, or laid
// out as the window's canvas (its size, the chart where the window has its
// frame) as a PNG or a one-page PDF.

#include <QFont>
#include <QFontMetricsF>
#include <QIODevice>
#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>

#include "report/chart.h"

namespace kalmo::report {

enum class PictureFormat { Png, Pdf };

// The format a file name asks for (.png or .pdf, any case), or no value.
std::optional<PictureFormat> picture_format(const QString& path);

// `text` broken into lines no wider than `width`: at blanks where it can,
// after a "/" in a long path, else anywhere. Nothing is left out.
QStringList wrap_lines(const QString& text, const QFontMetricsF& fm, double width);

struct Picture {
    QString title;
    ChartContent chart;
    double scale = 2;  // PNG pixels per picture pixel
    // Laid out as the window's canvas, 766 x 507 pixels, the chart where the
    // window has its frame.
    bool window_canvas = false;
};

struct PictureLayout {
    QSize size;  // in picture pixels
    QRectF plot;
    QStringList title;
    double title_top = 0;
    QPointF legend_at;
    double legend_width = 0;
};
PictureLayout lay_out_picture(const Picture& picture);
void paint_picture(QPainter& p, const Picture& picture, const PictureLayout& layout);

// Writes the picture into `out`: a PNG at the picture's scale, or a PDF page
// of the picture's size (96 pixels to the inch). `size` is what was written
// (the PNG's pixels). False with `error` set when it cannot be written.
bool write_picture(QIODevice& out, PictureFormat format, const Picture& picture, QSize& size,
                   QString& error);

}  // namespace kalmo::report
