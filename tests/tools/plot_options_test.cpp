// kalmo-plot's command line, parsed in process: a table of good command
// lines and what they ask for, and of wrong ones and what the user is told.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "plot_options.h"
#include "report/channel_list.h"

namespace kalmo::plot {
namespace {

using Action = ParseResult::Action;

// Takes the list by value so that the program's name can be put in front without touching the
// caller's. The parser expects that name first, as in a process's own argument list, so the tables
// below hold only what a user types after it.
ParseResult parse(QStringList args) {
    args.prepend("kalmo-plot");
    return parse_plot_options(args);
}

// `args` runs when `message` is null, else is refused with a usage text
// that holds `message`.
void expect_parsed(const QStringList& args, const char* message) {
    // All rows of a table fail at the same source lines, so the trace is what tells which command
    // line a failure belongs to.
    SCOPED_TRACE(args.join(' ').toStdString());
    const ParseResult r = parse(args);
    if (message == nullptr) {
        EXPECT_EQ(r.action, Action::Run) << r.text.toStdString();
        return;
    }
    // A failed ASSERT returns from this helper only, so the loop that called it still tries the
    // rows that follow. Without the right action the text is not worth comparing.
    ASSERT_EQ(r.action, Action::Usage);
    // The message is looked for as a part of the text, so the tables need not repeat the usage
    // text around it.
    EXPECT_TRUE(r.text.contains(QString::fromUtf8(message))) << r.text.toStdString();
}

TEST(PlotOptions, GoodCommandLines) {
    // A range without --dir is expected to get the current folder as an absolute path. The
    // December row's check captures this variable by reference, which holds as the table is used
    // up within this test.
    const QString here = QDir::current().absolutePath();
    struct Case {
        QStringList args;
        // Each lambda has a type of its own and one of them captures, so std::function gives the
        // rows a common type. A check returns void, which the ASSERT macros inside it need.
        std::function<void(const PlotOptions&)> check;
    } cases[] = {
        {{"20261222.log"},
         [](const PlotOptions& o) {
             // With no -o the picture takes the day log's name with .png in place of .log. This
             // row also pins the other defaults, such as a scale of 2.
             EXPECT_EQ(o.picture, "20261222.png");
             EXPECT_EQ(o.format, report::PictureFormat::Png);
             EXPECT_EQ(o.scale, 2);
             EXPECT_EQ(o.span_days(), 1);
             EXPECT_FALSE(o.range);
             EXPECT_TRUE(o.csv.isEmpty());
         }},
        {{"20261223.log", "sub/20261221.log", "-s"},
         [](const PlotOptions& o) {
             // Guards the at(0) below. It leaves only this lambda on failure.
             ASSERT_EQ(o.days.size(), 2);
             EXPECT_EQ(o.days.at(0).path, "sub/20261221.log");  // in date order
             // The span runs over the calendar from the first day to the last, both counted: the
             // 21st, 22nd and 23rd make 3, though only two logs were given.
             EXPECT_EQ(o.span_days(), 3);
             EXPECT_TRUE(o.picture.isEmpty());
         }},
        {{"--from", "2026-12-01", "--to", "2026-12-31", "-o", "m.PDF", "--paper", "letter"},
         [&](const PlotOptions& o) {
             EXPECT_TRUE(o.range);
             EXPECT_EQ(o.dir, here);
             // The format follows the file name's ending whatever its case, here .PDF.
             EXPECT_EQ(o.format, report::PictureFormat::Pdf);
             EXPECT_TRUE(o.letter);
             EXPECT_EQ(o.span_days(), 31);
         }},
        {{"--from", "0001-01-01", "--to", "9999-12-31", "-s", "-d", "/logs"},
         [](const PlotOptions& o) {
             // The longest range four-digit years allow, both ends counted: 9999 * 365 = 3649635
             // days plus 2424 leap days (2499 - 99 + 24) is 3652059.
             EXPECT_EQ(o.span_days(), 3652059);
             // A range lists an entry for each of its days, so the list is as long as the span,
             // unlike logs given by name, where a gap counts in the span alone.
             EXPECT_EQ(o.days.size(), 3652059);
             // The last entry, counted from zero. Its path is the --dir folder joined with the
             // date as yyyyMMdd and .log.
             EXPECT_EQ(o.days.at(3652058).path, "/logs/99991231.log");
         }},
        {{"--from", "2026-12-14", "--to", "2026-12-20", "--csv", "-", "--utc"},
         [](const PlotOptions& o) {
             EXPECT_TRUE(o.utc);
             EXPECT_TRUE(o.csv_to_stdout());
             EXPECT_TRUE(o.picture.isEmpty()) << "the CSV alone was asked for";
         }},
        {{"20261222.log", "--csv", "/dev/stdout", "-f", "csv"},
         [](const PlotOptions& o) {
             // "/dev/stdout" counts as standard output just as "-" does. The -f csv of this row is
             // about the figures and is a separate flag from --csv.
             EXPECT_TRUE(o.csv_to_stdout());
             EXPECT_TRUE(o.figures_csv);
         }},
        {{"20261222.log", "--csv", "week.csv"},
         [](const PlotOptions& o) { EXPECT_FALSE(o.csv_to_stdout()); }},
        {{"20261222.log", "--temperature-range", "-20:70", "-t", "-18", "-t", "65.25", "-c",
          "1,3,5-7", "--scale", "1", "-m", "24:00"},
         [](const PlotOptions& o) {
             // The axis is held in whole degrees, while the cursors below are in thousandths of a
             // degree: -18 becomes -18000 and 65.25 becomes 65250. Mixing the two units would put
             // a cursor far off the chart.
             EXPECT_EQ(o.axis, (report::TemperatureAxis{-20, 70}));
             EXPECT_EQ(o.temperature_cursors[0], -18000);
             EXPECT_EQ(o.temperature_cursors[1], 65250);
             // 24:00 is accepted as the end of the day: 24 * 60 = 1440, one past the last minute,
             // 1439.
             EXPECT_EQ(o.time_cursors[0], 1440);
             // Entry i stands for channel i + 1, so "1,3,5-7" sets the entries 0, 2, 4, 5 and 6.
             EXPECT_EQ(o.channels, (std::array<bool, 9>{true, false, true, false, true, true, true,
                                                        false, false}));
             EXPECT_EQ(o.scale, 1);
         }},
        // A freezer's cursor needs no axis of its own: the chart widens to it.
        {{"20261222.log", "-t", "-25", "--limits", "-30:-20:15", "--site", "lab.ini"},
         [](const PlotOptions& o) {
             EXPECT_EQ(o.temperature_cursors[0], -25000);
             // Must come before the dereference below, as reading an empty optional is undefined.
             ASSERT_TRUE(o.limits);
             // The first two numbers are temperatures and are scaled to thousandths. The third is
             // kept as typed, 15.
             EXPECT_EQ(*o.limits, (report::Limits{-30000, -20000, 15}));
             EXPECT_EQ(o.site, "lab.ini");
             EXPECT_FALSE(o.channels) << "the site file's channels, unless -c says";
         }},
        {{"--from", "2026-12-01", "--to", "2026-12-31", "--excursions", "-", "-s"},
         [](const PlotOptions& o) {
             EXPECT_TRUE(o.excursions_to_stdout());
             EXPECT_TRUE(o.picture.isEmpty());
         }},
        {{"--from", "2026-12-01", "--to", "2026-12-31", "--excursions", "exc.csv"},
         [](const PlotOptions& o) {
             EXPECT_EQ(o.excursions, "exc.csv");
             EXPECT_TRUE(o.picture.isEmpty()) << "the excursions alone were asked for";
         }},
        {{"day.log", "-o", "/dev/stdout"},
         [](const PlotOptions& o) {
             EXPECT_TRUE(o.picture_to_stdout());
             // The name has no ending to choose a format by, so the default, PNG, stands.
             EXPECT_EQ(o.format, report::PictureFormat::Png);
         }},
        {{"day.log", "--full-canvas", "-o", "w.pdf"},
         [](const PlotOptions& o) {
             EXPECT_TRUE(o.full_canvas);
             EXPECT_EQ(o.picture, "w.pdf");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ParseResult r = parse(c.args);
        // Unlike in expect_parsed, a failure here ends the whole test and the later rows are not
        // tried, since the options of a refused command line mean nothing to a check.
        ASSERT_EQ(r.action, Action::Run) << r.text.toStdString();
        c.check(r.options);
    }
}

TEST(PlotOptions, HelpAndVersion) {
    const ParseResult help = parse({"--help"});
    ASSERT_EQ(help.action, Action::Help);
    // Pieces the help must hold, matched exactly. The newline after "kalmo-plot 20261222.log"
    // makes it match only an example line that ends there, not one with options following.
    for (const char* s :
         {"Examples:", "kalmo-plot 20261222.log\n", "--csv week.csv", "-o december.pdf",
          "-s --format csv", "--temperature-range", "--utc", "--paper", "--scale", "--site",
          "--limits", "--excursions", "kalmo-site.ini", "Exit status:"}) {
        EXPECT_TRUE(help.text.contains(s)) << s;
    }
    EXPECT_EQ(parse({"-v"}).action, Action::Version);
}

TEST(PlotOptions, WrongCommandLines) {
    // Where a row breaks more than one rule, its message pins which one the user hears of:
    // "same.csv" for both picture and CSV is refused for the picture's ending, not for the shared
    // name.
    const struct {
        QStringList args;
        const char* message;
    } cases[] = {
        {{}, "no day log given"},
        {{"day.log", "--utc"}, "--utc is for the CSV's times"},
        {{"day.log", "--temperature-range", "70:-20"}, "'70:-20' is no temperature range"},
        {{"day.log", "--temperature-range", "10"}, "'10' is no temperature range"},
        {{"day.log", "--temperature-range", "a:b"}, "'a:b' is no temperature range"},
        {{"day.log", "--temperature-range", "5:5"}, "'5:5' is no temperature range"},
        {{"day.log", "-t", "-100"}, "'-100' is no cursor temperature (-99.9 to 999.9)"},
        {{"day.log", "-t", "1e1"}, "'1e1' is no cursor temperature"},
        {{"day.log", "--limits", "8:2"}, "'8:2' is no limits"},
        {{"day.log", "--limits", "2"}, "'2' is no limits"},
        {{"day.log", "--limits", "2:8:-1"}, "'2:8:-1' is no limits"},
        {{"day.log", "--site", ""}, "the site file name is empty"},
        {{"day.log", "--excursions", ""}, "the excursions file name is empty"},
        {{"day.log", "--excursions", "x.csv"}, "the excursions' times need the day"},
        {{"20261222.log", "--excursions", "-", "--csv", "-"}, "cannot both go to standard output"},
        {{"20261222.log", "--excursions", "e.csv", "--csv", "e.csv"}, "cannot both go to 'e.csv'"},
        {{"20261222.log", "--excursions", "20261221.log"}, "has a day log's name"},
        // A seal is the evidence that its day log is as its day closed.
        {{"20261222.log", "--csv", "20261222.log.sha256"}, "has a day log's seal's name"},
        {{"20261222.log", "--excursions", "old/20261221.LOG.SHA256"},
         "has a day log's seal's name"},
        {{"day.log", "--temperature-range", "0:30", "-t", "40"},
         "'40' is no cursor temperature (0.0 to 30.0)"},
        {{"day.log", "--scale", "0"}, "'0' is no scale"},
        {{"day.log", "--scale", "9"}, "'9' is no scale"},
        {{"day.log", "--scale", "x"}, "'x' is no scale"},
        {{"day.log", "--paper", "a3"}, "'a3' is no paper"},
        {{"day.log", "-c", "1-10"}, "'1-10' is no channel list"},
        {{"day.log", "-c", "T1,,T2"}, "'T1,,T2' is no channel list"},
        {{"day.log", "-m", "7:5"}, "'7:5' is no cursor time"},
        {{"day.log", "-s", "-o", "x.png"}, "--summary-only writes no picture"},
        {{"day.log", "-o", ""}, "the output file name is empty"},
        {{"day.log", "--csv", ""}, "the CSV file name is empty"},
        {{"day.log", "-o", "x.svg"}, "a picture is written as .png or .pdf"},
        {{"20261222.log", "-o", "same.csv", "--csv", "same.csv"}, "a picture is written as"},
        {{"20261222.log", "-o", "x.pdf", "--csv", "x.pdf"},
         "two outputs cannot both go to 'x.pdf'"},
        {{"20261222.log", "-o", "-", "--csv", "/dev/stdout"}, "cannot both go to standard output"},
        {{"20261222.log", "--csv", "/any/where/20261223.log"}, "has a day log's name"},
        {{"20261222.log", "--csv", "20261299.LOG"}, "has a day log's name"},
        {{"--from", "2026-12-01", "--to", "2026-12-31", "-o", "20261201.log.png"},
         nullptr},  // a day log's name with more after it is no day log's name
        {{"--from", "2026-12-01", "--to", "2026-12-31", "--dir", ""},
         "the folder name of --dir is empty"},
        {{"--from", "2026-12-01"}, "a range needs both --from and --to"},
        {{"--from", "2026-12-31", "--to", "2026-12-01"}, "the range ends before it starts"},
        {{"--from", "26-12-01", "--to", "2026-12-31"}, "'26-12-01' is no date (YYYY-MM-DD)"},
        {{"--from", "2026-12-01", "--to", "2026-12-31", "-m", "10:00", "-o", "x.png"},
         "time cursors are for one day's chart"},
        {{"--from", "2026-12-01", "--to", "2026-12-02", "--full-canvas"},
         "--full-canvas lays out one day's picture as the window's canvas"},
        {{"20261222.log", "--full-canvas", "--csv", "x.csv"},
         "--full-canvas lays out one day's picture as the window's canvas"},
        {{"a.log", "b.log"}, "'a.log' is not named after its date"},
        {{"20261222.log", "x/20261222.log"}, "are day logs of the same day"},
        {{"--nonsense"}, "Unknown option 'nonsense'"},
    };
    // Rows that test a clash of outputs use a dated log, since "day.log" carries no date and could
    // be refused for that instead. When adding a row, break just the rule it is about.
    for (const auto& c : cases) {
        expect_parsed(c.args, c.message);
    }
}

// The files a run reads or that prove its day logs, met by an output under
// their own name, through a link or as a hard link under another name.
TEST(PlotOptions, OutputsNeverTakeTheSiteFileOrASeal) {
    // Links can only be followed on a real file system, so this test works in a folder of its own,
    // removed when `tmp` goes out of scope.
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString d = tmp.path();
    // The files stay empty: the rows depend on names and on which file a path reaches, not on
    // contents.
    for (const char* name : {"20261222.log", "20261222.log.sha256", "kalmo-site.ini", "lab.ini"}) {
        QFile f(d + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The existing file comes first, the new link second. The link's own name looks like a plain
    // CSV, so the seal is found only by following it.
    ASSERT_TRUE(QFile::link(d + "/20261222.log.sha256", d + "/seal-link.csv"));
    // QFile::link makes symbolic links, so the hard link needs the POSIX call. A hard link has no
    // target path to follow: both names are equally the file, and only its identity on disk shows
    // that they are one.
    ASSERT_EQ(::link(QFile::encodeName(d + "/kalmo-site.ini").constData(),
                     QFile::encodeName(d + "/site-too.csv").constData()),
              0);
    const QString day = d + "/20261222.log";
    // Without --site, kalmo-site.ini in the folder of the day logs counts as the site file, for a
    // named log and for a range's -d alike. With --site lab.ini that one takes its place, and
    // kalmo-site.ini may be written.
    const struct {
        QStringList args;
        const char* message;  // null: the command line is good
    } cases[] = {
        {{day, "--csv", d + "/kalmo-site.ini"}, "is the site file"},
        {{day, "--excursions", d + "/site-too.csv"}, "is the site file"},
        {{"--from", "2026-12-22", "--to", "2026-12-22", "-d", d, "--csv", d + "/kalmo-site.ini"},
         "is the site file"},
        {{day, "--site", d + "/lab.ini", "--csv", d + "/lab.ini"}, "is the site file"},
        {{day, "--site", d + "/lab.ini", "--csv", d + "/kalmo-site.ini"}, nullptr},  // not read
        {{day, "--csv", d + "/seal-link.csv"}, "leads to the seal"},
        {{day, "--csv", d + "/week.csv"}, nullptr},
    };
    for (const auto& c : cases) {
        expect_parsed(c.args, c.message);
    }
}

TEST(PlotOptions, ChannelLists) {
    // The list parser is called directly here, without a command line. The good rows show that the
    // T may be left out or in lower case and that blanks around an item are dropped. An empty
    // text, channel 0, a backward range and a double range give no list at all.
    const struct {
        const char* text;
        std::optional<std::array<bool, 9>> want;
    } cases[] = {
        {"1-9", std::array<bool, 9>{true, true, true, true, true, true, true, true, true}},
        {"T9", std::array<bool, 9>{false, false, false, false, false, false, false, false, true}},
        {" t2 , 4-5",
         std::array<bool, 9>{false, true, false, true, true, false, false, false, false}},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"5-3", std::nullopt},
        {"1-2-3", std::nullopt},
        {"x", std::nullopt},
    };
    for (const auto& c : cases) {
        // Compares optionals: an empty one equals only another empty one, so a refused text cannot
        // pass as a list with no channel set.
        EXPECT_EQ(report::parse_channels(QString::fromUtf8(c.text)), c.want) << c.text;
    }
}

}  // namespace
}  // namespace kalmo::plot
