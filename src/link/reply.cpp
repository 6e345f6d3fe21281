// The controller's reply rules, apart from the window's receive tick.

#include "link/reply.h"

#include "daylog/text.h"

namespace kalmo::link {

std::optional<QString> framed_reading(QStringView gathered) {
    if (gathered.isEmpty() || gathered.back() != u'\n') {
        return std::nullopt;
    }
    if (gathered.size() == kReplyLength) {
        return gathered.mid(4, 4).toString();
    }
    return kNoReading;
}

QString zero_tested(const QString& reading) {
    return text_value(reading) == 0 ? kNoReading : reading;
}

}  // namespace kalmo::link
