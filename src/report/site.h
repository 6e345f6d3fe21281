#pragma once
// The site file, kalmo-site.ini beside the day logs: where the logger
// measures, which controller, and for each channel its name, place, probe,
// calibration and limits. A report without one names the channels T1 to T9
// and judges no limits.

#include <QDate>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace kalmo::report {

inline constexpr char kSiteFileName[] = "kalmo-site.ini";

// A channel's limits in thousandths of a degree. A reading equal to a limit
// is within it; either limit may be absent (a fridge may have only a high
// one).
struct Limits {
    std::optional<std::int32_t> low;
    std::optional<std::int32_t> high;
    // An excursion that lasts this many minutes or fewer is allowed.
    int allowed_minutes = 0;
    bool any() const { return low.has_value() || high.has_value(); }
    bool below(std::int32_t milli) const { return low && milli < *low; }
    bool above(std::int32_t milli) const { return high && milli > *high; }
    bool outside(std::int32_t milli) const { return below(milli) || above(milli); }
    bool operator==(const Limits&) const = default;
};

// "-30.0 to -20.0 °C", "at most 8.0 °C", "at least 2.0 °C", or "none".
QString limits_text(const Limits& limits);

// A measuring point: one channel of the controller.
struct ChannelInfo {
    QString name;  // "T1" unless the site file names it
    QString location;
    QString probe;
    QString certificate;
    QDate calibrated;
    QDate due;
    Limits limits;
};

// The calibration of a channel over a period that ends on `last_day`: "in
// date until 2027-03-14", "due date 2026-12-15 passed within the period",
// or "not given".
QString calibration_text(const ChannelInfo& channel, QDate first_day, QDate last_day);

struct Site {
    QString path;  // the file read; empty when there is none
    QString site;
    QString chamber;
    QString controller;
    QString serial;
    // The channels the site has probes on, when it says so.
    std::optional<std::array<bool, 9>> channels;
    std::array<ChannelInfo, 9> channel;
    bool has_limits() const;
};

// T1 to T9, no limits: the report of a folder without a site file.
Site plain_site();

// Reads a site file (QSettings' INI format, UTF-8). A line that is neither a
// [section], key=value nor a comment, an unknown section or key, a key given
// twice, or a value that is no number, date or channel list refuses the file:
// `error` then reads "FILE:LINE: why".
struct SiteRead {
    Site site;
    QString error;
};
SiteRead read_site_file(const QString& path);

// "LO:HI" or "LO:HI:MINUTES" in degrees (up to three decimals), LO below HI;
// no value when it is not that.
std::optional<Limits> parse_limits(const QString& text);

// A temperature in degrees with up to three decimals as thousandths ("-30",
// "8.25", "+2.5"); no value for anything else.
std::optional<std::int32_t> parse_milli(const QString& text);

}  // namespace kalmo::report
