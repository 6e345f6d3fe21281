#include "report/chart.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <map>

namespace kalmo::report {
namespace {

constexpr QRgb kBorder = 0xFF646464;  // the window's border grey
// Lighter than the window's grid, so the grey curve (T9) stands apart.
constexpr QRgb kGrid = 0xFFDCDCDC;
constexpr QRgb kGridMajor = 0xFFB8B8B8;
constexpr QRgb kText = 0xFF000000;
constexpr QRgb kCursor = 0xFF000000;
constexpr QRgb kSharedLimit = 0xFF303030;
constexpr double kMarkerSpacing = 64;  // pixels between a curve's markers
constexpr double kGap = 4;             // between the plot and its labels

// The window's curve colours (0x00BBGGRR there), so a report looks like the
// window it came from.
constexpr std::uint32_t kWindowColours[9] = {0x000000C0, 0x000040C0, 0x0000C0C0,
                                             0x0000C000, 0x00C0C000, 0x00C00000,
                                             0x00FF8080, 0x00C000C0, 0x00808080};

QRgb from_window(std::uint32_t bbggrr) {
    return qRgb(static_cast<int>(bbggrr & 0xFF), static_cast<int>((bbggrr >> 8) & 0xFF),
                static_cast<int>((bbggrr >> 16) & 0xFF));
}

QString degree_label(int t) {
    return QStringLiteral("%1 °C").arg(t);
}

ChartPath path(QPolygonF points, QRgb colour, double width = 1, QList<qreal> dashes = {}) {
    return {std::move(points), colour, width, std::move(dashes), false};
}

ChartPath segment(double x1, double y1, double x2, double y2, QRgb colour, double width = 1) {
    return path(QPolygonF{QPointF(x1, y1), QPointF(x2, y2)}, colour, width);
}

ChartText label(QPointF at, const QString& text, Qt::Alignment align, double scale = 1) {
    return {at, text, kText, align, scale, false, false};
}

struct Axes {
    const ChartContent& c;
    QRectF plot;
    double y(double celsius) const {
        return plot.top() + (c.axis.hi - celsius) * plot.height() / (c.axis.hi - c.axis.lo);
    }
    double y_milli(std::int32_t milli) const { return y(milli / 1000.0); }
    // The x of a minute counted from the first day's midnight.
    double x(double minute) const {
        return plot.left() + minute * plot.width() / (1440.0 * c.days);
    }
};

void temperature_axis(std::vector<ChartItem>& items, const Axes& a, const QFontMetricsF& fm) {
    const TemperatureAxis& axis = a.c.axis;
    const int step = axis.step();
    const int first = static_cast<int>(std::ceil(axis.lo / static_cast<double>(step))) * step;
    for (int t = first; t <= axis.hi; t += step) {
        const double y = a.y(t);
        if (t > axis.lo && t < axis.hi) {
            items.push_back(
                segment(a.plot.left(), y, a.plot.right(), y, t == 0 ? kGridMajor : kGrid));
        }
        items.push_back(label(QPointF(a.plot.left() - kGap, y), degree_label(t),
                              Qt::AlignRight | Qt::AlignVCenter));
    }
    double widest = 0;
    for (int t = first; t <= axis.hi; t += step) {
        widest = std::max(widest, fm.horizontalAdvance(degree_label(t)));
    }
    ChartText title =
        label(QPointF(a.plot.left() - kGap - widest - kGap - fm.height() / 2, a.plot.center().y()),
              QStringLiteral("Temperature"), Qt::AlignCenter);
    title.vertical = true;
    items.push_back(title);
}

void day_time_axis(std::vector<ChartItem>& items, const Axes& a, const QFontMetricsF& fm) {
    // A label every two hours where they fit, else every six.
    const double hour_w = a.plot.width() / 24;
    const int every = 2 * hour_w >= fm.horizontalAdvance(QStringLiteral("00:00")) + 8 ? 2 : 6;
    for (int h = 0; h <= 24; h += every) {
        const double x = a.x(h * 60);
        if (h > 0 && h < 24) {
            items.push_back(
                segment(x, a.plot.top(), x, a.plot.bottom(), h % 6 == 0 ? kGridMajor : kGrid));
        }
        items.push_back(label(QPointF(x, a.plot.bottom() + kGap),
                              QStringLiteral("%1:00").arg(h, 2, 10, QLatin1Char('0')),
                              Qt::AlignHCenter | Qt::AlignTop));
    }
    items.push_back(label(QPointF(a.plot.center().x(), a.plot.bottom() + kGap + fm.height() + 2),
                          QStringLiteral("Time of day"), Qt::AlignHCenter | Qt::AlignTop));
}

// The date axis of a range: a grid line and a label per day while they fit
// ("12-22", else the day of the month) with the months named under them;
// narrower days get a line each Monday while weeks stay apart and one,
// heavier, at each month's start, labelled by month (January by its year);
// where even months crowd, the lines and labels mark years, or every tenth,
// hundredth or thousandth year.
void date_axis(std::vector<ChartItem>& items, const Axes& a, const QFontMetricsF& fm) {
    const int days = a.c.days;
    const QDate first = a.c.first;
    const double day_px = a.plot.width() / days;
    const bool full = fm.horizontalAdvance(QStringLiteral("12-22")) + 6 <= day_px;
    const bool numbers = !full && fm.horizontalAdvance(QStringLiteral("28")) + 3 <= day_px;
    const bool daily = full || numbers;
    const bool weekly = !daily && 7 * day_px >= 20;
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
    for (int d = 1; d < days; ++d) {
        const QDate date = first.addDays(d);
        const bool month = period_starts(date);
        if (!daily && !month && !(weekly && date.dayOfWeek() == Qt::Monday)) {
            continue;
        }
        const double x = a.x(d * 1440.0);
        items.push_back(segment(x, a.plot.top(), x, a.plot.bottom(), month ? kGridMajor : kGrid));
    }

    const double row1 = a.plot.bottom() + kGap;
    const double row2 = row1 + fm.height();
    const QLocale c = QLocale::c();
    if (daily) {
        for (int d = 0; d < days; ++d) {
            const QDate date = first.addDays(d);
            const QString s = full ? date.toString(u"MM-dd") : QString::number(date.day());
            items.push_back(
                label(QPointF(a.x((d + 0.5) * 1440), row1), s, Qt::AlignHCenter | Qt::AlignTop));
        }
        // Each month by name and year under its days, centred on the part shown.
        int d = 0;
        while (d < days) {
            const QDate date = first.addDays(d);
            const int left = std::min<qint64>(days - d, date.daysInMonth() - date.day() + 1);
            const QString s = c.monthName(date.month(), QLocale::LongFormat) + u' ' +
                              QString::number(date.year());
            items.push_back(label(QPointF(a.x((d + left / 2.0) * 1440), row2), s,
                                  Qt::AlignHCenter | Qt::AlignTop));
            d += left;
        }
    } else {
        double free_from = -1e9;  // labels never overlap
        for (int d = 0; d < days; ++d) {
            const QDate date = first.addDays(d);
            if (!period_starts(date) && d != 0) {
                continue;
            }
            const QString s = years > 0 || (date.month() == 1 && d != 0)
                                  ? QString::number(date.year())
                                  : c.monthName(date.month(), QLocale::ShortFormat);
            const double x = a.x(d * 1440.0);
            if (x >= free_from) {
                items.push_back(label(QPointF(x, row1), s, Qt::AlignLeft | Qt::AlignTop));
                free_from = x + fm.horizontalAdvance(s) + 6;
            }
        }
    }
    items.push_back(label(QPointF(a.plot.center().x(), row2 + (daily ? fm.height() : 0)),
                          QStringLiteral("Date"), Qt::AlignHCenter | Qt::AlignTop));
}

constexpr double kLimitScale = 0.85;  // of the font, for the limits' names

QString limit_name(bool high, const std::vector<int>& channels) {
    QStringList names;
    for (int k : channels) {
        names << QStringLiteral("T%1").arg(k + 1);
    }
    return (high ? QStringLiteral("high ") : QStringLiteral("low ")) + names.join(u',');
}

// The limit values of the channels shown, each with its channels.
std::map<std::pair<std::int32_t, bool>, std::vector<int>> limit_values(const ChartContent& c) {
    std::map<std::pair<std::int32_t, bool>, std::vector<int>> lines;  // (value, high) -> channels
    for (int k = 0; k < 9; ++k) {
        const auto ki = static_cast<std::size_t>(k);
        if (!c.channels[ki]) {
            continue;
        }
        const Limits& l = c.limits[ki];
        if (l.low) {
            lines[{*l.low, false}].push_back(k);
        }
        if (l.high) {
            lines[{*l.high, true}].push_back(k);
        }
    }
    return lines;
}

// One line per limit value: in the channel's colour when one channel has it,
// dark grey when several share it, named in the margin right of the plot,
// level with its line, so a name never covers a curve. Names of lines close
// together are moved apart, the nearest free place first.
void limit_lines(std::vector<ChartItem>& items, const Axes& a, const QFontMetricsF& fm) {
    std::vector<QRectF> taken;  // the names placed so far
    // Names stay between the plot's top label and its bottom edge, clear of
    // the time axis's last label below the plot.
    const double top = a.plot.top() - fm.height() / 2;
    const double bottom = a.plot.bottom();
    for (const auto& [key, channels] : limit_values(a.c)) {
        const double y = a.y_milli(key.first);
        if (y < a.plot.top() - 0.5 || y > a.plot.bottom() + 0.5) {
            continue;
        }
        const QRgb colour = channels.size() == 1
                                ? channel_styles()[static_cast<std::size_t>(channels[0])].colour
                                : kSharedLimit;
        items.push_back(path(QPolygonF{QPointF(a.plot.left(), y), QPointF(a.plot.right(), y)},
                             colour, 1.5, {7, 3}));
        const QString text = limit_name(key.second, channels);
        const QSizeF size(fm.horizontalAdvance(text) * kLimitScale, fm.height() * kLimitScale);
        const auto box_at = [&](double centre) {
            const double t = std::clamp(centre - size.height() / 2, top, bottom - size.height());
            return QRectF(QPointF(a.plot.right() + kGap, t), size);
        };
        const auto free = [&](const QRectF& box) {
            return std::none_of(taken.begin(), taken.end(),
                                [&](const QRectF& r) { return r.intersects(box); });
        };
        QRectF box = box_at(y);
        for (int step = 1; !free(box) && step <= 40; ++step) {
            // Half a name's height at a time, below then above.
            const double shift = (step + 1) / 2 * size.height() / 2;
            box = box_at(step % 2 == 1 ? y + shift : y - shift);
        }
        ChartText t = label(box.topLeft(), text, Qt::AlignLeft | Qt::AlignTop, kLimitScale);
        t.colour = colour;
        items.push_back(t);
        taken.push_back(box);
    }
}

void push_curve(std::vector<ChartItem>& items, QPolygonF& points, const ChannelStyle& s) {
    if (points.size() == 1) {
        // A reading alone between gaps: its marker shows it.
        items.push_back(ChartMark{points.front(), s.marker, s.colour, 3});
    } else if (points.size() > 1) {
        ChartPath p = path(points, s.colour, 1, s.dashes);
        p.curve = true;
        items.push_back(std::move(p));
    }
    points.clear();
}

// A day minute by minute: a reading joins the one of the minute before;
// a minute without a reading leaves a gap.
void day_curves(std::vector<ChartItem>& items, const Axes& a, std::vector<ChartMark>& marks) {
    const DayScan& scan = *a.c.day;
    const int every =
        std::max(1, static_cast<int>(std::lround(1440 * kMarkerSpacing / a.plot.width())));
    for (int k = 0; k < 9; ++k) {
        const auto ki = static_cast<std::size_t>(k);
        if (!a.c.channels[ki]) {
            continue;
        }
        const ChannelStyle& s = channel_styles()[ki];
        const int offset = k * every / 9;  // markers of different channels apart
        QPolygonF points;
        int previous = -2;
        for (int i = 0; i < scan.order.size; ++i) {
            const int slot = scan.order.order[static_cast<std::size_t>(i)];
            const int minute = slot_minute(scan.clock, slot);
            const char* rec = scan.record[static_cast<std::size_t>(slot)];
            const std::int32_t v =
                rec != nullptr ? scan.milli[static_cast<std::size_t>(slot)][ki] : kNoReading;
            // A gap, or the clock set back to a minute already drawn.
            if (v == kNoReading || minute != previous + 1) {
                push_curve(items, points, s);
            }
            previous = minute;
            if (v == kNoReading) {
                continue;
            }
            const QPointF at(a.x(minute), a.y_milli(v));
            points << at;
            if ((minute - offset) % every == 0 && a.plot.contains(at)) {
                marks.push_back({at, s.marker, s.colour, 3});
            }
        }
        push_curve(items, points, s);
    }
}

// A range from its pixel columns: each column from the last reading of the
// one before through its lowest and highest to its last; an empty column is
// a gap.
void range_curves(std::vector<ChartItem>& items, const Axes& a, std::vector<ChartMark>& marks) {
    const RangeColumns& cols = *a.c.columns;
    const double col_w = a.plot.width() / cols.columns();
    const int every = std::max(1, static_cast<int>(std::lround(kMarkerSpacing / col_w)));
    for (int k = 0; k < 9; ++k) {
        const auto ki = static_cast<std::size_t>(k);
        if (!a.c.channels[ki]) {
            continue;
        }
        const ChannelStyle& s = channel_styles()[ki];
        const int offset = k * every / 9;
        QPolygonF points;
        for (int c = 0; c < cols.columns(); ++c) {
            const RangeColumns::Cell& cell = cols.cell(k, c);
            if (!cell.any) {
                push_curve(items, points, s);
                continue;
            }
            const double x = a.plot.left() + (c + 0.5) * col_w;
            points << QPointF(x, a.y(cell.first)) << QPointF(x, a.y(cell.min))
                   << QPointF(x, a.y(cell.max)) << QPointF(x, a.y(cell.last));
            const QPointF mid(x, a.y(cell.last));
            if ((c - offset) % every == 0 && a.plot.contains(mid)) {
                marks.push_back({mid, s.marker, s.colour, 3});
            }
        }
        push_curve(items, points, s);
    }
}

void cursors(std::vector<ChartItem>& items, const Axes& a) {
    for (const auto& t : a.c.temperature_cursors) {
        if (t) {
            const double y = a.y_milli(*t);
            items.push_back(segment(a.plot.left(), y, a.plot.right(), y, kCursor));
        }
    }
    for (const auto& m : a.c.time_cursors) {
        if (m && a.c.days == 1) {
            const double x = a.x(*m);
            items.push_back(segment(x, a.plot.top(), x, a.plot.bottom(), kCursor));
        }
    }
}

QPainterPath marker_path(Marker m, QPointF at, double r) {
    QPainterPath p;
    switch (m) {
        case Marker::Circle:
        case Marker::Disc:
            p.addEllipse(at, r, r);
            break;
        case Marker::Square:
        case Marker::FilledSquare:
            p.addRect(QRectF(at.x() - r * 0.85, at.y() - r * 0.85, 1.7 * r, 1.7 * r));
            break;
        case Marker::Triangle:
        case Marker::FilledTriangle:
            p.addPolygon(QPolygonF{
                QPointF(at.x(), at.y() - r * 1.1), QPointF(at.x() + r, at.y() + r * 0.8),
                QPointF(at.x() - r, at.y() + r * 0.8), QPointF(at.x(), at.y() - r * 1.1)});
            break;
        case Marker::Diamond:
            p.addPolygon(QPolygonF{QPointF(at.x(), at.y() - r * 1.2), QPointF(at.x() + r, at.y()),
                                   QPointF(at.x(), at.y() + r * 1.2), QPointF(at.x() - r, at.y()),
                                   QPointF(at.x(), at.y() - r * 1.2)});
            break;
        case Marker::Plus:
            p.moveTo(at.x() - r * 1.2, at.y());
            p.lineTo(at.x() + r * 1.2, at.y());
            p.moveTo(at.x(), at.y() - r * 1.2);
            p.lineTo(at.x(), at.y() + r * 1.2);
            break;
        case Marker::Cross:
            p.moveTo(at.x() - r, at.y() - r);
            p.lineTo(at.x() + r, at.y() + r);
            p.moveTo(at.x() - r, at.y() + r);
            p.lineTo(at.x() + r, at.y() - r);
            break;
    }
    return p;
}

bool filled(Marker m) {
    return m == Marker::Disc || m == Marker::FilledSquare || m == Marker::FilledTriangle;
}

}  // namespace

int TemperatureAxis::step() const {
    // At most about twelve steps across the plot.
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

TemperatureAxis axis_covering(std::int32_t min_milli, std::int32_t max_milli,
                              const std::vector<std::int32_t>& limits) {
    TemperatureAxis a;
    const auto floor10 = [](std::int32_t milli) {
        return static_cast<int>(std::floor(milli / 10000.0)) * 10;
    };
    const auto ceil10 = [](std::int32_t milli) {
        return static_cast<int>(std::ceil(milli / 10000.0)) * 10;
    };
    a.lo = std::min(0, floor10(min_milli));
    a.hi = std::max(50, ceil10(max_milli));
    // Both ends on a label, and no limit on an end, where its line would be
    // the plot's frame and nobody could see it. Each turn only widens the
    // axis, and the step only grows with it, so this settles in a few turns.
    for (;;) {
        const int s = a.step();
        TemperatureAxis b{static_cast<int>(std::floor(a.lo / static_cast<double>(s))) * s,
                          static_cast<int>(std::ceil(a.hi / static_cast<double>(s))) * s};
        for (const std::int32_t l : limits) {
            if (l == b.lo * 1000) {
                b.lo -= s;
            }
            if (l == b.hi * 1000) {
                b.hi += s;
            }
        }
        if (b == a) {
            return a;
        }
        a = b;
    }
}

const std::array<ChannelStyle, 9>& channel_styles() {
    static const std::array<ChannelStyle, 9> styles = [] {
        const QList<qreal> dashes[9] = {
            {},                      // T1 solid
            {6, 3},                  // dashed
            {1.5, 2.5},              // dotted
            {8, 3, 2, 3},            // dash and dot
            {14, 4},                 // long dashes
            {5, 2, 1.5, 2, 1.5, 2},  // dash and two dots
            {3, 3},                  // short dashes
            {11, 3, 4, 3},           // long and short
            {2, 6},                  // sparse dots
        };
        const Marker markers[9] = {Marker::Circle,         Marker::Square, Marker::Triangle,
                                   Marker::Diamond,        Marker::Disc,   Marker::FilledSquare,
                                   Marker::FilledTriangle, Marker::Plus,   Marker::Cross};
        std::array<ChannelStyle, 9> s{};
        for (std::size_t k = 0; k < 9; ++k) {
            s[k] = {from_window(kWindowColours[k]), dashes[k], markers[k]};
        }
        return s;
    }();
    return styles;
}

QFont report_font(double points) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("AR PL UMing TW")});
    f.setPointSizeF(points);
    // No ligatures: a PDF's "fi" stays two letters that search and copy finds.
    f.setStyleStrategy(QFont::PreferNoShaping);
    return f;
}

