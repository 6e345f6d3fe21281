// kalmo-demo-log's command line, parsed apart from the program so that a test
// can try good and bad command lines without running it.
#pragma once

#include <QString>
#include <QStringList>
#include <QTime>

namespace kalmo::tools {

// What the command line asks for.
struct DemoLogOptions {
    enum class Action { Write, Help, Version, UsageError };
    Action action = Action::Write;
    // The last minute of the day to fill, 0 (00:00) to 1439 (23:59).
    int until_minute = 0;
    // The help text, or the reason for a usage error.
    QString text;
};

// `args` includes the program name first, as QCoreApplication::arguments()
// gives it; `now` is the time that stands for "the current minute".
DemoLogOptions parse_demo_log_options(const QStringList& args, QTime now);

}  // namespace kalmo::tools
