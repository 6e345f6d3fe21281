/*
 * Builds both texts from the date's and time's numbers and fixed literals, so no locale setting
 * can change their shape.
 */
#include "toolkit/clock_text.h"

namespace tk {

QString date_text(const QDateTime& t) {
    const QDate d = t.date();
    return QStringLiteral("%1/%2/%3")
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(d.month())
        .arg(d.day());
}

QString time_text(const QDateTime& t) {
    const QTime tm = t.time();
    // Midnight and noon both leave remainder 0 and show as 12; only the marker tells them apart.
    const int h12 = tm.hour() % 12 == 0 ? 12 : tm.hour() % 12;
    const QString marker = tm.hour() < 12 ? QStringLiteral("上午") : QStringLiteral("下午");
    return QStringLiteral("%1 %2:%3:%4")
        .arg(marker)
        .arg(h12, 2, 10, QLatin1Char('0'))
        .arg(tm.minute(), 2, 10, QLatin1Char('0'))
        .arg(tm.second(), 2, 10, QLatin1Char('0'));
}

}  // namespace tk