ChartMargins chart_margins(const ChartContent& c, const QFont& font) {
    const QFontMetricsF fm(font);
    ChartMargins m;
    double widest = 0;
    const int step = c.axis.step();
    for (int t = static_cast<int>(std::ceil(c.axis.lo / static_cast<double>(step))) * step;
         t <= c.axis.hi; t += step) {
        widest = std::max(widest, fm.horizontalAdvance(degree_label(t)));
    }
    m.left = kGap + widest + kGap + fm.height() + 2;
    m.top = fm.height() / 2 + 1;
    m.right = fm.horizontalAdvance(QStringLiteral("24:00")) / 2 + 2;
    // The limits' names stand right of the plot.
    for (const auto& [key, channels] : limit_values(c)) {
        m.right = std::max(
            m.right,
            kGap + fm.horizontalAdvance(limit_name(key.second, channels)) * kLimitScale + 2);
    }
    const int rows = c.days == 1 ? 1 : 2;  // a range names its months under the days
    m.bottom = kGap + rows * fm.height() + 2 + fm.height() + 2;
    return m;
}

std::vector<ChartItem> chart_items(const ChartContent& c, const QRectF& plot, const QFont& font) {
    std::vector<ChartItem> items;
    const QFontMetricsF fm(font);
    const Axes a{c, plot};
    temperature_axis(items, a, fm);
    if (c.days == 1) {
        day_time_axis(items, a, fm);
    } else {
        date_axis(items, a, fm);
    }
    limit_lines(items, a, fm);
    std::vector<ChartMark> marks;
    if (c.day != nullptr) {
        day_curves(items, a, marks);
    } else if (c.columns != nullptr) {
        range_curves(items, a, marks);
    }
    // Markers over every curve, so none hides another's.
    for (const ChartMark& m : marks) {
        items.push_back(m);
    }
    cursors(items, a);
    const QPolygonF border{plot.topLeft(), plot.topRight(), plot.bottomRight(), plot.bottomLeft(),
                           plot.topLeft()};
    items.push_back(path(border, kBorder, 1));
    return items;
}

