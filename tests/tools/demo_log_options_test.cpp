// kalmo-demo-log's command lines, good and bad.

#include <gtest/gtest.h>

#include "demo_log_options.h"

namespace {

using kalmo::tools::DemoLogOptions;
using kalmo::tools::parse_demo_log_options;
using Action = DemoLogOptions::Action;

// One command line and what must come of it. The arguments leave out the program's name, which the
// test puts in front, and a null error_part means that no error text is checked.
struct Case {
    QStringList args;
    Action action;
    int until_minute;        // checked only when the action is Write
    const char* error_part;  // part of the usage error, when there is one
};

TEST(DemoLogOptions, CommandLines) {
    // With no --until the minute comes from this time: 14:07:42 gives 14 * 60 + 7 = 847, the
    // seconds dropped. Passing the time in keeps the result the same at any hour.
    const QTime now(14, 7, 42);
    const Case cases[] = {
        {{}, Action::Write, 14 * 60 + 7, nullptr},
        {{"--until", "00:00"}, Action::Write, 0, nullptr},
        {{"--until", "23:59"}, Action::Write, 1439, nullptr},
        {{"--until=09:30"}, Action::Write, 9 * 60 + 30, nullptr},
        {{"-h"}, Action::Help, 0, nullptr},
        {{"--help", "--until", "xx"}, Action::Help, 0, nullptr},
        {{"--version"}, Action::Version, 0, nullptr},
        {{"--until"}, Action::UsageError, 0, "until"},
        {{"--until", "24:00"}, Action::UsageError, 0, "'24:00' is no time"},
        {{"--until", "9:30"}, Action::UsageError, 0, "'9:30' is no time"},
        {{"--until", "12:60"}, Action::UsageError, 0, "no time"},
        {{"--until", "noon"}, Action::UsageError, 0, "no time"},
        {{"--from", "00:00"}, Action::UsageError, 0, "from"},
        {{"20040908.log"}, Action::UsageError, 0, "unexpected argument '20040908.log'"},
    };
    for (const Case& c : cases) {
        // The parser takes the whole command line, program name first, as a program receives it.
        const auto o = parse_demo_log_options(QStringList{"kalmo-demo-log"} + c.args, now);
        const QString line = c.args.join(u' ');
        EXPECT_EQ(o.action, c.action) << line.toStdString();
        if (c.action == Action::Write) {
            EXPECT_EQ(o.until_minute, c.until_minute) << line.toStdString();
        }
        // Help has to win even over a bad value: "--help --until xx" expects the help text and not
        // a usage error.
        if (c.action == Action::Help) {
            EXPECT_TRUE(o.text.contains(QStringLiteral("--until <HH:MM>"))) << o.text.toStdString();
        }
        // The text field carries the help or the usage error, depending on the action.
        if (c.error_part) {
            EXPECT_TRUE(o.text.contains(QString::fromUtf8(c.error_part)))
                << line.toStdString() << ": " << o.text.toStdString();
        }
    }
}

}  // namespace
