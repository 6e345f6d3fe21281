// kalmo's command line, and the journal's one line a minute on each subject.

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

TEST(Journal, OneLineAMinuteOnEachSubjectAndTheLastWordIsTheTruth) {
    QStringList lines;
    Journal j([&](const QString& l) { lines << l; });
    const QDateTime t(QDate(2004, 9, 8), QTime(10, 30, 5));
    // The port: lost, open again and lost for good within one minute.
    j.say(Journal::Kind::port_lost, t, QStringLiteral("COM1 lost"));
    j.say(Journal::Kind::port_reopened, t.addSecs(5), QStringLiteral("COM1 open again"));
    j.say(Journal::Kind::port_lost, t.addSecs(10), QStringLiteral("COM1 lost"));
    // Another subject is not held back by the port's lines.
    j.say(Journal::Kind::write_failed, t.addSecs(12), QStringLiteral("no record"));
    for (int s = 0; s < 60; ++s) {
        j.tick(t.addSecs(s));
    }
    EXPECT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
    // Its minute is over: the last line held back comes out, with its own
    // time and the count.
    j.tick(t.addSecs(60));
    j.tick(t.addSecs(61));
    EXPECT_EQ(lines, (QStringList{
                         "2004-09-08 10:30:05 kalmo: COM1 lost",
                         "2004-09-08 10:30:17 kalmo: no record",
                         "2004-09-08 10:30:15 kalmo: COM1 lost (the last of 2 held back by the "
                         "limit of one line a minute, in 60 s)",
                     }));
    // At the end nothing waits for its minute: flush() writes it at once.
    j.say(Journal::Kind::port_reopened, t.addSecs(70), QStringLiteral("COM1 open again"));
    j.flush(t.addSecs(71));
    EXPECT_EQ(lines.back(),
              "2004-09-08 10:31:15 kalmo: COM1 open again (held back by the limit "
              "of one line a minute)");
}

}  // namespace
}  // namespace kalmo::testing