std::vector<ChartItem> legend_items(const ChartContent& c, QPointF top_left, double width,
                                    const QFont& font, double& height,
                                    std::array<QRectF, 9>* samples) {
    std::vector<ChartItem> items;
    const QFontMetricsF fm(font);
    constexpr double kSample = 34;
    const double row_h = std::max(fm.height(), 10.0) + 4;
    double x = top_left.x();
    double y = top_left.y();
    for (int k = 0; k < 9; ++k) {
        const auto ki = static_cast<std::size_t>(k);
        if (!c.channels[ki]) {
            continue;
        }
        const ChannelStyle& s = channel_styles()[ki];
        const QString name =
            c.names[ki].isEmpty() || c.names[ki] == QStringLiteral("T%1").arg(k + 1)
                ? QStringLiteral("T%1").arg(k + 1)
                : QStringLiteral("T%1 %2").arg(k + 1).arg(c.names[ki]);
        const double entry = kSample + 5 + fm.horizontalAdvance(name) + 16;
        if (x > top_left.x() && x + entry > top_left.x() + width) {
            x = top_left.x();
            y += row_h;
        }
        const double mid = y + row_h / 2;
        items.push_back(
            path(QPolygonF{QPointF(x, mid), QPointF(x + kSample, mid)}, s.colour, 1.5, s.dashes));
        items.push_back(ChartMark{QPointF(x + kSample / 2, mid), s.marker, s.colour, 3.5});
        items.push_back(
            label(QPointF(x + kSample + 5, mid), name, Qt::AlignLeft | Qt::AlignVCenter));
        if (samples != nullptr) {
            (*samples)[ki] = QRectF(x, mid - 5, kSample, 10);
        }
        x += entry;
    }
    height = y + row_h - top_left.y();
    return items;
}

