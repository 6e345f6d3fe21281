// kalmo-demo-log: today's day log in the current folder, filled with what the
// simulated controller would have answered each minute from 00:00 on, so the
// demo's chart shows the day's curves at its first repaint.

#include <QDateTime>
#include <QSaveFile>
#include <cstdio>
#include <cstring>

#include "app/text.h"
#include "daylog/day_log_format.h"
#include "zp4417_model.h"

namespace {

const char* const kUsage = R"(Usage: kalmo-demo-log [--until HH:MM]

Writes today's day log (such as 20040908.log) in the current folder, one
record a minute from 00:00 up to and including HH:MM (default: the current
minute), with the readings the simulated controller zp4417-sim gives at those
times. An existing day log of today is replaced.
)";

// The record the logger would write for `minute`: each channel read about a
// second after the other, as the logger polls them.
QString record(int minute) {
    QString line;
    for (int ch = 1; ch <= zp4417::kChannels; ++ch) {
        const double second = minute * 60.0 + ch;
        line +=
            QString::fromStdString(zp4417::reading_text(zp4417::profile_temperature(ch, second))) +
            u',';
    }
    return line + kalmo::widen2(kalmo::number_to_text(minute / 60)) + u':' +
           kalmo::widen2(kalmo::number_to_text(minute % 60));
}

}  // namespace

int main(int argc, char** argv) {
    const QDateTime now = QDateTime::currentDateTime();
    int until = now.time().hour() * 60 + now.time().minute();
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        QTime t;
        if (!std::strcmp(argv[i], "--until") && i + 1 < argc) {
            t = QTime::fromString(QString::fromLocal8Bit(argv[++i]), QStringLiteral("HH:mm"));
        }
        if (!t.isValid()) {
            std::fputs("kalmo-demo-log: usage: kalmo-demo-log [--until HH:MM]\n", stderr);
            return 2;
        }
        until = t.hour() * 60 + t.minute();
    }

    // The name the window's clock gives today: four digits of year, two of
    // month, two of day.
    const QDate d = now.date();
    const QString name = kalmo::daylog::day_log_name(
        kalmo::number_to_text(d.year()), kalmo::widen2(kalmo::number_to_text(d.month())),
        kalmo::widen2(kalmo::number_to_text(d.day())));
    QByteArray bytes;
    for (int m = 0; m <= until; ++m) {
        bytes += kalmo::daylog::encode_record(record(m));
    }
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        std::fprintf(stderr, "kalmo-demo-log: cannot write %s: %s\n", qPrintable(name),
                     qPrintable(file.errorString()));
        return 1;
    }
    std::printf("%s: %d minutes, 00:00 to %s\n", qPrintable(name), until + 1,
                qPrintable(kalmo::widen2(kalmo::number_to_text(until / 60)) + u':' +
                           kalmo::widen2(kalmo::number_to_text(until % 60))));
    return 0;
}
