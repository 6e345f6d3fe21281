// The seal of the closed day, written when the date moves on while
// measuring: sha256sum -c accepts it, and a day log changed afterwards no
// longer matches it. Only a day log this run wrote into during its day gets
// one, and a seal already there is never replaced.

#include <QProcess>

#include "day_log_files.h"
#include "daylog/day_seal.h"
#include "support/link_fixture.h"
#include "support/qt_print.h"

namespace kalmo::testing {
namespace {

using daylog::SealState;

const QString kClosed = QStringLiteral("20040907.log");
const QString kSeal = QStringLiteral("20040907.log.sha256");

// sha256sum -c on a seal, run in the folder: its exit status and output.
std::pair<int, QString> sha256sum_check(const QString& folder, const QString& seal) {
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("sha256sum"), {QStringLiteral("-c"), seal});
    if (!p.waitForFinished(10'000)) {
        return {-1, QStringLiteral("sha256sum did not finish")};
    }
    return {p.exitCode(), QString::fromLocal8Bit(p.readAll()).trimmed()};
}

class MidnightSealTest : public LinkFixture {
protected:
    MidnightSealTest() : LinkFixture(QDateTime(QDate(2004, 9, 7), QTime(23, 58, 50))) {}
    QDateTime on_8th(int h, int m, int s) const {
        return QDateTime(QDate(2004, 9, 8), QTime(h, m, s));
    }
};

TEST_F(MidnightSealTest, MidnightSealsTheClosedDayAndSha256sumAcceptsIt) {
    form->start_unattended(1);
    QStringList seals_at;  // what the folder held at 00:00:01
    loop.at(on_8th(0, 0, 1), [&] { seals_at = QDir().entryList({"*.sha256"}); });
    ASSERT_TRUE(loop.run_until(on_8th(0, 1, 30)));
    EXPECT_EQ(read_file(kClosed).mid(45), "23:59\r\n");  // the one record of the 7th
    EXPECT_EQ(seals_at, QStringList{kSeal});
    // The new day is not sealed while it is being written.
    EXPECT_EQ(QDir().entryList({"*.sha256"}), QStringList{kSeal});

    auto [status, said] = sha256sum_check(dir.path(), kSeal);
    EXPECT_EQ(status, 0) << said.toStdString();
    EXPECT_EQ(said, "20040907.log: OK");
    EXPECT_EQ(daylog::seal_state(path(kClosed)), SealState::unchanged);

    // Opened in a spreadsheet and saved: the line ends are LF now.
    write_file(kClosed, read_file(kClosed).replace("\r\n", "\n"));
    std::tie(status, said) = sha256sum_check(dir.path(), kSeal);
    EXPECT_EQ(status, 1) << said.toStdString();
    EXPECT_EQ(daylog::seal_state(path(kClosed)), SealState::changed);
}

TEST_F(MidnightSealTest, AClockSetBackOverMidnightSealsNoDayThatIsNotOver) {
    form->start_unattended(1);
    // The 7th sealed at midnight; 00:00 and 00:01 written into the 8th.
    ASSERT_TRUE(loop.run_until(on_8th(0, 1, 30)));
    ASSERT_EQ(QDir().entryList({"*.sha256"}), QStringList{kSeal});
    // Set back three minutes, to 23:58:30 on the 7th, then on through
    // midnight once more: the 8th has only begun, and gets no seal.
    loop.jump_wall_clock(-3 * 60'000);
    ASSERT_TRUE(loop.run_for(4 * 60'000));
    // 00:00 and 00:01, then 00:00 to 00:02 again, as a clock set back makes
    // them come.
    EXPECT_EQ(read_file(QStringLiteral("20040908.log")).count("\r\n"), 5);
    EXPECT_EQ(QDir().entryList({"*.sha256"}), QStringList{kSeal});
}

TEST_F(MidnightSealTest, NoSealForADayNotWrittenThatDayNorInPlaceOfOneThere) {
    struct Case {
        const char* what;
        QTime start;             // measuring from then on the 7th
        QByteArray seal_before;  // a seal there already (empty: none)
        QByteArray seal_after;   // what is there after midnight (empty: none)
    };
    const Case cases[] = {
        // Started after 23:59's second 15: no record of this run went in.
        {"not written into on its day", QTime(23, 59, 20), {}, {}},
        {"sealed already", QTime(23, 58, 50), "kept as it is\n", "kept as it is\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(kSeal);
        ASSERT_TRUE(write_file(kClosed, record("12:00") + "\r\n"));
        if (!c.seal_before.isEmpty()) {
            ASSERT_TRUE(write_file(kSeal, c.seal_before));
        }
        attach_fake();
        loop.set_wall_clock(QDateTime(QDate(2004, 9, 7), c.start));
        form->start_unattended(1);
        ASSERT_TRUE(loop.run_until(on_8th(0, 0, 30)));
        EXPECT_EQ(QFile::exists(kSeal), !c.seal_after.isEmpty());
        EXPECT_EQ(read_file(kSeal), c.seal_after);
        EXPECT_TRUE(QFile::exists(QStringLiteral("20040908.log")));
    }
}

}  // namespace
}  // namespace kalmo::testing
