// The disk failing under a measurement in progress: a full file system, the
// day-log folder removed and made again, the day log replaced by a directory. Each time
// the program keeps running and measuring, says which day log it could not
// write, leaves no part of a line behind, and writes the next minute that can
// be written.

#include <sched.h>
#include <sys/mount.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include "day_log_files.h"
#include "support/link_fixture.h"
#include "support/qt_print.h"

namespace kalmo::testing {
namespace {

const QString kToday = QStringLiteral("20040908.log");
const QString kWriteFailure = QStringLiteral("寫入 20040908.log 發生錯誤");

class DiskFaultTest : public LinkFixture {
protected:
    void TearDown() override {
        LinkFixture::TearDown();
        if (!mount_point.isEmpty()) {
            ::umount2(QFile::encodeName(mount_point).constData(), MNT_DETACH);
        }
    }

    // A file system of two pages, mounted in a mount namespace of this test
    // thread's own (so nothing is left mounted, however the test ends), made
    // the working directory (a new form is started there: the day-log folder
    // is taken at start). False where the test may not mount.
    bool work_on_tiny_tmpfs() {
        const QString where = dir.filePath("tiny");
        if (!QDir().mkdir(where) || ::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", QFile::encodeName(where).constData(), "tmpfs",
                    MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=8k,mode=0700") != 0) {
            return false;
        }
        mount_point = where;
        return QDir::setCurrent(where);
    }

    // The day log's lines as written: each a whole 50-character record with
    // its CR LF, stamped with the given minutes in order.
    void expect_records(const QByteArray& text, const std::vector<QByteArray>& stamps) {
        ASSERT_EQ(text.size(), static_cast<qsizetype>(52 * stamps.size())) << text.toStdString();
        for (std::size_t i = 0; i < stamps.size(); ++i) {
            const QByteArray line = text.mid(static_cast<qsizetype>(52 * i), 52);
            EXPECT_EQ(line.mid(45), stamps[i] + "\r\n");
            EXPECT_EQ(line.count(','), 9);
        }
    }

    // Just after a minute's record: the message of a failed one shows then
    // (the next poll ticks clear it).
    QString message_after_record(int h, int m) {
        EXPECT_TRUE(loop.run_until(at(h, m, 16)));
        const QString text = form->Text5.text();
        EXPECT_TRUE(loop.run_until(at(h, m, 30)));
        EXPECT_TRUE(form->measuring()) << h << ":" << m;
        return text;
    }

    // Written to the file system, not to a buffer that a full disk fails
    // only at closing.
    static bool write_through(const QString& name, const QByteArray& bytes) {
        QFile f(name);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered) &&
               f.write(bytes) == bytes.size();
    }

    QString mount_point;
};

TEST_F(DiskFaultTest, DiskFullCutsNothingInAndTheNextMinuteIsWritten) {
    QByteArray before;
    const bool tmpfs = work_on_tiny_tmpfs();
    if (tmpfs) {
        // 78 records fill the first page but for 40 bytes, a filler takes
        // the second: the next record's write stops short after 40 bytes.
        for (int m = 0; m < 78; ++m) {
            before += record(hhmm(9 * 60 + m)) + "\r\n";
        }
        ASSERT_TRUE(write_through(kToday, before));
        ASSERT_TRUE(write_through("filler", QByteArray(4096, 'x')));
        ASSERT_FALSE(write_through("probe", "x"));
        QFile::remove("probe");
    } else {
        std::printf("no tmpfs can be mounted here: the day log is a link to /dev/full\n");
        ASSERT_TRUE(QFile::link("/dev/full", kToday));
    }
    RecordProperty("disk_full", tmpfs ? "tmpfs of 8 KiB" : "/dev/full");
    attach_fake();

    switch_on_at(at(10, 29, 52));
    EXPECT_EQ(message_after_record(10, 30), kWriteFailure);
    EXPECT_EQ(message_after_record(10, 31), kWriteFailure);
    if (tmpfs) {
        EXPECT_EQ(read_file(kToday), before);
        // The chart shows the day so far: the repaint still read it.
        EXPECT_EQ(form->day_lines[78], QString::fromLatin1(before.right(52).left(50)));
    }

    // Room again: the next minute goes in.
    QFile::remove(tmpfs ? QStringLiteral("filler") : kToday);
    EXPECT_EQ(message_after_record(10, 32), "");
    const QByteArray now = read_file(kToday);
    EXPECT_EQ(now.left(before.size()), before);
    expect_records(now.mid(before.size()), {"10:32"});
}

TEST_F(DiskFaultTest, TheFolderRemovedAndMadeAgainIsWrittenToAtTheNextMinute) {
    QStringList journal;
    form->journal = Journal([&](const QString& line) { journal << line; });
    switch_on_at(at(10, 29, 52));
    EXPECT_EQ(message_after_record(10, 30), "");
    expect_records(read_file(kToday), {"10:30"});

    // Gone between two minutes, day log and all (a share unmounted, a folder
    // deleted by mistake).
    const QString folder = QDir(dir.path()).canonicalPath();
    const QString parent = QFileInfo(folder).absolutePath();
    const bool was_beside = QFileInfo::exists(parent + "/" + kToday);
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_EQ(message_after_record(10, 31), kWriteFailure);
    EXPECT_EQ(message_after_record(10, 32), kWriteFailure);
    // The repaint found no day log and drew no curve; no day log was made
    // anywhere else instead, nor the folder again.
    EXPECT_TRUE(std::all_of(form->day_data.begin(), form->day_data.end(), [](const auto& row) {
        return std::all_of(row.begin(), row.end(), [](double v) { return v == 0; });
    }));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(QFileInfo::exists(parent + "/" + kToday), was_beside);

    // The folder is back (made again, mounted again): the next minute goes
    // there, though the program's working directory is still the old one.
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_EQ(message_after_record(10, 33), "");
    expect_records(read_file(folder + "/" + kToday), {"10:33"});
    EXPECT_EQ(form->day_lines[1], QString::fromLatin1(read_file(folder + "/" + kToday).left(50)));

    QStringList writing;
    for (const QString& line : journal) {
        if (line.contains(QLatin1String("the record of"))) {
            writing << line.mid(20);
        }
    }
    EXPECT_EQ(writing, (QStringList{
                           "kalmo: the record of 10:31 could not be written to 20040908.log in " +
                               folder + ": no such folder",
                           "kalmo: the record of 10:32 could not be written to 20040908.log in " +
                               folder + ": no such folder",
                           "kalmo: the record of 10:33 is written to 20040908.log in " + folder +
                               ": writing works again",
                       }));
}

TEST_F(DiskFaultTest, DayLogReplacedByADirectory) {
    switch_on_at(at(10, 29, 52));
    EXPECT_EQ(message_after_record(10, 30), "");
    ASSERT_TRUE(QFile::remove(kToday));
    ASSERT_TRUE(QDir().mkdir(kToday));
    EXPECT_EQ(message_after_record(10, 31), kWriteFailure);
    EXPECT_TRUE(QFileInfo(kToday).isDir());
    EXPECT_TRUE(QDir(kToday).isEmpty());

    ASSERT_TRUE(QDir().rmdir(kToday));
    EXPECT_EQ(message_after_record(10, 32), "");
    expect_records(read_file(kToday), {"10:32"});
    EXPECT_EQ(form->day_lines[1], QString::fromLatin1(read_file(kToday).left(50)));
}

}  // namespace
}  // namespace kalmo::testing
