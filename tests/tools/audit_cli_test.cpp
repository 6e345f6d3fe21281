// kalmo-plot as a lab runs it for an audit: the limits of the folder's site
// file or of --limits, a site file it refuses, the excursion list, and the
// seals of the day logs, checked with no program of ours by sha256sum.

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>

#include "form/day_log_files.h"
#include "plot_run.h"

namespace kalmo::testing {
namespace {

class KalmoPlotAudit : public KalmoPlotRun {
protected:
    void SetUp() override {
        KalmoPlotRun::SetUp();
        ASSERT_TRUE(QDir(dir.path()).mkdir("logs"));
        // A fridge on T1: 5.0 all day, 9.0 from 10:00 to 10:04 on the 2nd.
        for (int d = 1; d <= 3; ++d) {
            QByteArray text;
            for (int m = 0; m < 1440; ++m) {
                const bool warm = d == 2 && m >= 600 && m < 605;
                text += QByteArray(warm ? " 9.0" : " 5.0") +
                        ",20.0,20.0,20.0,20.0,20.0,20.0,20.0,20.0," + hhmm(m) + "\r\n";
            }
            ASSERT_TRUE(write_file(log(d), text));
        }
    }
    QString log(int day) const { return path(QStringLiteral("logs/2025030%1.log").arg(day)); }
    QStringList days() const {
        return {"--from", "2025-03-01", "--to", "2025-03-03", "-d", "logs", "-c", "1"};
    }
    // A program run in the logs' folder, as a user would: its exit status.
    int shell(const QString& command, QString* out = nullptr) {
        QProcess p;
        p.setWorkingDirectory(path("logs"));
        p.start("bash", {"-c", command});
        EXPECT_TRUE(p.waitForFinished(30000));
        if (out != nullptr) {
            *out = QString::fromLocal8Bit(p.readAllStandardOutput());
        }
        return p.exitCode();
    }
};

TEST_F(KalmoPlotAudit, LimitsFromTheSiteFileOrTheCommandLineJudgeTheChannels) {
    ASSERT_TRUE(write_file(
        path("logs/kalmo-site.ini"),
        "[site]\nname=Pharmacy store\n[T1]\nname=Fridge\nlow=2\nhigh=8\nallowed_minutes=5\n"));
    const Outcome fridge = run(days() << "-s"
                                      << "-f"
                                      << "csv"
                                      << "--excursions"
                                      << "exc.csv");
    ASSERT_EQ(fridge.status, 0) << fridge.err.toStdString();
    // Five minutes above, allowed; the range's row has no date.
    EXPECT_TRUE(
        fridge.out.contains("2025-03-02,T1,Fridge,1440,0,5.0,2025-03-02T00:00,9.0,2025-03-02T10:00,"
                            "5.01,5.02,0,5,1,allowed excursion,0,not sealed\r\n"))
        << fridge.out.toStdString();
    EXPECT_TRUE(fridge.out.contains(
        "\r\n,T1,Fridge,4320,0,5.0,2025-03-01T00:00,9.0,2025-03-02T10:00,5.00,"))
        << fridge.out.toStdString();
    EXPECT_EQ(read_file(path("exc.csv")),
              "channel,name,start,end,minutes,peak,peak_time,allowed\r\n"
              "T1,Fridge,2025-03-02T10:00,2025-03-02T10:04,5,9.0,2025-03-02T10:00,yes\r\n");

    // The same limits for every channel from the command line, no minute allowed.
    const Outcome strict = run(days() << "-s"
                                      << "--limits"
                                      << "2:8");
    ASSERT_EQ(strict.status, 0) << strict.err.toStdString();
    EXPECT_TRUE(strict.out.contains(
        QRegularExpression("\n2025-03-02 +T1 +Fridge +1440 .* 0 +5 +1 +excursion ")))
        << strict.out.toStdString();
    EXPECT_TRUE(
        strict.out.contains("excursion T1 Fridge: 2025-03-02T10:00 to 2025-03-02T10:04, 5 minutes, "
                            "peak 9.0 at 2025-03-02T10:00, none allowed"))
        << strict.out.toStdString();
    EXPECT_TRUE(strict.out.contains("limits 2.0 to 8.0 °C on every channel"))
        << strict.out.toStdString();

    // Another site file by name; a malformed one refuses the run with its line.
    ASSERT_TRUE(write_file(path("other.ini"), "[T1]\nname=Cold room\nlow=8\nhigh=2\n"));
    const Outcome bad = run(days() << "--site"
                                   << "other.ini"
                                   << "--csv"
                                   << "out.csv");
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(bad.err.contains("other.ini:4: the low limit 8 is not below the high limit 2"))
        << bad.err.toStdString();
    EXPECT_TRUE(bad.out.isEmpty());
    EXPECT_FALSE(QFile::exists(path("out.csv")));
    const Outcome missing = run(days() << "--site"
                                       << "nowhere.ini"
                                       << "-s");
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.contains("cannot read the site file 'nowhere.ini'"))
        << missing.err.toStdString();
}

TEST_F(KalmoPlotAudit, ADayLogChangedAfterItsSealIsReportedAndTheReportStillMade) {
    // Sealed as the logger seals a closed day, by the real sha256sum.
    ASSERT_EQ(shell("sha256sum 20250301.log > 20250301.log.sha256 && "
                    "sha256sum 20250302.log > 20250302.log.sha256"),
              0);
    // Then the second day is opened in an editor and one reading "mended".
    QByteArray second = read_file(log(2));
    second.replace(600 * 52, 4, " 5.0");
    ASSERT_TRUE(write_file(log(2), second));
    QString said;
    EXPECT_EQ(shell("sha256sum -c 20250301.log.sha256", &said), 0) << said.toStdString();
    EXPECT_EQ(said, "20250301.log: OK\n");
    EXPECT_NE(shell("sha256sum -c 20250302.log.sha256 2>/dev/null"), 0);

    const Outcome r = run(days() << "-s"
                                 << "-f"
                                 << "csv"
                                 << "--csv"
                                 << "out.csv");
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(
        QStringLiteral("%1/20250302.log: changed after it was sealed: it no longer matches "
                       "20250302.log.sha256")
            .arg(QFileInfo(path("logs")).absoluteFilePath())))
        << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("20250301.log:")) << r.err.toStdString();
    const QStringList rows = r.out.split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 5);
    EXPECT_TRUE(rows[1].endsWith(",unchanged")) << rows[1].toStdString();
    EXPECT_TRUE(rows[2].endsWith(",changed")) << rows[2].toStdString();
    EXPECT_TRUE(rows[3].endsWith(",not sealed")) << rows[3].toStdString();
    EXPECT_EQ(read_file(path("out.csv")).count("\r\n"), 1 + 3 * 1440) << "the CSV is still made";

    const Outcome text = run(days() << "-s");
    ASSERT_EQ(text.status, 0);
    EXPECT_TRUE(text.out.contains(
        QRegularExpression("  changed\n +20250302.log was changed after it was sealed\n")))
        << text.out.toStdString();
    EXPECT_TRUE(
        text.out.contains("\nsealed    1 day log changed after it was sealed: 20250302.log\n"))
        << text.out.toStdString();
    // Reading never touches a day log or its seal.
    EXPECT_EQ(read_file(log(2)), second);
    EXPECT_EQ(shell("sha256sum -c 20250301.log.sha256 >/dev/null"), 0);
}

// A day log longer than kalmo-plot reads (a note pasted in, 400 kB): its
// seal is the whole file's, and still matches.
TEST_F(KalmoPlotAudit, TheSealOfADayLogLongerThanWhatIsReadIsTheWholeFiles) {
    QByteArray long_log = read_file(log(1));
    while (long_log.size() <= 400000) {
        long_log += QByteArray(998, 'x') + "\r\n";
    }
    ASSERT_TRUE(write_file(log(1), long_log));
    ASSERT_EQ(shell("sha256sum 20250301.log > 20250301.log.sha256"), 0);
    const Outcome r = run(days() << "-s" << "-f" << "csv");
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("changed after it was sealed")) << r.err.toStdString();
    EXPECT_TRUE(r.out.split("\r\n")[1].endsWith(",unchanged")) << r.out.toStdString();
}

}  // namespace
}  // namespace kalmo::testing
