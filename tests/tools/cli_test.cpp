// The kalmo-plot program as a user runs it on one day log: the pictures, the
// printed figures, and the files it refuses.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "form/day_log_files.h"
#include "plot_run.h"

namespace kalmo::testing {
namespace {

using KalmoPlotCli = KalmoPlotRun;

// T1 reads 12.0 and T5 40.5 all day; every other channel reads 20.0.
QByteArray flat_day() {
    QByteArray text;
    // The day is complete, 00:00 to 23:59 in order, one line per minute. The test of the 1500-line
    // limit counts on exactly 1440 lines, and the test of refused files compares day.log with
    // these bytes again at its end.
    for (int m = 0; m < 1440; ++m) {
        text += "12.0,20.0,20.0,20.0,40.5,20.0,20.0,20.0,20.0," + hhmm(m) + "\r\n";
    }
    return text;
}

// Canvas pixels of a minute and a temperature: 15 twips to the pixel.
int px_x(int minute) {
    // The minutes of the day share 8000 twips that begin 700 twips from the left. Minute 720 is at
    // 700 + 4000 = 4700 twips, and 4700 / 15 = 313.3, cut to pixel 313. It fits only pictures made
    // with --full-canvas; in a report picture the chart has to be found with find_chart first.
    return static_cast<int>((700 + minute * 8000.0 / 1440) / 15);
}
// 0 °C lies 5000 twips down and each degree goes 80 twips up, so y shrinks as the temperature
// rises: 12.0 is at 5000 - 960 = 4040 twips, pixel 269, and 40.5 at 1760 twips, pixel 117.
int px_y(double celsius) {
    return static_cast<int>((5000 - celsius * 80) / 15);
}

// Runs the tool without -o, so the picture takes the day log's name with .png. The two flat curves
// make every sampled position known beforehand: T1 at pixel row 269 and T5 at row 117, whatever
// the minute.
TEST_F(KalmoPlotCli, TheFullCanvasIsTheWindowsWithTheCurvesInTheirColours) {
    ASSERT_TRUE(write_file(path("20040908.log"), flat_day()));
    const Outcome r = run({"20040908.log", "--full-canvas"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    QImage img(path("20040908.png"));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), QSize(766, 507));
    for (int minute : {100, 700, 1300}) {
        EXPECT_TRUE(colour_near(img, px_x(minute), px_y(12.0), kT1)) << minute;
        EXPECT_TRUE(colour_near(img, px_x(minute), px_y(40.5), kT5)) << minute;
        // No cursor was asked for, so nothing black may cross the empty space between the curves
        // at 35 °C, pixel row 146. The test with -t 35 looks for its cursor line at this same
        // height.
        EXPECT_FALSE(colour_near(img, px_x(minute), px_y(35.0), kBlack)) << minute;
    }
    EXPECT_TRUE(r.out.contains("chart     20040908.png, 766 x 507 pixels, T1-T9"))
        << r.out.toStdString();
}

// The chart's place depends on title, labels and legend, so the test finds the frame in the image
// and measures from there instead of using px_x and px_y. Scale 1 is given because the tolerances
// and margins below are in pixels of that size.
TEST_F(KalmoPlotCli, TheReportPictureIsTheChartCroppedWithATitleAndALegend) {
    ASSERT_TRUE(write_file(path("20040908.log"), flat_day()));
    const Outcome r = run({"20040908.log", "--scale", "1"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    QImage img(path("20040908.png"));
    ASSERT_FALSE(img.isNull());
    // The chart, its labels and legend, not the half-empty window.
    EXPECT_EQ(img.width(), 760);
    // The full canvas is 507 pixels high; a picture that still held the window's empty part would
    // not stay under 460.
    EXPECT_LT(img.height(), 460);
    const ChartPlace at = find_chart(img);
    // Stops here when no frame was found, since the positions and rectangles below are all worked
    // out from it.
    ASSERT_GT(at.left, 0);
    for (int minute : {100, 700, 1300}) {
        EXPECT_TRUE(colour_near(img, at.x(minute), at.y(12.0), kT1, 2)) << minute;
        EXPECT_TRUE(colour_near(img, at.x(minute), at.y(40.5), kT5, 2)) << minute;
    }
    // The title above the frame, the legend below: dark text, and a stroke
    // of each channel's colour under the chart.
    EXPECT_TRUE(colour_in(img, QRect(0, 0, img.width(), at.top - 12), kBlack));
    // Starts 20 pixels below the frame, so that a curve or the frame itself cannot pass for a
    // legend stroke.
    const QRect legend(0, at.bottom + 20, img.width(), img.height() - at.bottom - 20);
    EXPECT_TRUE(colour_in(img, legend, kT1));
    EXPECT_TRUE(colour_in(img, legend, kT5));
    EXPECT_TRUE(r.out.contains(QStringLiteral("chart     20040908.png, %1 x %2 pixels, T1-T9")
                                   .arg(img.width())
                                   .arg(img.height())))
        << r.out.toStdString();

    // For print, twice the window's size unless asked otherwise.
    ASSERT_EQ(run({"20040908.log", "-o", "print.png"}).status, 0);
    // The first picture was made at scale 1 and this one without --scale, so exactly double the
    // width and height shows that the default scale is 2.
    EXPECT_EQ(QImage(path("print.png")).size(), img.size() * 2);
}

// Compares an ordinary day with one whose readings lie outside 0 to 50 °C. The axis has to widen
// inside a picture of unchanged size, so that pictures of different days can stand side by side,
// and no curve may leave the frame.
TEST_F(KalmoPlotCli, AFreezerAndAnOvenKeepThePicturesSizeAndItsFrame) {
    ASSERT_TRUE(write_file(path("20040908.log"), flat_day()));
    QByteArray cold_hot;
    for (int m = 0; m < 1440; ++m) {
        // Each reading takes four characters, hence "-18." and "999." without a decimal. T9's 999.
        // is kept out of the picture by -c 1-8 in the run below, and stderr has to stay empty all
        // the same.
        cold_hot += "-18.,20.0,20.0,20.0,62.0,20.0,20.0,20.0,999.," + hhmm(m) + "\r\n";
    }
    ASSERT_TRUE(write_file(path("20040909.log"), cold_hot));
    ASSERT_EQ(run({"20040908.log", "-o", "plain.png"}).status, 0);
    const Outcome r = run({"20040909.log", "-o", "hot.png", "-c", "1-8"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QImage plain(path("plain.png"));
    const QImage hot(path("hot.png"));
    EXPECT_EQ(hot.size(), plain.size());
    // No curve outside the frame: above it, below it only the legend.
    const ChartPlace at = find_chart(hot);
    // Without a frame the rectangles below would be empty or misplaced, and the checks that expect
    // no colour would pass for nothing.
    ASSERT_GT(at.top, 0);
    EXPECT_FALSE(colour_in(hot, QRect(0, 0, hot.width(), at.top - 1), kT1));
    EXPECT_FALSE(colour_in(hot, QRect(0, 0, hot.width(), at.top - 1), kT5));
    // Both pictures here have the default scale of 2, so these 40 pixels are about 20 at scale 1:
    // the strip between the frame and the place where the legend is looked for in the test above.
    EXPECT_FALSE(colour_in(hot, QRect(0, at.bottom + 2, hot.width(), 40), kT5));
    // Searches the whole frame and not one height, because -18 °C has no place on a 0 to 50 axis
    // and the widened axis moves every height.
    EXPECT_TRUE(
        colour_in(hot, QRect(at.left, at.top, at.right - at.left, at.bottom - at.top), kT1));
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
}

TEST_F(KalmoPlotCli, NeedsNoDisplayWhateverPlatformTheDesktopSets) {
    ASSERT_TRUE(write_file(path("20040908.log"), flat_day()));
    // Asks for the X11 platform and takes away every display it could connect to. A Qt program
    // that followed QT_QPA_PLATFORM here would abort at its start, so the tool has to settle on a
    // platform that needs no display. XDG_RUNTIME_DIR goes too, because Qt can print a warning
    // when it is not set.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("XDG_RUNTIME_DIR");
    const Outcome r = run({"20040908.log"}, env);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_FALSE(QImage(path("20040908.png")).isNull());
    EXPECT_TRUE(r.err.isEmpty()) << "no Qt warning from a cron job: " << r.err.toStdString();
}

// The same command line runs twice, before and after the folder out exists, so the folder alone
// decides between status 1 and status 0.
TEST_F(KalmoPlotCli, ChosenChannelsAndCursorsOnly) {
    ASSERT_TRUE(write_file(path("day.log"), flat_day()));
    const QStringList args = {"day.log",       "-c", "1",        "-t", "35", "--time-cursor=16:00",
                              "--full-canvas", "-o", "out/c.png"};
    const Outcome r = run(args);
    // The folder is missing: the PNG cannot be written, and the tool says so.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("cannot write 'out/c.png'")) << r.err.toStdString();

    ASSERT_TRUE(QDir(dir.path()).mkdir("out"));
    const Outcome ok = run(args);
    ASSERT_EQ(ok.status, 0) << ok.err.toStdString();
    QImage img(path("out/c.png"));
    ASSERT_FALSE(img.isNull());
    EXPECT_TRUE(colour_near(img, px_x(100), px_y(12.0), kT1));
    EXPECT_FALSE(colour_anywhere(img, kT5));
    EXPECT_TRUE(colour_near(img, px_x(100), px_y(35.0), kBlack));
    // 16:00 is minute 960, pixel column 402. 25.3 °C is a height with neither T1's curve at 12.0
    // nor the cursor at 35 °C, so black there can only come from the time cursor.
    EXPECT_TRUE(colour_near(img, px_x(960), px_y(25.3), kBlack));
    EXPECT_FALSE(ok.out.contains(" T5 ")) << "only the chosen channels are reported";
}

TEST_F(KalmoPlotCli, PrintsTheFiguresOfASmallKnownLog) {
    // Three records and a line that is none, small enough to check by hand: T1's mean is (20.0 +
    // 22.0 + 27.5) / 3 = 23.17 and T3's is (21.5 + 19.0 + 23.5) / 3 = 21.33. The jump from 00:01
    // to 12:30 leaves two separate stretches of missing minutes.
    QByteArray text;
    text += "20.0,__._,21.5,20.0,20.0,20.0,20.0,20.0,20.0,00:00\r\n";
    text += "22.0,__._,19.0,20.0,20.0,20.0,20.0,20.0,20.0,00:01\r\n";
    text += "27.5,__._,23.5,20.0,20.0,20.0,20.0,20.0,20.0,12:30\r\n";
    text += "a note someone typed\r\n";
    ASSERT_TRUE(write_file(path("20040908.log"), text));
    const Outcome r = run({"--summary-only", "20040908.log"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QString out = r.out;
    EXPECT_TRUE(out.endsWith(
        QStringLiteral("\nday log   %1 (2004-09-08)\nrecords   3 minutes with a record\n")
            .arg(QFileInfo(path("20040908.log")).absoluteFilePath())))
        << out.toStdString();
    EXPECT_TRUE(r.err.contains("20040908.log: 1 of 4 lines is no record, left out: line 4"))
        << r.err.toStdString();
    // T2 has no reading in any of the three records, so none all day; T1's
    // mean kinetic temperature is 23.72 (worked out by hand in the README).
    EXPECT_TRUE(out.startsWith(
        "date        channel  name  readings  minutes_without_reading      min  min_time         "
        "     max  max_time             mean      mkt  minutes_below  minutes_above  excursions  "
        "status             missing_minutes  seal\n"
        "2004-09-08  T1       T1           3                     1437     20.0  2004-09-08T00:00 "
        "    27.5  2004-09-08T12:30    23.17    23.72              -              -           -  "
        "no limits                     1437  not sealed\n"
        "2004-09-08  T2       T2           0                     1440        -  -                "
        "       -  -                       -        -              -              -           -  "
        "no readings                   1437  not sealed\n"
        "2004-09-08  T3       T3           3                     1437     19.0  2004-09-08T00:01 "
        "    23.5  2004-09-08T12:30    21.33    21.51"))
        << out.toStdString();
    // 00:02 to 12:29 are 748 minutes and 12:31 to 23:59 are 689, together the 1437 that the table
    // shows.
    EXPECT_TRUE(
        out.contains("\n            missing 1437 of 1440 minutes: 00:02-12:29, 12:31-23:59\n"))
        << out.toStdString();
    EXPECT_FALSE(QFile::exists(path("20040908.png")));

    // As CSV, a day log's name with a comma in it is quoted (RFC 4180).
    ASSERT_TRUE(write_file(path("oven, door open.log"), text));
    // The name gives no date, so the date column holds the file name and the times are bare, 00:00
    // instead of 2004-09-08T00:00. Figures that need limits are empty fields here, where the text
    // table has a dash.
    const Outcome csv = run({"-s", "-f", "csv", "-c", "1", "oven, door open.log"});
    ASSERT_EQ(csv.status, 0) << csv.err.toStdString();
    EXPECT_EQ(
        csv.out.toStdString(),
        "date,channel,name,readings,minutes_without_reading,min,min_time,max,max_time,mean,mkt,"
        "minutes_below,minutes_above,excursions,status,missing_minutes,seal\r\n"
        "\"oven, door open.log\",T1,T1,3,1437,20.0,00:00,27.5,12:30,23.17,23.72,,,,no limits,"
        "1437,not sealed\r\n");
}

TEST_F(KalmoPlotCli, ReadsNoMoreLinesThanTheWindowAndSaysSo) {
    // A whole day, then 61 more records: the window takes the first 1500 lines.
    QByteArray text = flat_day();
    for (int m = 0; m <= 60; ++m) {
        text += record(hhmm(m).constData(), 30) + "\r\n";
    }
    ASSERT_TRUE(write_file(path("long.log"), text));
    const Outcome r = run({"-s", "-c", "1", "long.log"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(
        r.err.contains("long.log: the rest of the file after line 1500 is not read: the "
                       "window reads at most 1500 lines of a day log"))
        << r.err.toStdString();
    // Records are minutes with a record: 1440, though 1500 record lines were read.
    EXPECT_TRUE(r.out.contains("records   1440 minutes with a record\n")) << r.out.toStdString();
    // Minutes 0 to 59 were logged again with 30.1: the later record wins.
    EXPECT_TRUE(
        r.out.contains(QRegularExpression("long.log +T1 +T1 +1440 +0 +12.0 +01:00 +30.1 +00:00 ")))
        << r.out.toStdString();

    // Fewer lines but more bytes than the window reads: cut at the bytes.
    QByteArray wide = record("00:00", 10) + "\r\n";
    // Each added line has 1001 bytes, so about 385 lines pass 384000 bytes. That is far below 1500
    // lines, and only the byte limit can cut the file.
    while (wide.size() <= 384000) {
        wide += QByteArray(999, 'x') + "\r\n";
    }
    ASSERT_TRUE(write_file(path("wide.log"), wide));
    const Outcome w = run({"-s", "wide.log"});
    ASSERT_EQ(w.status, 0) << w.err.toStdString();
    EXPECT_TRUE(
        w.err.contains("wide.log: the rest of the file after byte 384000 is not read: the "
                       "window reads at most 384000 bytes of a day log"))
        << w.err.toStdString();
}

TEST_F(KalmoPlotCli, RefusesWhatIsNoReadableDayLogAndCreatesNothing) {
    ASSERT_TRUE(write_file(path("empty.log"), ""));
    ASSERT_TRUE(write_file(path("notes.log"), "shopping list\neggs\nmilk\n"));
    // A fixed pattern instead of random bytes gives the same file on every run. It goes through
    // the values 0 to 250, zero bytes and line ends among them.
    QByteArray binary(4096, '\0');
    for (int i = 0; i < binary.size(); ++i) {
        binary[i] = static_cast<char>(i * 7919 % 251);
    }
    ASSERT_TRUE(write_file(path("binary.log"), binary));
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.log"));
    // Opening a FIFO for reading normally waits until something writes to it, and nothing does
    // here. The tool has to notice the file's type without waiting, or the test would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo.log")).constData(), 0600), 0);
    ASSERT_TRUE(write_file(path("day.log"), flat_day()));
    ASSERT_TRUE(write_file(path("20040910.log"), flat_day()));

    // Status 1 is for a day log that cannot be used and status 2 for a command line that is wrong.
    // A wrong command line is refused before the logs are opened: other.log does not exist, yet
    // its case expects 2 and the message about day.log's name.
    struct Case {
        QStringList args;
        int status;
        const char* message;
    } cases[] = {
        {{"20040909.log"}, 1, "cannot open day log '20040909.log': No such file or directory"},
        // Opens, then fails to read: the tool's own memory at address 0.
        {{"/proc/self/mem"}, 1, "cannot read day log '/proc/self/mem': Input/output error"},
        {{"empty.log"}, 1, "'empty.log' is empty"},
        {{"notes.log"}, 1, "'notes.log' is no day log: none of its 3 lines is a record"},
        {{"binary.log"}, 1, "'binary.log' is no day log"},
        {{"folder.log"}, 1, "'folder.log' is a folder"},
        {{"fifo.log"}, 1, "'fifo.log' is not a regular file"},
        {{}, 2, "no day log given"},
        {{"day.log", "other.log"}, 2, "'day.log' is not named after its date"},
        {{"day.log", "--csv", "x.csv"}, 2, "the CSV's times need the day"},
        {{"day.log", "-c", "0"}, 2, "'0' is no channel list"},
        {{"day.log", "-c", "3-1"}, 2, "'3-1' is no channel list"},
        {{"day.log", "-t", "1000"}, 2, "'1000' is no cursor temperature"},
        {{"day.log", "-t", "1", "-t", "2", "-t", "3"}, 2, "only two temperature cursors"},
        {{"day.log", "-m", "24:01"}, 2, "'24:01' is no cursor time"},
        {{"day.log", "-o"}, 2, "Missing value after '-o'"},
        {{"day.log", "--bogus"}, 2, "Unknown option 'bogus'"},
        {{"20040910.log", "--csv", "20040910.log"}, 2, "has a day log's name"},
        {{"day.log", "-o", "day.jpg"}, 2, "a picture is written as .png or .pdf"},
        {{"day.log", "-f", "xml"}, 2, "'xml' is no format for the figures"},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.join(' ').toStdString();
        // Only a part of the message is compared, and stdout must stay empty so that a script
        // reading the figures gets none from a refused run.
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
    EXPECT_FALSE(QFile::exists(path("20040909.log"))) << "a missing day log is never created";
    const QStringList made = QDir(dir.path()).entryList({"*.png", "*.pdf", "*.csv", "*.jpg"});
    EXPECT_TRUE(made.isEmpty()) << made.join(' ').toStdString();
    EXPECT_EQ(read_file(path("day.log")), flat_day());
}

TEST_F(KalmoPlotCli, HelpAndVersionSayWhatItIs) {
    const Outcome r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.startsWith("Usage: kalmo-plot [options] [DAYLOG...]")) << r.out.toStdString();
    for (const char* s : {"--summary-only", "--from", "--csv", "--full-canvas", "Exit status:"}) {
        EXPECT_TRUE(r.out.contains(s)) << s;
    }
    const Outcome v = run({"--version"});
    EXPECT_EQ(v.status, 0);
    // Compares only the program's name, so a new version number does not break the test.
    EXPECT_TRUE(v.out.startsWith("kalmo-plot ")) << v.out.toStdString();
}

}  // namespace
}  // namespace kalmo::testing
