/*
 * Converts between typed channel lists and nine on/off flags, where channel n sits at index n - 1.
 * Parsing is all or nothing: one bad part rejects the whole text, while repeated or overlapping
 * parts merge. Text written for a set with a channel on parses back to the same flags, but "none"
 * does not parse.
 */
#include "report/channel_list.h"

#include <QStringList>

namespace kalmo::report {

std::optional<std::array<bool, 9>> parse_channels(const QString& text) {
    std::array<bool, 9> on{};
    if (text.trimmed().isEmpty()) {
        return std::nullopt;
    }
    for (QString part : text.split(u',')) {
        part = part.trimmed();
        // Empty pieces are kept, so "1,,3" and "5-" each leave an empty end that toInt refuses
        // below.
        const QStringList ends = part.split(u'-');
        if (ends.size() > 2) {
            return std::nullopt;
        }
        int first = 0;
        int last = 0;
        for (int i = 0; i < ends.size(); ++i) {
            QString e = ends[i].trimmed();
            if (e.startsWith(u'T') || e.startsWith(u't')) {
                e.remove(0, 1);
            }
            bool ok = false;
            const int n = e.toInt(&ok);
            if (!ok || n < 1 || n > 9) {
                return std::nullopt;
            }
            (i == 0 ? first : last) = n;
        }
        if (ends.size() == 1) {
            last = first;
        }
        // A backward range such as "7-5" is refused, not swapped.
        if (first > last) {
            return std::nullopt;
        }
        for (int k = first; k <= last; ++k) {
            on[static_cast<std::size_t>(k - 1)] = true;
        }
    }
    return on;
}

QString channel_list(const std::array<bool, 9>& on) {
    QStringList parts;
    for (int k = 0; k < 9; ++k) {
        if (!on[static_cast<std::size_t>(k)]) {
            continue;
        }
        int last = k;
        while (last + 1 < 9 && on[static_cast<std::size_t>(last + 1)]) {
            ++last;
        }
        // Only three or more in a row become a range: from k = 0, last = 2 gives "T1-T3", but last
        // = 1 gives "T1" here and "T2" below.
        parts << (last > k + 1 ? QStringLiteral("T%1-T%2").arg(k + 1).arg(last + 1)
                               : QStringLiteral("T%1").arg(k + 1));
        if (last == k + 1) {
            parts << QStringLiteral("T%1").arg(last + 1);
        }
        // Resume after the run, so its channels are not listed again.
        k = last;
    }
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(u',');
}

}  // namespace kalmo::report
