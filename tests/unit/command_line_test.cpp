// kalmo's command line, and the journal's one line a minute of each kind.

#include <gtest/gtest.h>

#include "app/command_line.h"
#include "app/journal.h"
#include "support/qt_print.h"

namespace kalmo::testing {
namespace {

TEST(CommandLine, MeasureWithAndWithoutAPort) {
    struct Case {
        QStringList args;
        std::optional<int> port;
    };
    const Case cases[] = {
        {{"kalmo"}, std::nullopt},           {{"kalmo", "--measure"}, 1},
        {{"kalmo", "--measure", "COM3"}, 3}, {{"kalmo", "COM8", "--measure"}, 8},
        {{"kalmo", "--measure", "com2"}, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_command_line(c.args).measure_port, c.port)
            << c.args.join(u' ').toStdString();
    }
}

TEST(CommandLineDeathTest, UsageErrorsEndWithStatus2) {
    const QStringList bad[] = {
        {"kalmo", "--measure", "COM9"},
        {"kalmo", "--measure", "COM1", "COM2"},
        {"kalmo", "COM1"},
        {"kalmo", "--measur"},
    };
    for (const QStringList& args : bad) {
        EXPECT_EXIT(parse_command_line(args), ::testing::ExitedWithCode(2), "kalmo: ")
            << args.join(u' ').toStdString();
    }
}

TEST(Journal, AtMostOneLineAMinuteOfEachKindAndHowManyWereHeldBack) {
    QStringList lines;
    Journal j([&](const QString& l) { lines << l; });
    const QDateTime t(QDate(2004, 9, 8), QTime(10, 30, 5));
    j.say(Journal::Kind::port_lost, t, QStringLiteral("COM1 lost"));
    j.say(Journal::Kind::port_lost, t.addSecs(20), QStringLiteral("COM1 lost"));
    j.say(Journal::Kind::port_lost, t.addSecs(40), QStringLiteral("COM1 lost"));
    j.say(Journal::Kind::port_reopened, t.addSecs(21), QStringLiteral("COM1 open again"));
    j.say(Journal::Kind::port_lost, t.addSecs(60), QStringLiteral("COM1 lost"));
    EXPECT_EQ(lines, (QStringList{
                         "2004-09-08 10:30:05 kalmo: COM1 lost",
                         "2004-09-08 10:30:26 kalmo: COM1 open again",
                         "2004-09-08 10:31:05 kalmo: COM1 lost (2 more like it held back)",
                     }));
}

}  // namespace
}  // namespace kalmo::testing
