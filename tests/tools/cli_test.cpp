// The kalmo-plot program as a user runs it: the PNG, the printed figures, and
// the files it refuses.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include "form/day_log_files.h"

namespace kalmo::testing {
namespace {

struct Outcome {
    int status = -1;
    QString out;
    QString err;
};

class KalmoPlotCli : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    Outcome run(const QStringList& args,
                const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral(KALMO_PLOT), args);
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "kalmo-plot crashed";
        return {p.exitCode(), QString::fromLocal8Bit(p.readAllStandardOutput()),
                QString::fromLocal8Bit(p.readAllStandardError())};
    }
    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
};

// T1 reads 12.0 and T5 40.5 all day; every other channel reads 20.0.
QByteArray flat_day() {
    QByteArray text;
    for (int m = 0; m < 1440; ++m) {
        text += "12.0,20.0,20.0,20.0,40.5,20.0,20.0,20.0,20.0," + hhmm(m) + "\r\n";
    }
    return text;
}

QRgb rgb_of(unsigned bbggrr) {
    return qRgb(bbggrr & 0xFF, (bbggrr >> 8) & 0xFF, (bbggrr >> 16) & 0xFF);
}

// True when a pixel of `colour` lies within one pixel of (x, y).
bool colour_near(const QImage& img, int x, int y, QRgb colour) {
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if ((img.pixel(x + dx, y + dy) & 0xFFFFFF) == (colour & 0xFFFFFF)) {
                return true;
            }
        }
    }
    return false;
}

bool colour_anywhere(const QImage& img, QRgb colour) {
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            if ((img.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) {
                return true;
            }
        }
    }
    return false;
}

const QRgb kT1 = rgb_of(0x000000C0);
const QRgb kT5 = rgb_of(0x00C0C000);
const QRgb kBlack = qRgb(0, 0, 0);

// Canvas pixels of a minute and a temperature: 15 twips to the pixel.
int px_x(int minute) {
    return static_cast<int>((700 + minute * 8000.0 / 1440) / 15);
}
int px_y(double celsius) {
    return static_cast<int>((5000 - celsius * 80) / 15);
}

TEST_F(KalmoPlotCli, DrawsTheCurvesInTheirColoursIntoAPngOfTheWindowsCanvas) {
    ASSERT_TRUE(write_file(path("20040908.log"), flat_day()));
    const Outcome r = run({"20040908.log"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    QImage img(path("20040908.png"));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), QSize(766, 507));
    for (int minute : {100, 700, 1300}) {
        EXPECT_TRUE(colour_near(img, px_x(minute), px_y(12.0), kT1)) << minute;
        EXPECT_TRUE(colour_near(img, px_x(minute), px_y(40.5), kT5)) << minute;
        EXPECT_FALSE(colour_near(img, px_x(minute), px_y(35.0), kBlack)) << minute;
    }
    EXPECT_TRUE(r.out.contains("chart     20040908.png, 766 x 507 pixels, T1-T9"))
        << r.out.toStdString();
}

