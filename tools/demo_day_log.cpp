// kalmo-demo-log: today's day log in the current folder, filled with what the
// simulated controller would have answered each minute from 00:00 on, so the
// demo's chart shows the day's curves at its first repaint.

#include <QCoreApplication>
#include <QDateTime>
#include <QSaveFile>
#include <cstdio>

#include "daylog/day_log_format.h"
#include "daylog/text.h"
#include "demo_log_options.h"
#include "zp4417_model.h"

namespace {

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
    const QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kalmo-demo-log"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KALMO_VERSION));
    const QDateTime now = QDateTime::currentDateTime();
    using Action = kalmo::tools::DemoLogOptions::Action;
    const auto options = kalmo::tools::parse_demo_log_options(app.arguments(), now.time());
    switch (options.action) {
        case Action::Help:
            std::fputs(options.text.toLocal8Bit().constData(), stdout);
            return 0;
        case Action::Version:
            std::printf("kalmo-demo-log %s\n", KALMO_VERSION);
            return 0;
        case Action::UsageError:
            std::fprintf(stderr, "kalmo-demo-log: %s\nTry 'kalmo-demo-log --help'.\n",
                         qPrintable(options.text));
            return 2;
        case Action::Write:
            break;
    }
    const int until = options.until_minute;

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
