#include "app/journal.h"

namespace kalmo {

Journal::Journal(std::function<void(const QString&)> sink) : sink_(std::move(sink)) {
    if (!sink_) {
        sink_ = [](const QString& line) {
            std::fputs((line + u'\n').toLocal8Bit().constData(), stderr);
            std::fflush(stderr);
        };
    }
}

void Journal::say(Kind kind, const QDateTime& now, const QString& text) {
    Last& last = last_[static_cast<std::size_t>(kind)];
    const QDateTime minute(now.date(), QTime(now.time().hour(), now.time().minute()));
    if (last.minute.isValid() && last.minute == minute) {
        ++last.held;
        return;
    }
    QString line =
        now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QStringLiteral(" kalmo: ") + text;
    if (last.held > 0) {
        line += QStringLiteral(" (%1 more like it held back)").arg(last.held);
    }
    last = {minute, 0};
    sink_(line);
}

}  // namespace kalmo
