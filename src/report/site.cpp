/*
 * Reads a site file in two passes and words its limits and calibrations for a report.
 * check_lines() goes over the raw text, stops at the first mistake and notes the line of each key;
 * Values then takes the values through QSettings and uses those lines in its own messages. Reading
 * starts from plain_site(), so a channel the file does not name keeps its T number. Limits are
 * held as whole thousandths of a degree, so they compare exactly. A failed read may leave the site
 * partly filled, so the error has to be looked at first.
 */
#include "report/site.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <map>

#include "report/channel_list.h"

namespace kalmo::report {
namespace {

// A site file is a page of text; anything far larger is not one.
constexpr qint64 kMaxSiteBytes = 1 << 20;

// check_lines() refuses a key that is not in these lists, so one that Values is to read must be
// added here too.
const QStringList kSiteKeys = {"name", "chamber", "controller", "serial", "channels"};
const QStringList kChannelKeys = {"name", "location", "probe", "certificate",    "calibrated",
                                  "due",  "low",      "high",  "allowed_minutes"};

// Thousandths as degrees with at least one decimal: 8500 gives 8.5 and 8000 gives 8.0. The sign is
// put on at the end, because -500 / 1000 is 0 and would lose it. Widening before the negation
// keeps the lowest 32-bit value from overflowing.
QString degrees(std::int32_t milli) {
    const qint64 a = milli < 0 ? -static_cast<qint64>(milli) : milli;
    QString s = QString::number(a / 1000) + u'.' +
                QStringLiteral("%1").arg(a % 1000, 3, 10, QLatin1Char('0'));
    while (s.endsWith(u'0') && s[s.size() - 2] != u'.') {
        s.chop(1);
    }
    return milli < 0 ? u'-' + s : s;
}

// Where each key of each section stands in the file, found by reading its
// lines: QSettings reads the values, but says neither which line is wrong
// nor that a key is misspelt, and a misspelt limit must not vanish quietly.
struct KeyPlace {
    int line = 0;
};
using Places = std::map<QString, KeyPlace>;  // "T1/low" -> its line

// Returns the first mistake as "path:line: why", or an empty string when the lines are in order.
// Only then is `places` complete.
QString check_lines(const QString& path, const QByteArray& bytes, Places& places) {
    const QStringList lines = QString::fromUtf8(bytes).split(u'\n');
    QString group;
    std::map<QString, int> groups;
    const auto at = [&](int n, const QString& why) {
        return QStringLiteral("%1:%2: %3").arg(path).arg(n).arg(why);
    };
    for (int i = 0; i < lines.size(); ++i) {
        const int n = i + 1;
        // Trimming also takes off the CR of a file with CR LF line ends.
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#')) {
            continue;
        }
        if (line.startsWith(u'[')) {
            if (!line.endsWith(u']')) {
                return at(n, QStringLiteral("a section header ends with ']'"));
            }
            group = line.mid(1, line.size() - 2).trimmed();
            // Case counts: [t1] is an unknown section, as is [T10].
            static const QRegularExpression channel(QStringLiteral("^T[1-9]$"));
            if (group != u"site" && !channel.match(group).hasMatch()) {
                return at(n, QStringLiteral("unknown section [%1]: the sections are [site] and "
                                            "[T1] to [T9]")
                                 .arg(group));
            }
            // A section may stand only once, so a channel's settings are all in one place.
            if (const auto it = groups.find(group); it != groups.end()) {
                return at(
                    n, QStringLiteral("[%1] again (first on line %2)").arg(group).arg(it->second));
            }
            groups[group] = n;
            continue;
        }
        // The first "=" divides the line, so a value may hold more of them.
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0) {
            return at(n, QStringLiteral("neither [section] nor key=value: '%1'").arg(line));
        }
        const QString key = line.left(eq).trimmed();
        if (group.isEmpty()) {
            return at(n, QStringLiteral("'%1' before any section ([site], [T1] to [T9])").arg(key));
        }
        const QStringList& known = group == u"site" ? kSiteKeys : kChannelKeys;
        if (!known.contains(key)) {
            return at(n, QStringLiteral("unknown key '%1' in [%2]: its keys are %3")
                             .arg(key, group, known.join(QStringLiteral(", "))));
        }
        // The same "section/key" form that QSettings uses, so one string finds both the value and
        // its line.
        const QString full = group + u'/' + key;
        // QSettings holds one value for a key, so of two "low" lines one would be lost without a
        // word.
        if (const auto it = places.find(full); it != places.end()) {
            return at(n, QStringLiteral("'%1' in [%2] again (first on line %3)")
                             .arg(key, group)
                             .arg(it->second.line));
        }
        places[full] = {n};
    }
    return {};
}

// A value as text: QSettings splits an unquoted value at its commas.
QString text_of(const QVariant& v) {
    return v.typeId() == QMetaType::QStringList ? v.toStringList().join(QStringLiteral(", "))
                                                : v.toString().trimmed();
}

