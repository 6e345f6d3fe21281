#pragma once
// The system clock as the two texts the clock tick parses, whatever the locale.

#include <QDateTime>
#include <QString>

namespace tk {

// Year/month/day with "/", four-digit year, no leading zeros: 2004/9/8.
QString date_text(const QDateTime& t);

// Eleven characters on the 12-hour clock: half-day marker ("上午" or "下午"),
// a blank, hh:mm:ss. 15:04:05 gives "下午 03:04:05", 00:30:00 "上午 12:30:00".
QString time_text(const QDateTime& t);

}  // namespace tk
