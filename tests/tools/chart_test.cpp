// The report's own chart: a minute without a reading is a gap, never a point
// at 0 °C; the axes read °C and have titles; a freezer and an oven widen the
// axis, which ends on labels with no limit on its frame; the limits are
// named beside the plot; the curves keep the window's colours.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "app/kalmo_form.h"
#include "form/day_log_files.h"
#include "report/chart.h"
#include "report/report_picture.h"
#include "toolkit/virtual_event_loop.h"

namespace kalmo::report {
namespace {

using kalmo::testing::hhmm;

struct Rendered {
    QImage image;
    PictureLayout layout;
    double scale;
    int x(const Picture& p, double minute) const {
        (void)p;
        return static_cast<int>((layout.plot.left() + minute * layout.plot.width() / 1440) * scale);
    }
    int y(const Picture& p, double celsius) const {
        const TemperatureAxis& a = p.chart.axis;
        return static_cast<int>(
            (layout.plot.top() + (a.hi - celsius) * layout.plot.height() / (a.hi - a.lo)) * scale);
    }
};

Rendered render(const Picture& p) {
    QByteArray png;
    QBuffer buffer(&png);
    EXPECT_TRUE(buffer.open(QIODevice::WriteOnly));
    QSize size;
    QString error;
    EXPECT_TRUE(write_picture(buffer, PictureFormat::Png, p, size, error)) << error.toStdString();
    return {QImage::fromData(png, "PNG"), lay_out_picture(p), p.window_canvas ? 1 : p.scale};
}

bool colour_in(const QImage& img, QRect r, QRgb colour) {
    r = r.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            if ((img.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) {
                return true;
            }
        }
    }
    return false;
}

QStringList texts(const std::vector<ChartItem>& items) {
    QStringList out;
    for (const ChartItem& item : items) {
        if (const auto* t = std::get_if<ChartText>(&item)) {
            out << t->text;
        }
    }
    return out;
}

// The same readings every minute of a day.
QByteArray same_all_day(const char* readings) {
    QByteArray text;
    for (int m = 0; m < 1440; ++m) {
        text += readings + hhmm(m) + "\r\n";
    }
    return text;
}

// T1 reads 12.0 all day; T3 5.0 but "__._" from 12:00 to 12:09; T9 never has
// a reading; 18:00 to 18:29 has no record at all.
QByteArray gap_day() {
    QByteArray text;
    for (int m = 0; m < 1440; ++m) {
        if (m >= 1080 && m < 1110) {
            continue;
        }
        const bool gap = m >= 720 && m < 730;
        text += QByteArray("12.0,20.0,") + (gap ? "__._" : " 5.0") +
                ",20.0,20.0,20.0,20.0,20.0,__._," + hhmm(m) + "\r\n";
    }
    return text;
}

TEST(ReportChart, AMinuteWithoutAReadingIsAGapNeverAPointAtZero) {
    const QByteArray bytes = gap_day();
    DayScan scan;
    scan_day_log(bytes, scan);
    for (const bool canvas : {false, true}) {
        SCOPED_TRACE(canvas ? "the window's canvas" : "the report picture");
        Picture p;
        p.title = QStringLiteral("2004-09-08");
        p.chart.first = QDate(2004, 9, 8);
        p.chart.day = &scan;
        p.scale = 2;
        p.window_canvas = canvas;
        const Rendered r = render(p);
        ASSERT_FALSE(r.image.isNull());
        const QRgb t1 = channel_styles()[0].colour;
        const QRgb t3 = channel_styles()[2].colour;
        const QRgb t9 = channel_styles()[8].colour;
        const QRect plot((r.layout.plot.topLeft() * r.scale).toPoint(),
                         (r.layout.plot.bottomRight() * r.scale).toPoint());
        // The 0 °C line holds no curve: neither T3's gap nor T9's silence
        // nor the minutes without a record drop to it.
        const int zero = r.y(p, 0);
        for (const QRgb c : {t1, t3, t9}) {
            EXPECT_FALSE(colour_in(r.image, QRect(plot.left(), zero - 3, plot.width(), 5), c));
        }
        EXPECT_FALSE(colour_in(r.image, plot.adjusted(2, 2, -2, -2), t9)) << "T9 has no reading";
        // T3 breaks off from 12:00 to 12:09, and every curve from 18:00 to 18:29.
        const auto columns = [&](double from, double to) {
            return QRect(r.x(p, from), plot.top() + 2, r.x(p, to) - r.x(p, from),
                         plot.height() - 4);
        };
        if (!canvas) {  // on the canvas's narrower chart the next marker covers ten minutes
            EXPECT_FALSE(colour_in(r.image, columns(722, 727), t3));
        }
        EXPECT_TRUE(colour_in(r.image, columns(700, 715), t3));
        EXPECT_FALSE(colour_in(r.image, columns(1085, 1105), t1));
        for (const int minute : {100, 700, 1300}) {
            EXPECT_TRUE(colour_in(r.image, QRect(r.x(p, minute) - 2, r.y(p, 12) - 2, 5, 5), t1))
                << minute;
        }
    }
}

TEST(ReportChart, TheCurvesKeepTheWindowsColours) {
    tk::VirtualEventLoop loop(QDateTime(QDate(2026, 12, 22), QTime(12, 0)));
    KALMO_form form(loop, std::make_unique<link::AbsentDevice>());
    form.Form_Load();
    for (int k = 0; k < 9; ++k) {
        const auto bbggrr =
            static_cast<std::uint32_t>(form.ch_color[static_cast<std::size_t>(k + 1)]);
        EXPECT_EQ(channel_styles()[static_cast<std::size_t>(k)].colour & 0xFFFFFF,
                  qRgb(bbggrr & 0xFF, (bbggrr >> 8) & 0xFF, (bbggrr >> 16) & 0xFF) & 0xFFFFFF)
            << "T" << k + 1;
    }
}

// A freezer at -18 °C and an oven at 62 °C: the axis widens to -20 to 70 °C
// in steps of 10; its labels read °C and both axes have titles.
TEST(ReportChart, AxesReadDegreesWithTitlesAndWidenForAFreezerAndAnOven) {
    EXPECT_EQ(axis_covering(-18000, 62000), (TemperatureAxis{-20, 70}));
    EXPECT_EQ(axis_covering(0, 50000), (TemperatureAxis{0, 50}));
    EXPECT_EQ(axis_covering(-100, 50100), (TemperatureAxis{-10, 60}));
    EXPECT_EQ((TemperatureAxis{-20, 140}).step(), 20);

    DayScan scan;
    scan_day_log(same_all_day("-18.,62.0,20.0,20.0,20.0,20.0,20.0,20.0,20.0,"), scan);
    ChartContent c;
    c.first = QDate(2004, 9, 8);
    c.day = &scan;
    c.axis = axis_covering(-18000, 62000);
    const QRectF plot(80, 20, 600, 300);
    const QStringList t = texts(chart_items(c, plot, report_font(8)));
    for (const char* s : {"-20 °C", "-10 °C", "0 °C", "10 °C", "70 °C", "Temperature",
                          "Time of day", "00:00", "12:00", "24:00"}) {
        EXPECT_TRUE(t.contains(QString::fromUtf8(s))) << s << ": " << t.join('|').toStdString();
    }
    // The freezer's curve lies at -18 °C: 88 of the axis's 90 degrees below the top.
    bool freezer = false;
    for (const ChartItem& item : chart_items(c, plot, report_font(8))) {
        if (const auto* l = std::get_if<ChartPath>(&item);
            l && l->curve && l->colour == channel_styles()[0].colour) {
            freezer = std::abs(l->points.front().y() - (20 + 88 * 300 / 90.0)) < 0.01;
        }
    }
    EXPECT_TRUE(freezer);
}

// Both ends of the axis are labelled, and no limit lies on an end, where its
// line would be the plot's frame.
TEST(ReportChart, TheAxisEndsOnLabelsWithNoLimitOnItsFrame) {
    struct Case {
        std::int32_t min, max;
        std::vector<std::int32_t> limits;
        TemperatureAxis axis;
    } cases[] = {
        // A freezer at -25 °C below -30 to -20 and an oven at 128 °C above
        // 115 to 125: -30 to 130 has steps of 20, so it grows to -40 to 140.
        {-25000, 128000, {-30000, -20000, 115000, 125000}, {-40, 140}},
        // A fridge kept from 0 to 50 in the window's axis: a step more at
        // each end.
        {2000, 8000, {0, 50000}, {-10, 60}},
        // Limits inside the window's axis leave it as it is.
        {2000, 8000, {2000, 8000}, {0, 50}},
        {-18000, 62000, {}, {-20, 70}},
    };
    for (const Case& c : cases) {
        const TemperatureAxis a = axis_covering(c.min, c.max, c.limits);
        EXPECT_EQ(a, c.axis) << a.lo << " to " << a.hi;
        EXPECT_EQ(a.lo % a.step(), 0) << a.lo;
        EXPECT_EQ(a.hi % a.step(), 0) << a.hi;
    }
}

// Each limit is named right of the plot, where no curve runs, level with its
// line or moved just enough to stay clear of the names near it.
TEST(ReportChart, LimitNamesStandBesideThePlotAndApart) {
    DayScan scan;
    scan_day_log(same_all_day("-25.,120.,20.0,20.0,20.0,20.0,20.0,20.0,20.0,"), scan);
    ChartContent c;
    c.first = QDate(2004, 9, 8);
    c.day = &scan;
    // T1 -30 to -20; T2 115 to 125; T3 to T5 share 18 to 22 and T6 has 19 to 21,
    // four names within 4 degrees of each other.
    c.limits[0] = {-30000, -20000};
    c.limits[1] = {115000, 125000};
    for (int k : {2, 3, 4}) {
        c.limits[static_cast<std::size_t>(k)] = {18000, 22000};
    }
    c.limits[5] = {19000, 21000};
    c.axis =
        axis_covering(-25000, 125000, {-30000, -20000, 115000, 125000, 18000, 22000, 19000, 21000});
    const QFont font = report_font(8);
    const QFontMetricsF fm(font);
    const ChartMargins m = chart_margins(c, font);
    const QRectF plot(80, 20, 600, 300);
    std::vector<QRectF> names;
    for (const ChartItem& item : chart_items(c, plot, font)) {
        const auto* t = std::get_if<ChartText>(&item);
        if (t == nullptr || !(t->text.startsWith(u"high ") || t->text.startsWith(u"low "))) {
            continue;
        }
        const QRectF box(t->at,
                         QSizeF(fm.horizontalAdvance(t->text) * t->scale, fm.height() * t->scale));
        EXPECT_GE(box.left(), plot.right()) << t->text.toStdString();
        EXPECT_LE(box.right(), plot.right() + m.right) << t->text.toStdString();
        EXPECT_GE(box.top(), plot.top() - fm.height()) << t->text.toStdString();
        EXPECT_LE(box.bottom(), plot.bottom()) << t->text.toStdString();
        for (const QRectF& other : names) {
            EXPECT_FALSE(other.intersects(box)) << t->text.toStdString();
        }
        names.push_back(box);
    }
    // T1's two, T2's two, the shared "low T3,T4,T5" and "high T3,T4,T5", T6's two.
    EXPECT_EQ(names.size(), 8U);
}

}  // namespace
}  // namespace kalmo::report