// A day the calendar lacks, such as 2026-02-30, gives no value, and neither does text that is not
// ten characters long.
std::optional<QDate> parse_day(const QString& text) {
    const QDate d = QDate::fromString(text, u"yyyy-MM-dd");
    if (!d.isValid() || text.size() != 10) {
        return std::nullopt;
    }
    return d;
}

}  // namespace

QString limits_text(const Limits& l) {
    if (l.low && l.high) {
        return QStringLiteral("%1 to %2 °C").arg(degrees(*l.low), degrees(*l.high));
    }
    if (l.high) {
        return QStringLiteral("at most %1 °C").arg(degrees(*l.high));
    }
    if (l.low) {
        return QStringLiteral("at least %1 °C").arg(degrees(*l.low));
    }
    return QStringLiteral("none");
}

// The first case that holds is the one told. For a period from 1 to 31 March, a due date of 27
// February is overdue, 15 March falls within the period, and 31 March is still in date, since the
// due day itself counts as covered. A calibration after the first day is told before the due date
// is looked at. An invalid first or last day skips the comparisons that need it.
QString calibration_text(const ChannelInfo& c, QDate first_day, QDate last_day) {
    if (!c.due.isValid()) {
        return c.calibrated.isValid() ? QStringLiteral("calibrated %1, no due date")
                                            .arg(c.calibrated.toString(u"yyyy-MM-dd"))
                                      : QStringLiteral("not given");
    }
    const QString due = c.due.toString(u"yyyy-MM-dd");
    if (c.calibrated.isValid() && first_day.isValid() && c.calibrated > first_day) {
        return QStringLiteral("calibrated %1, after the period began")
            .arg(c.calibrated.toString(u"yyyy-MM-dd"));
    }
    if (last_day.isValid() && c.due < last_day) {
        return first_day.isValid() && c.due < first_day
                   ? QStringLiteral("overdue since %1").arg(due)
                   : QStringLiteral("due %1, within the period").arg(due);
    }
    return QStringLiteral("in date until %1").arg(due);
}

bool Site::has_limits() const {
    for (const ChannelInfo& c : channel) {
        if (c.limits.any()) {
            return true;
        }
    }
    return false;
}

Site plain_site() {
    Site s;
    for (int k = 0; k < 9; ++k) {
        s.channel[static_cast<std::size_t>(k)].name = QStringLiteral("T%1").arg(k + 1);
    }
    return s;
}

// Works on the digits and not through a double, so no rounding comes in: "8.5" has its decimals
// filled up to "500" and gives 8 * 1000 + 500 = 8500. One to three decimals may follow the point;
// "8.", ".5" and "8.1234" give no value.
std::optional<std::int32_t> parse_milli(const QString& text) {
    static const QRegularExpression number(
        QStringLiteral("^([+-]?)([0-9]{1,6})(?:\\.([0-9]{1,3}))?$"));
    const QRegularExpressionMatch m = number.match(text.trimmed());
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    QString frac = m.captured(3);
    while (frac.size() < 3) {
        frac += u'0';
    }
    const qint64 milli = m.captured(2).toLongLong() * 1000 + frac.toLongLong();
    // Far beyond any reading a four-character field holds, but no overflow.
    if (milli > 100000LL * 1000) {
        return std::nullopt;
    }
    // The sign comes last, so "-0.5" gives -500 although its whole part is 0.
    return static_cast<std::int32_t>(m.captured(1) == u"-" ? -milli : milli);
}

// Takes low:high or low:high:minutes, so "2:8:30" gives 2000, 8000 and 30 minutes. Both limits are
// needed here, unlike in a site file, and the low one must be below the high one. Without a third
// part the minutes keep their default.
std::optional<Limits> parse_limits(const QString& text) {
    const QStringList parts = text.split(u':');
    if (parts.size() != 2 && parts.size() != 3) {
        return std::nullopt;
    }
    Limits l;
    l.low = parse_milli(parts[0]);
    l.high = parse_milli(parts[1]);
    if (!l.low || !l.high || *l.low >= *l.high) {
        return std::nullopt;
    }
    if (parts.size() == 3) {
        bool ok = false;
        l.allowed_minutes = parts[2].trimmed().toInt(&ok);
        if (!ok || l.allowed_minutes < 0) {
            return std::nullopt;
        }
    }
    return l;
}

namespace {

// The values of a site file whose lines have been checked, each failure
// named by the line its key stands on.
struct Values {
    Values(const QString& file, Places& lines) : path(file), places(lines) {}
    const QString& path;
    Places& places;
    // Made from `path`, so it has to stay declared after it: members are initialised in the order
    // of their declaration.
    const QSettings ini{path, QSettings::IniFormat};
    QString error;

    bool has(const QString& key) const { return places.count(key) != 0; }
    QString operator()(const QString& key) const { return text_of(ini.value(key)); }
    bool fail(const QString& key, const QString& why) {
        error = QStringLiteral("%1:%2: %3").arg(path).arg(places[key].line).arg(why);
        return false;
    }

