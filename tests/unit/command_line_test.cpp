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

TEST(Journal, OneLineAMinuteOfEachKindAndTheLastWordIsTheTruth) {
    QStringList lines;
    Journal j([&](const QString& l) { lines << l; });
    const QDateTime t(QDate(2004, 9, 8), QTime(10, 30, 5));
    // The port flaps within one minute and is lost for good at 10:30:35.
    j.say(Journal::Kind::port_lost, t, QStringLiteral("COM1 lost"));
    j.say(Journal::Kind::port_reopened, t.addSecs(5), QStringLiteral("COM1 open again"));
    j.say(Journal::Kind::port_lost, t.addSecs(10), QStringLiteral("COM1 lost"));
    j.say(Journal::Kind::port_reopened, t.addSecs(20), QStringLiteral("COM1 open again"));
    j.say(Journal::Kind::port_lost, t.addSecs(30), QStringLiteral("COM1 lost"));
    j.say(Journal::Kind::write_failed, t.addSecs(32), QStringLiteral("no record"));
    for (int s = 0; s < 55; ++s) {
        j.tick(t.addSecs(s));
    }
    EXPECT_EQ(lines.size(), 3) << lines.join(u'\n').toStdString();
    // The minute is over at 10:31:00: the last line held back of each kind
    // comes out, with its own time and the count, in the order they came.
    j.tick(t.addSecs(55));
    j.tick(t.addSecs(56));
    EXPECT_EQ(lines, (QStringList{
                         "2004-09-08 10:30:05 kalmo: COM1 lost",
                         "2004-09-08 10:30:10 kalmo: COM1 open again",
                         "2004-09-08 10:30:37 kalmo: no record",
                         "2004-09-08 10:30:25 kalmo: COM1 open again (held back by the limit of "
                         "one line a minute)",
                         "2004-09-08 10:30:35 kalmo: COM1 lost (the last of 2 held back by the "
                         "limit of one line a minute, in 55 s)",
                     }));
    // What happens once a minute is told each time.
    j.say(Journal::Kind::write_failed, t.addSecs(72), QStringLiteral("no record"));
    EXPECT_EQ(lines.back(), "2004-09-08 10:31:17 kalmo: no record");
    // At the end nothing waits for its minute: flush() writes it at once.
    j.say(Journal::Kind::port_reopened, t.addSecs(73), QStringLiteral("COM1 open again"));
    j.flush(t.addSecs(74));
    EXPECT_EQ(lines.back(),
              "2004-09-08 10:31:18 kalmo: COM1 open again (held back by the limit "
              "of one line a minute)");
}

}  // namespace
}  // namespace kalmo::testing