TEST_F(KalmoPlotCli, NeedsNoDisplayWhateverPlatformTheDesktopSets) {
    ASSERT_TRUE(write_file(path("20040908.log"), flat_day()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    const Outcome r = run({"20040908.log"}, env);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(QImage(path("20040908.png")).size(), QSize(766, 507));
}

TEST_F(KalmoPlotCli, ChosenChannelsAndCursorsOnly) {
    ASSERT_TRUE(write_file(path("day.log"), flat_day()));
    const Outcome r =
        run({"day.log", "-c", "1", "-t", "35", "--time-cursor=16:00", "-o", "out/c.png"});
    // The folder is missing: the PNG cannot be written, and the tool says so.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("cannot write 'out/c.png'")) << r.err.toStdString();

    ASSERT_TRUE(QDir(dir.path()).mkdir("out"));
    const Outcome ok =
        run({"day.log", "-c", "1", "-t", "35", "--time-cursor=16:00", "-o", "out/c.png"});
    ASSERT_EQ(ok.status, 0) << ok.err.toStdString();
    QImage img(path("out/c.png"));
    ASSERT_FALSE(img.isNull());
    EXPECT_TRUE(colour_near(img, px_x(100), px_y(12.0), kT1));
    EXPECT_FALSE(colour_anywhere(img, kT5));
    EXPECT_TRUE(colour_near(img, px_x(100), px_y(35.0), kBlack));
    EXPECT_TRUE(colour_near(img, px_x(960), px_y(25.3), kBlack));
    EXPECT_FALSE(ok.out.contains("\nT5 ")) << "only the chosen channels are reported";
}

TEST_F(KalmoPlotCli, PrintsTheFiguresOfASmallKnownLog) {
    QByteArray text;
    text += "20.0,__._,21.5,20.0,20.0,20.0,20.0,20.0,20.0,00:00\r\n";
    text += "22.0,__._,19.0,20.0,20.0,20.0,20.0,20.0,20.0,00:01\r\n";
    text += "27.5,__._,23.5,20.0,20.0,20.0,20.0,20.0,20.0,12:30\r\n";
    text += "a note someone typed\r\n";
    ASSERT_TRUE(write_file(path("20040908.log"), text));
    const Outcome r = run({"--summary-only", "20040908.log"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QString out = r.out;
    EXPECT_TRUE(
        out.contains("lines     4, 3 records; 1 no record, left out of the figures "
                     "(first: line 4)"))
        << out.toStdString();
    EXPECT_TRUE(out.contains("T1           20.0      27.5     23.17         3"))
        << out.toStdString();
    EXPECT_TRUE(out.contains("T2              -         -         -         0"))
        << out.toStdString();
    EXPECT_TRUE(out.contains("T3           19.0      23.5     21.33         3"))
        << out.toStdString();
    EXPECT_TRUE(
        out.contains("missing   1437 of 1440 minutes without a record, counted from "
                     "00:00 to 24:00\n          00:02-12:29, 12:31-23:59\n"))
        << out.toStdString();
    EXPECT_FALSE(QFile::exists(path("20040908.png")));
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
        r.out.contains("lines     1500, 1500 records\n"
                       "          only the first 1500 lines are read, as in the window"))
        << r.out.toStdString();
    // Minutes 0 to 59 were logged again with 30.1: the later record wins.
    EXPECT_TRUE(r.out.contains("T1           12.0      30.1")) << r.out.toStdString();
}

TEST_F(KalmoPlotCli, RefusesWhatIsNoReadableDayLogAndCreatesNothing) {
    ASSERT_TRUE(write_file(path("empty.log"), ""));
    ASSERT_TRUE(write_file(path("notes.log"), "shopping list\neggs\nmilk\n"));
    QByteArray binary(4096, '\0');
    for (int i = 0; i < binary.size(); ++i) {
        binary[i] = static_cast<char>(i * 7919 % 251);
    }
    ASSERT_TRUE(write_file(path("binary.log"), binary));
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.log"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo.log")).constData(), 0600), 0);
    ASSERT_TRUE(write_file(path("day.log"), flat_day()));

    struct Case {
        QStringList args;
        int status;
        const char* message;
    } cases[] = {
        {{"20040909.log"}, 1, "cannot open day log '20040909.log': No such file or directory"},
        {{"empty.log"}, 1, "'empty.log' is empty"},
        {{"notes.log"}, 1, "'notes.log' is no day log: none of its 3 lines is a record"},
        {{"binary.log"}, 1, "'binary.log' is no day log"},
        {{"folder.log"}, 1, "'folder.log' is a folder"},
        {{"fifo.log"}, 1, "'fifo.log' is not a regular file"},
        {{}, 2, "no day log given"},
        {{"day.log", "other.log"}, 2, "one day log at a time"},
        {{"day.log", "-c", "0"}, 2, "'0' is no channel list"},
        {{"day.log", "-c", "3-1"}, 2, "'3-1' is no channel list"},
        {{"day.log", "-t", "50.1"}, 2, "'50.1' is no cursor temperature"},
        {{"day.log", "-t", "1", "-t", "2", "-t", "3"}, 2, "only two temperature cursors"},
        {{"day.log", "-m", "24:01"}, 2, "'24:01' is no cursor time"},
        {{"day.log", "-o"}, 2, "option -o needs a value"},
        {{"day.log", "--bogus"}, 2, "unknown option '--bogus'"},
        {{"day.log", "-o", "day.log"}, 2, "would overwrite the day log"},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
    EXPECT_FALSE(QFile::exists(path("20040909.log"))) << "a missing day log is never created";
    const QStringList pngs = QDir(dir.path()).entryList({"*.png"});
    EXPECT_TRUE(pngs.isEmpty()) << pngs.join(' ').toStdString();
    EXPECT_EQ(read_file(path("day.log")), flat_day());
}

TEST_F(KalmoPlotCli, HelpSaysWhatItDoes) {
    const Outcome r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.startsWith("Usage: kalmo-plot [OPTION]... DAYLOG")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("--summary-only"));
}

}  // namespace
}  // namespace kalmo::testing
