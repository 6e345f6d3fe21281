// The seal of a closed day: its text is what sha256sum writes, and a day log
// is judged against it as sha256sum -c would, with no seal, a changed day log
// and anything that is not a seal of this day log told apart.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "daylog/day_seal.h"

namespace kalmo::testing {
namespace {

using daylog::SealState;

const QByteArray kDayLog =
    "23.5,23.4,__._,22.9,24.0,23.8,23.1,22.7,23.0,23:58\r\n"
    "23.5,23.4,__._,22.9,24.0,23.8,23.1,22.7,23.1,23:59\r\n";

bool write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the real sha256sum writes for the file, run in its folder.
QByteArray sha256sum_line(const QString& folder, const QString& name) {
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(QStringLiteral("sha256sum"), {name});
    return p.waitForFinished(10'000) ? p.readAllStandardOutput() : QByteArray();
}

class DaySealTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(write(log, kDayLog));
    }
    QTemporaryDir dir;
    QString log = dir.filePath(QStringLiteral("20040907.log"));
    QString seal = dir.filePath(QStringLiteral("20040907.log.sha256"));
};

TEST_F(DaySealTest, TheSealIsWhatSha256sumWritesAndIsNeverReplaced) {
    EXPECT_EQ(daylog::seal_path(log), seal);
    EXPECT_EQ(daylog::seal_state(log), SealState::not_sealed);
    const daylog::SealOutcome first = daylog::write_seal(log);
    EXPECT_EQ(first.what, daylog::SealWrite::written) << first.error.toStdString();
    const QByteArray text = read(seal);
    EXPECT_EQ(text, sha256sum_line(dir.path(), QStringLiteral("20040907.log")));
    EXPECT_EQ(text.size(), 64 + 2 + 12 + 1);
    EXPECT_EQ(daylog::seal_state(log), SealState::unchanged);

    // A seal that is there already stays as it is, whatever it says.
    ASSERT_TRUE(write(seal, "not a seal\n"));
    EXPECT_EQ(daylog::write_seal(log).what, daylog::SealWrite::already_sealed);
    EXPECT_EQ(read(seal), "not a seal\n");

    // No day log to seal: said, and nothing written.
    const QString gone = dir.filePath(QStringLiteral("20040906.log"));
    EXPECT_EQ(daylog::write_seal(gone).what, daylog::SealWrite::failed);
    EXPECT_FALSE(QFile::exists(daylog::seal_path(gone)));
}

TEST_F(DaySealTest, ADayLogIsJudgedAgainstItsSealAsSha256sumWould) {
    const QByteArray hex = QCryptographicHash::hash(kDayLog, QCryptographicHash::Sha256).toHex();
    struct Case {
        const char* what;
        QByteArray seal;
        QByteArray day_log;
        SealState state;
    };
    const Case cases[] = {
        {"as sealed", hex + "  20040907.log\n", kDayLog, SealState::unchanged},
        {"binary marker", hex + " *20040907.log\n", kDayLog, SealState::unchanged},
        {"capital digits, no final line end", hex.toUpper() + "  20040907.log", kDayLog,
         SealState::unchanged},
        {"a reading changed", hex + "  20040907.log\n", QByteArray(kDayLog).replace("22.7", "22.8"),
         SealState::changed},
        {"saved with LF line ends", hex + "  20040907.log\n",
         QByteArray(kDayLog).replace("\r\n", "\n"), SealState::changed},
        {"a line added", hex + "  20040907.log\n", kDayLog + kDayLog.left(52), SealState::changed},
        {"the seal of another day", hex + "  20040908.log\n", kDayLog, SealState::changed},
        {"a digit short", hex.left(63) + "  20040907.log\n", kDayLog, SealState::changed},
        // Read as leniently as sha256sum -c reads it, so that the two agree.
        {"CR LF line end", hex + "  20040907.log\r\n", kDayLog, SealState::unchanged},
        {"blanks before, empty lines around", "\n \t" + hex + "  20040907.log\n\n", kDayLog,
         SealState::unchanged},
        {"the same line twice", hex + "  20040907.log\n" + hex + "  20040907.log\n", kDayLog,
         SealState::unchanged},
        {"a blank after the name", hex + "  20040907.log \n", kDayLog, SealState::changed},
        {"a second line of another day", hex + "  20040907.log\n" + hex + "  20040908.log\n",
         kDayLog, SealState::changed},
        {"the day log named twice with two digests",
         hex + "  20040907.log\n" + QByteArray(64, 'a') + "  20040907.log\n", kDayLog,
         SealState::changed},
        {"empty", "", kDayLog, SealState::changed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(write(seal, c.seal));
        ASSERT_TRUE(write(log, c.day_log));
        EXPECT_EQ(daylog::seal_state(log), c.state);
        // The same verdict from a digest worked out by the caller, as the
        // report does from the bytes it has read.
        EXPECT_EQ(daylog::seal_state(
                      log, QCryptographicHash::hash(c.day_log, QCryptographicHash::Sha256)),
                  c.state);
        // And the real sha256sum -c, run as anyone checking an archive would.
        QProcess check;
        check.setWorkingDirectory(QFileInfo(log).absolutePath());
        check.start(QStringLiteral("sha256sum"),
                    {QStringLiteral("-c"), QStringLiteral("--status"), QFileInfo(seal).fileName()});
        ASSERT_TRUE(check.waitForFinished());
        EXPECT_EQ(check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0,
                  c.state == SealState::unchanged);
    }
    // A seal whose day log is gone: the evidence does not hold.
    ASSERT_TRUE(write(seal, hex + "  20040907.log\n"));
    ASSERT_TRUE(QFile::remove(log));
    EXPECT_EQ(daylog::seal_state(log), SealState::changed);
}

TEST_F(DaySealTest, WhatIsNoSealIsToldApartFromASealThatNoLongerHolds) {
    const QByteArray digest = QCryptographicHash::hash(kDayLog, QCryptographicHash::Sha256);
    // No seal: not sealed, whatever the digest, the day log never hashed.
    EXPECT_FALSE(daylog::has_seal(log));
    EXPECT_EQ(daylog::seal_state(log, digest), SealState::not_sealed);
    EXPECT_EQ(daylog::seal_state(log, {}), SealState::not_sealed);

    // A seal, but no digest of the day log to hold to it.
    ASSERT_EQ(daylog::write_seal(log).what, daylog::SealWrite::written);
    EXPECT_TRUE(daylog::has_seal(log));
    EXPECT_EQ(daylog::seal_state(log, {}), SealState::changed);

    // A link to a seal that is gone: the day was sealed, and the evidence is
    // lost.
    ASSERT_TRUE(QFile::remove(seal));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone.sha256")), seal));
    EXPECT_TRUE(daylog::has_seal(log));
    EXPECT_EQ(daylog::seal_state(log), SealState::changed);
    EXPECT_EQ(daylog::seal_state(log, digest), SealState::changed);

    // A FIFO in the seal's place is told at once, never waited on for a
    // writer.
    ASSERT_TRUE(QFile::remove(seal));
    ASSERT_EQ(::mkfifo(QFile::encodeName(seal).constData(), 0600), 0);
    EXPECT_EQ(daylog::seal_state(log), SealState::changed);
    EXPECT_EQ(daylog::seal_state(log, digest), SealState::changed);
}

}  // namespace
}  // namespace kalmo::testing
