// Where kalmo-plot writes, as a user points it: standard output, a FIFO, a
// device, /dev/stdout, a day log's name, one of its inputs, an ordinary
// file; and local days whose clock changes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <functional>

#include "form/day_log_files.h"
#include "plot_run.h"

namespace kalmo::testing {
namespace {

class KalmoPlotOutputs : public KalmoPlotRun {
protected:
    // Runs kalmo-plot through bash, for pipes and redirections; the status
    // is kalmo-plot's (pipefail).
    Outcome shell(const QString& command) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PLOT", QStringLiteral(KALMO_PLOT));
        p.setProcessEnvironment(env);
        p.start("bash", {"-o", "pipefail", "-c", command});
        EXPECT_TRUE(p.waitForFinished(60000));
        return {p.exitCode(), QString::fromLocal8Bit(p.readAllStandardOutput()),
                QString::fromLocal8Bit(p.readAllStandardError())};
    }
    QStringList listing() const {
        QStringList l =
            QDir(dir.path())
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        l.sort();
        return l;
    }
};

QByteArray small_day() {
    return record("00:00", 10) + "\r\n" + record("00:01", 11) + "\r\n";
}

const char kSmallCsv[] =
    "time,T1,T2,T3,T4,T5,T6,T7,T8,T9\r\n"
    "2026-12-14T00:00,10.1,10.2,10.3,10.4,10.5,10.6,10.7,10.8,10.9\r\n"
    "2026-12-14T00:01,11.1,11.2,11.3,11.4,11.5,11.6,11.7,11.8,11.9\r\n";

TEST_F(KalmoPlotOutputs, WritesIntoStreamsReplacesFilesAndNeverADayLog) {
    ASSERT_TRUE(write_file(path("20261214.log"), small_day()));
    ASSERT_TRUE(write_file(path("20261215.log"), small_day()));
    ASSERT_TRUE(write_file(path("old.csv"), "what was there\n"));
    ASSERT_TRUE(write_file(path("kept.csv"), "kept\n"));
    ASSERT_EQ(::symlink("20261215.log", QFile::encodeName(path("link.csv")).constData()), 0);
    ASSERT_EQ(::link(QFile::encodeName(path("20261215.log")).constData(),
                     QFile::encodeName(path("hard.csv")).constData()),
              0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe.csv")).constData(), 0600), 0);
    const QStringList before = listing();

    struct Case {
        const char* command;  // $PLOT is kalmo-plot
        int status;
        const char* out;  // what standard output holds, or null: anything
        const char* err;  // in standard error, or null: nothing
        std::function<void()> on_disk;
    } cases[] = {
        {"$PLOT 20261214.log --csv -", 0, kSmallCsv, nullptr, nullptr},
        {"$PLOT 20261214.log --csv /dev/stdout", 0, kSmallCsv, nullptr, nullptr},
        {"$PLOT 20261214.log --csv /dev/stdout > out.txt", 0, "", nullptr,
         [&] { EXPECT_EQ(read_file(path("out.txt")), kSmallCsv); }},
        // A FIFO with a reader: the reader gets the CSV, the FIFO stays one.
        {"cat pipe.csv > fifo.txt & $PLOT 20261214.log --csv pipe.csv -s; s=$?; wait; exit $s", 0,
         nullptr, nullptr,
         [&] {
             EXPECT_EQ(read_file(path("fifo.txt")), kSmallCsv);
             struct stat st {};
             ASSERT_EQ(::stat(QFile::encodeName(path("pipe.csv")).constData(), &st), 0);
             EXPECT_TRUE(S_ISFIFO(st.st_mode));
         }},
        // A picture into a pipe, and no figures mixed into it.
        {"$PLOT 20261214.log -o - | head -c 8 | od -An -c | tr -d ' '", 0, "211PNG\\r\\n032\\n\n",
         nullptr, nullptr},
        {"$PLOT 20261214.log --csv /dev/full -s", 1, nullptr,
         "cannot write '/dev/full': No space left on device", nullptr},
        {"$PLOT 20261214.log -s > /dev/full", 1, nullptr,
         "cannot write standard output: No space left on device", nullptr},
        {"$PLOT 20261214.log -s >&-", 1, nullptr, "cannot write standard output: it is closed",
         nullptr},
        // A reader that has gone away is no failure.
        {"$PLOT --from 2026-01-01 --to 2026-12-31 -s | head -c 1", 0, "d", nullptr, nullptr},
        {"$PLOT 20261214.log --csv old.csv -s", 0, nullptr, nullptr,
         [&] { EXPECT_EQ(read_file(path("old.csv")), kSmallCsv); }},
        {"$PLOT 20261214.log --csv 20261215.log", 2, "", "'20261215.log' has a day log's name",
         [&] { EXPECT_EQ(read_file(path("20261215.log")), small_day()); }},
        {"$PLOT 20261214.log --csv 20261216.log", 2, "", "'20261216.log' has a day log's name",
         [&] { EXPECT_FALSE(QFile::exists(path("20261216.log"))); }},
        {"$PLOT 20261214.log --csv sub/19991231.LOG", 2, "", "has a day log's name", nullptr},
        {"$PLOT --from 2026-12-14 --to 2026-12-14 --csv link.csv", 2, "",
         "'link.csv' leads to the day log", nullptr},
        {"$PLOT --from 2026-12-14 --to 2026-12-14 --csv hard.csv", 2, "",
         "'hard.csv' is the day log", nullptr},
        {"$PLOT 20261214.log --csv - >> 20261214.log", 2, "",
         "standard output is the day log '20261214.log'", nullptr},
        // A failed run leaves what was there.
        {"$PLOT 20261214.log 20261217.log --csv kept.csv", 1, "", "cannot open day log",
         [&] { EXPECT_EQ(read_file(path("kept.csv")), "kept\n"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Outcome r = shell(QString::fromUtf8(c.command));
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        if (c.out != nullptr) {
            EXPECT_EQ(r.out.toStdString(), c.out);
        }
        if (c.err == nullptr) {
            EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        } else {
            EXPECT_TRUE(r.err.contains(c.err)) << r.err.toStdString();
        }
        if (c.on_disk) {
            c.on_disk();
        }
        EXPECT_EQ(read_file(path("20261214.log")), small_day());
        EXPECT_EQ(read_file(path("20261215.log")), small_day());
    }
    // Nothing else: no temporary file, no new name but the redirections'.
    QStringList after = before;
    after << "fifo.txt"
          << "out.txt";
    after.sort();
    EXPECT_EQ(listing(), after);
}

// Local time as the day logs have it, in Berlin: 2026-03-29 skips 02:00 to
// 02:59, 2026-10-25 has it twice.
TEST_F(KalmoPlotOutputs, ClockChangesKeepBothPassesAndSkipTheMissingHour) {
    QByteArray spring;
    for (int m = 0; m < 1440; ++m) {
        if ((m < 120 || m >= 180) && m != 600) {
            spring += record(hhmm(m).constData(), 5) + "\r\n";
        }
    }
    QByteArray autumn;
    for (int m = 0; m < 180; ++m) {
        autumn += record(hhmm(m).constData(), 10) + "\r\n";
    }
    for (int m = 120; m < 1440; ++m) {
        if (m < 150 || m > 154) {  // five minutes missing from the second pass
            autumn += record(hhmm(m).constData(), 20) + "\r\n";
        }
    }
    ASSERT_TRUE(write_file(path("20260329.log"), spring));
    ASSERT_TRUE(write_file(path("20261025.log"), autumn));
    QProcessEnvironment berlin = QProcessEnvironment::systemEnvironment();
    berlin.insert("TZ", "Europe/Berlin");

    const Outcome s = run({"20260329.log", "-s", "-c", "1"}, berlin);
    ASSERT_EQ(s.status, 0) << s.err.toStdString();
    // 23 real minutes an hour short: 1380 due, 1379 read, 10:00 without.
    EXPECT_TRUE(s.out.contains(
        QRegularExpression("\n2026-03-29  T1 +T1 +1379 +1 +5.1 +2026-03-29T00:00 +5.1 .*\n"
                           "            missing 1 of 1380 minutes: 10:00\n"
                           "            no reading T1: 2026-03-29T10:00, 1 minute\n")))
        << s.out.toStdString();

    const Outcome a = run({"20261025.log", "-s", "-c", "1"}, berlin);
    ASSERT_EQ(a.status, 0) << a.err.toStdString();
    // Both passes of 02:00 to 02:59 count: 1500 minutes due, the stretch
    // without a reading in the second pass.
    EXPECT_TRUE(a.out.contains(QRegularExpression(
        "T1 +T1 +1495 +5 +10.1 +2026-10-25T00:00 +20.1 +2026-10-25T02:00 +18.90 .*\n"
        "            missing 5 of 1500 minutes: 02:30-02:34 \\(again, clock set back\\)\n"
        "            no reading T1: 2026-10-25T02:30 to 2026-10-25T02:34, 5 minutes\n")))
        << a.out.toStdString();

    // Both passes in the day log's order; in UTC an hour apart.
    for (const bool utc : {false, true}) {
        QStringList args = {"20261025.log", "--csv", "-", "-c", "1"};
        if (utc) {
            args << "--utc";
        }
        const Outcome csv = run(args, berlin);
        ASSERT_EQ(csv.status, 0) << csv.err.toStdString();
        const QStringList rows = csv.out.split("\r\n", Qt::SkipEmptyParts);
        ASSERT_EQ(rows.size(), 1 + 1495);
        EXPECT_EQ(rows[0], utc ? "time (UTC),T1" : "time,T1");
        const auto at = [&](int row) { return rows[row].toStdString(); };
        if (utc) {
            EXPECT_EQ(at(1), "2026-10-24T22:00,10.1");
            EXPECT_EQ(at(121), "2026-10-25T00:00,10.1");  // 02:00 summer time
            EXPECT_EQ(at(181), "2026-10-25T01:00,20.1");  // 02:00 winter time
            EXPECT_EQ(at(1495), "2026-10-25T22:59,20.1");
        } else {
            EXPECT_EQ(at(1), "2026-10-25T00:00,10.1");
            EXPECT_EQ(at(180), "2026-10-25T02:59,10.1");
            EXPECT_EQ(at(181), "2026-10-25T02:00,20.1");
            EXPECT_EQ(at(211), "2026-10-25T02:35,20.1");
            EXPECT_EQ(at(236), "2026-10-25T03:00,20.1");
        }
    }
    const Outcome spring_csv = run({"20260329.log", "--csv", "-", "-c", "1"}, berlin);
    ASSERT_EQ(spring_csv.status, 0);
    EXPECT_TRUE(spring_csv.out.contains("\r\n2026-03-29T01:59,5.1\r\n2026-03-29T03:00,5.1\r\n"));
}

}  // namespace
}  // namespace kalmo::testing