void paint_chart(QPainter& p, const std::vector<ChartItem>& items, const QFont& font,
                 const QRectF& plot) {
    p.save();
    for (const ChartItem& item : items) {
        if (const auto* l = std::get_if<ChartPath>(&item)) {
            // Lines unsmoothed, as the window draws them: a curve keeps its
            // exact colour, and a printer gets crisp strokes.
            p.setRenderHint(QPainter::Antialiasing, false);
            QPen pen{QColor(l->colour)};
            pen.setWidthF(l->width);
            pen.setJoinStyle(Qt::MiterJoin);
            if (l->dashes.isEmpty()) {
                pen.setCapStyle(Qt::SquareCap);
            } else {
                pen.setCapStyle(Qt::FlatCap);
                pen.setDashPattern(l->dashes);
            }
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            if (l->curve) {
                p.setClipRect(plot);
            }
            p.drawPolyline(l->points);
            if (l->curve) {
                p.setClipping(false);
            }
        } else if (const auto* m = std::get_if<ChartMark>(&item)) {
            p.setRenderHint(QPainter::Antialiasing, true);
            QPen pen{QColor(m->colour)};
            pen.setWidthF(1.2);
            p.setPen(pen);
            p.setBrush(filled(m->marker) ? QBrush(QColor(m->colour)) : QBrush(Qt::white));
            const QPainterPath shape = marker_path(m->marker, m->at, m->radius);
            if (m->marker == Marker::Plus || m->marker == Marker::Cross) {
                pen.setWidthF(1.6);
                p.setPen(pen);
                p.strokePath(shape, pen);
            } else {
                p.drawPath(shape);
            }
        } else {
            const auto& t = std::get<ChartText>(item);
            p.setRenderHint(QPainter::TextAntialiasing, true);
            QFont f = font;
            if (t.scale != 1) {
                f.setPointSizeF(font.pointSizeF() * t.scale);
            }
            f.setBold(t.bold);
            p.setFont(f);
            p.setPen(QColor(t.colour));
            const QFontMetricsF fm(f, p.device());
            const QSizeF size(fm.horizontalAdvance(t.text), fm.height());
            if (t.vertical) {
                p.save();
                p.translate(t.at);
                p.rotate(-90);
                p.drawText(
                    QRectF(-size.width() / 2, -size.height() / 2, size.width() + 1, size.height()),
                    Qt::AlignCenter, t.text);
                p.restore();
                continue;
            }
            double x = t.at.x();
            double y = t.at.y();
            if (t.align & Qt::AlignRight) {
                x -= size.width();
            } else if (t.align & Qt::AlignHCenter) {
                x -= size.width() / 2;
            }
            if (t.align & Qt::AlignBottom) {
                y -= size.height();
            } else if (t.align & Qt::AlignVCenter) {
                y -= size.height() / 2;
            }
            p.drawText(QPointF(x, y + fm.ascent()), t.text);
        }
    }
    p.restore();
}

}  // namespace kalmo::report