    // `g` is the section with its slash, such as "T1/". A missing key leaves the date invalid,
    // which stands for not given, but a key with nothing after the "=" is an error.
    bool read_dates(const QString& g, ChannelInfo& c) {
        for (const auto& [key, date] : {std::pair{QStringLiteral("calibrated"), &c.calibrated},
                                        std::pair{QStringLiteral("due"), &c.due}}) {
            if (!has(g + key)) {
                continue;
            }
            const auto d = parse_day((*this)(g + key));
            if (!d) {
                return fail(g + key, QStringLiteral("'%1' is no date (YYYY-MM-DD) for %2")
                                         .arg((*this)(g + key), key));
            }
            *date = *d;
        }
        // Both on the same day is accepted.
        if (c.calibrated.isValid() && c.due.isValid() && c.due < c.calibrated) {
            return fail(g + "due", QStringLiteral("the due date %1 is before the calibration %2")
                                       .arg(c.due.toString(u"yyyy-MM-dd"),
                                            c.calibrated.toString(u"yyyy-MM-dd")));
        }
        return true;
    }

    bool read_limits(const QString& g, Limits& l) {
        for (const auto& [key, limit] : {std::pair{QStringLiteral("low"), &l.low},
                                         std::pair{QStringLiteral("high"), &l.high}}) {
            // Unlike a date, a limit left empty counts as not set, so one side may stay open.
            if (!has(g + key) || (*this)(g + key).isEmpty()) {
                continue;
            }
            *limit = parse_milli((*this)(g + key));
            if (!*limit) {
                return fail(g + key, QStringLiteral("'%1' is no temperature for %2 (degrees, such "
                                                    "as -20 or 8.5)")
                                         .arg((*this)(g + key), key));
            }
        }
        // Equal limits are refused too. Both are set here, so "high" has a line for the message.
        if (l.low && l.high && *l.low >= *l.high) {
            return fail(g + "high",
                        QStringLiteral("the low limit %1 is not below the high limit %2")
                            .arg((*this)(g + "low"), (*this)(g + "high")));
        }
        // An absent key keeps the default; an empty one fails, because toInt() takes no empty
        // text.
        if (has(g + "allowed_minutes")) {
            bool ok = false;
            l.allowed_minutes = (*this)(g + "allowed_minutes").toInt(&ok);
            if (!ok || l.allowed_minutes < 0) {
                return fail(g + "allowed_minutes",
                            QStringLiteral("'%1' is no number of minutes for allowed_minutes")
                                .arg((*this)(g + "allowed_minutes")));
            }
        }
        return true;
    }

    bool read_channel(int k, ChannelInfo& c) {
        const QString g = QStringLiteral("T%1/").arg(k + 1);
        // Only a name that is not empty replaces the T number set by plain_site().
        if (const QString name = (*this)(g + "name"); !name.isEmpty()) {
            c.name = name;
        }
        c.location = (*this)(g + "location");
        c.probe = (*this)(g + "probe");
        c.certificate = (*this)(g + "certificate");
        // The limits are not read once a date has failed, so the first error is the one kept.
        return read_dates(g, c) && read_limits(g, c.limits);
    }

    bool read_site(Site& s) {
        s.site = (*this)("site/name");
        s.chamber = (*this)("site/chamber");
        s.controller = (*this)("site/controller");
        s.serial = (*this)("site/serial");
        if (has("site/channels")) {
            s.channels = parse_channels((*this)("site/channels"));
            if (!s.channels) {
                return fail(
                    "site/channels",
                    QStringLiteral("'%1' is no channel list (numbers 1 to 9, such as 1-4,7)")
                        .arg((*this)("site/channels")));
            }
        }
        // `k` counts from 0 and the sections from 1, so k = 0 reads [T1]. Channels without a
        // section pass through as well and keep their defaults.
        for (int k = 0; k < 9; ++k) {
            if (!read_channel(k, s.channel[static_cast<std::size_t>(k)])) {
                return false;
            }
        }
        return true;
    }
};

}  // namespace

SiteRead read_site_file(const QString& path) {
    SiteRead r;
    r.site = plain_site();
    const QFileInfo info(path);
    QFile file(path);
    if (!info.exists()) {
        r.error = QStringLiteral("cannot read the site file '%1': no such file").arg(path);
        return r;
    }
    // Checked before opening: a folder or a FIFO is turned away without waiting on it, and the
    // size limit bounds what readAll() brings into memory.
    if (!info.isFile() || info.size() > kMaxSiteBytes) {
        r.error = QStringLiteral("'%1' is no site file (a short text file)").arg(path);
        return r;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        r.error =
            QStringLiteral("cannot read the site file '%1': %2").arg(path, file.errorString());
        return r;
    }
    Places places;
    // Must come before the values are read, because Values takes its line numbers from `places`.
    r.error = check_lines(path, file.readAll(), places);
    if (!r.error.isEmpty()) {
        return r;
    }
    Values values(path, places);
    r.site.path = path;
    if (!values.read_site(r.site)) {
        r.error = values.error;
    }
    return r;
}

}  // namespace kalmo::report
