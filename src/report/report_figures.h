#pragma once
// The figures of a range as the tools print them: per day and over the
// range, each channel's readings, minimum, maximum and mean and the day's
// missing minutes, as a text table or as CSV (RFC 4180).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <vector>

#include "report/day_range.h"

namespace kalmo::report {

// A reading with as few decimals as it needs, at least one: 23.5, 25.0, 9.99.
QString reading_text(double v);

// Rows of date, channel, readings, min, max, mean, missing minutes: each day's
// chosen channels, then (for more than one day) the range's, dated with the
// ISO 8601 interval "2026-12-01/2026-12-31". A channel without readings has
// empty figures.
std::vector<QStringList> figure_rows(const RangeRun& run, const std::array<bool, 9>& channels);

// The rows as CSV with the header
// date,channel,readings,min,max,mean,missing_minutes.
QByteArray figures_csv(const RangeRun& run, const std::array<bool, 9>& channels);

// The rows as an aligned table, then each day's missing minutes as stretches.
QString figures_table(const RangeRun& run, const std::array<bool, 9>& channels);

}  // namespace kalmo::report
