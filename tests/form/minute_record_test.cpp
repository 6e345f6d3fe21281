// The minute record in virtual time on the whole window: one line a minute,
// the wait until second 21, nested handlers, and day logs that cannot be written.

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <csignal>

#include "day_log_files.h"
#include "form_fixture.h"
#include "support/qt_print.h"

namespace kalmo::testing {
namespace {

// A port whose controller answers each request at once with the reading
// the test set for its channel, and not at all for a channel without one.
class AnsweringDevice final : public link::SerialDevice {
public:
    std::array<QByteArray, 9> readings;  // four characters, or empty: silent

    bool open(int, const QString&) override { return open_ = true; }
    void close() override { open_ = false; }
    bool is_open() const override { return open_; }
    void write(const QByteArray& bytes) override {
        for (const char b : bytes) {
            if (b >= 1 && b <= 9 && !readings[b - 1].isEmpty()) {
                pending_ += "CH" + QByteArray::number(b) + ' ' + readings[b - 1] + "C\r\n";
            }
        }
    }
    QByteArray read_all() override { return std::exchange(pending_, {}); }

private:
    bool open_ = false;
    QByteArray pending_;
};

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

class MinuteRecordTest : public FormFixture {
protected:
    explicit MinuteRecordTest(QDateTime start = utc(2004, 9, 8, 10, 29, 50))
        : FormFixture(std::move(start)) {}

    void SetUp() override {
        FormFixture::SetUp();
        auto device = std::make_unique<AnsweringDevice>();
        controller = device.get();
        make_form(std::move(device));
        form->Command1.click();
        ASSERT_TRUE(form->measuring());
    }

    // Channel k answers "base + k/10" from the next poll on, T9 nothing;
    // returns the record this gives at `stamp`.
    QByteArray answer_readings(double base, const QByteArray& stamp) {
        const QByteArray line = record(stamp, base);
        for (int k = 0; k < 8; ++k) {
            controller->readings[k] = line.mid(5 * k, 4);
        }
        controller->readings[8].clear();
        return line.left(40) + "__._," + stamp;
    }

    AnsweringDevice* controller = nullptr;

    std::size_t curve_segments() const {
        std::size_t n = 0;
        for (const auto& item : form->canvas().items()) {
            if (auto* l = std::get_if<tk::CanvasLine>(&item))
                n += l->colour != 0x646464 && l->colour != 0xB4B4B4 && l->colour != 0;
        }
        return n;
    }
};

TEST_F(MinuteRecordTest, OneLineAtSecond15ThenTheRepaintAfterSecond20) {
    QByteArray line;
    loop.at(utc(2004, 9, 8, 10, 29, 55), [&] { line = answer_readings(23, "10:30"); });
    struct Probe {
        QTime at;
        bool on, running;
        QByteArray file;
    };
    std::vector<Probe> probes;
    for (const QTime t : {QTime(10, 30, 15, 50), QTime(10, 30, 15, 250), QTime(10, 30, 20, 900),
                          QTime(10, 30, 21, 300), QTime(10, 31, 14, 0)}) {
        loop.at(QDateTime(QDate(2004, 9, 8), t, Qt::UTC), [&, t] {
            probes.push_back(
                {t, form->Timer4.enabled(), form->Timer4.running(), read_file("20040908.log")});
        });
    }
    ASSERT_TRUE(loop.run_until(utc(2004, 9, 8, 10, 31, 14, 500)));

    ASSERT_EQ(line.size(), 50);
    EXPECT_EQ(read_file("20040908.log"), line + "\r\n");
    EXPECT_EQ(form->log_line, QString::fromLatin1(line));
    ASSERT_EQ(probes.size(), 5u);
    // Armed at 15.0, the line is on disk by 15.2, the wait lasts into second 21.
    EXPECT_TRUE(probes[0].on && !probes[0].running && probes[0].file.isEmpty());
    EXPECT_TRUE(probes[1].on && probes[1].running);
    EXPECT_EQ(probes[1].file, line + "\r\n");
    EXPECT_TRUE(probes[2].on && probes[2].running);
    EXPECT_FALSE(probes[3].on || probes[3].running);
    EXPECT_EQ(probes[4].file, line + "\r\n");
    // The record's repaint: nine curves up to minute 629, along 0 C before it.
    EXPECT_EQ(curve_segments(), 9u * 629u);
    EXPECT_DOUBLE_EQ(form->day_data[630][1], 23.1);
}

TEST_F(MinuteRecordTest, AClickDuringTheWaitRunsAtOnce) {
    QByteArray line;
    loop.at(utc(2004, 9, 8, 10, 29, 55), [&] { line = answer_readings(23, "10:30"); });
    bool ran = false;
    loop.at(utc(2004, 9, 8, 10, 30, 17, 500), [&] {
        ran = true;
        EXPECT_TRUE(form->Timer4.running());
        form->Check2(0).set_value(1);
        form->Command3.click();
        // The record's line is already back in the tables, and on the chart.
        EXPECT_EQ(form->day_lines[1], QString::fromLatin1(line));
        EXPECT_EQ(curve_segments(), 9u * 629u);
        EXPECT_EQ(loop.now(), utc(2004, 9, 8, 10, 30, 17, 500));
    });
    ASSERT_TRUE(loop.run_until(utc(2004, 9, 8, 10, 30, 30)));
    EXPECT_TRUE(ran);
    EXPECT_EQ(read_file("20040908.log"), line + "\r\n");
}

TEST_F(MinuteRecordTest, ExitDuringTheWaitLeavesTheLineOnDisk) {
    QByteArray line;
    loop.at(utc(2004, 9, 8, 10, 29, 55), [&] { line = answer_readings(23, "10:30"); });
    loop.at(utc(2004, 9, 8, 10, 30, 18), [&] { form->Command2.click(); });
    EXPECT_FALSE(loop.run_until(utc(2004, 9, 8, 10, 31, 30)));
    EXPECT_EQ(loop.now(), utc(2004, 9, 8, 10, 30, 18));
    EXPECT_EQ(read_file("20040908.log"), line + "\r\n");
}

TEST_F(MinuteRecordTest, SwitchedOffDuringTheWaitTheRecordStillCompletes) {
    loop.at(utc(2004, 9, 8, 10, 30, 17), [&] { form->Command1.click(); });
    ASSERT_TRUE(loop.run_until(utc(2004, 9, 8, 10, 32, 30)));
    EXPECT_FALSE(form->measuring());
    EXPECT_FALSE(form->Timer4.enabled());
    // Measurement came on just before the record: no poll ran, nothing read.
    EXPECT_EQ(read_file("20040908.log"), "__._,__._,__._,__._,__._,__._,__._,__._,__._,10:30\r\n");
    EXPECT_EQ(curve_segments(), 9u * 629u);  // the record's repaint ran
}

// A whole day of measurement, from noon to noon across midnight.
class DayOfRecordsTest : public MinuteRecordTest {
protected:
    DayOfRecordsTest() : MinuteRecordTest(utc(2004, 9, 7, 11, 59, 58)) {}
};

TEST_F(DayOfRecordsTest, OneByteExactLinePerMinuteAndMidnightInTheNewDay) {
    std::map<QString, QByteArray> expected;
    // Readings change every minute, just before the minute's polls.
    std::function<void()> each_minute = [&] {
        const QDateTime now = loop.now();
        const int m = now.time().hour() * 60 + now.time().minute();
        const double base = 10 + (m % 350) / 10.0 + now.date().day() % 2;
        expected[now.toString("yyyyMMdd") + ".log"] += answer_readings(base, hhmm(m)) + "\r\n";
        loop.after(60'000, each_minute);
    };
    loop.at(utc(2004, 9, 7, 12, 0, 0, 500), each_minute);

    ASSERT_TRUE(loop.run_until(utc(2004, 9, 8, 12, 0, 30)));
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(expected["20040907.log"].count('\n'), 720);
    EXPECT_EQ(expected["20040908.log"].count('\n'), 721);
    for (const auto& [name, text] : expected) {
        EXPECT_EQ(read_file(name), text) << name.toStdString();
    }
    EXPECT_EQ(read_file("20040908.log").mid(45, 7), "00:00\r\n");
    EXPECT_EQ(read_file("20040907.log").right(7), "23:59\r\n");
}

// ---- Day logs that cannot be written --------------------------------------

// Root passes permission bits by its DAC capabilities. Dropping them from this
// thread's effective set (they stay permitted, so they can come back) makes
// permission bits bind root as they bind everyone else.
class PermissionBitsBind {
public:
    PermissionBitsBind() {
        if (::geteuid() != 0) {
            return;
        }
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (::syscall(SYS_capget, &header_, saved_) != 0) {
            return;
        }
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~PermissionBitsBind() {
        if (dropped_) {
            ::syscall(SYS_capset, &header_, saved_);
        }
    }
    PermissionBitsBind(const PermissionBitsBind&) = delete;
    PermissionBitsBind& operator=(const PermissionBitsBind&) = delete;

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
};

// A file-size limit, with SIGXFSZ ignored as the program does, both undone.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &saved_action_);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::sigaction(SIGXFSZ, &saved_action_, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    struct sigaction saved_action_ {};
};

enum class Failure { NoWriteAccess, DevFull, SizeLimit };

class WriteFailureTest : public MinuteRecordTest, public ::testing::WithParamInterface<Failure> {
protected:
    void TearDown() override {
        ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
        MinuteRecordTest::TearDown();
    }
};

TEST_P(WriteFailureTest, ShowsTheMessageKeepsMeasuringAndTriesAgain) {
    const QByteArray earlier = record("10:29", 25) + "\r\n";
    std::unique_ptr<PermissionBitsBind> bits;
    std::unique_ptr<FileSizeLimit> limit;
    QByteArray before;  // what the day log must hold after the failed minute
    switch (GetParam()) {
        case Failure::NoWriteAccess: {
            bits = std::make_unique<PermissionBitsBind>();
            ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0555), 0);
            if (write_file("probe", "x")) {
                GTEST_SKIP() << "cannot take write access away from this process";
            }
            break;
        }
        case Failure::DevFull:
            ASSERT_TRUE(QFile::link("/dev/full", "20040908.log"));
            break;
        case Failure::SizeLimit:
            ASSERT_TRUE(write_file("20040908.log", earlier));
            before = earlier;
            // Room for 20 bytes of the 52: the write is cut short.
            limit = std::make_unique<FileSizeLimit>(earlier.size() + 20);
            break;
    }

    QStringList journal;  // what it says of the records
    form->journal = Journal([&](const QString& line) {
        if (line.contains(QLatin1String("the record of"))) {
            journal << line;
        }
    });
    loop.at(utc(2004, 9, 8, 10, 29, 55), [&] { answer_readings(23, "10:30"); });
    ASSERT_TRUE(loop.run_until(utc(2004, 9, 8, 10, 30, 30)));
    EXPECT_EQ(form->Text5.text(), "寫入 20040908.log 發生錯誤");
    // The journal names the folder and the reason.
    const char* reason = GetParam() == Failure::NoWriteAccess ? "permission denied"
                         : GetParam() == Failure::DevFull     ? "no space left"
                                                          : "the file has reached its size limit";
    EXPECT_EQ(journal, QStringList{QStringLiteral("2004-09-08 10:30:15 kalmo: the record of 10:30 "
                                                  "could not be written to 20040908.log in %1: %2")
                                       .arg(QDir(dir.path()).canonicalPath(), reason)});
    EXPECT_TRUE(form->measuring());
    EXPECT_FALSE(form->Timer4.enabled());
    EXPECT_EQ(curve_segments(), GetParam() == Failure::SizeLimit ? 9u * 628u : 0u);
    if (GetParam() == Failure::DevFull) {
        EXPECT_TRUE(QFileInfo("20040908.log").isSymLink());
    } else {
        EXPECT_EQ(read_file("20040908.log"), before);  // no part of the line
        EXPECT_EQ(QFileInfo::exists("20040908.log"), !before.isEmpty());
    }

    // The trouble goes away; the next minute's record is written.
    bits.reset();
    limit.reset();
    ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
    QFile::remove("20040908.log");
    if (!before.isEmpty()) {
        ASSERT_TRUE(write_file("20040908.log", before));
    }
    QByteArray next;
    loop.at(utc(2004, 9, 8, 10, 30, 55), [&] { next = answer_readings(24, "10:31"); });
    ASSERT_TRUE(loop.run_until(utc(2004, 9, 8, 10, 31, 30)));
    EXPECT_EQ(read_file("20040908.log"), before + next + "\r\n");
    ASSERT_EQ(journal.size(), 2) << journal.join(u'\n').toStdString();
    EXPECT_TRUE(journal[1].endsWith(QStringLiteral(" kalmo: the record of 10:31 is written to "
                                                   "20040908.log in %1: writing works again")
                                        .arg(QDir(dir.path()).canonicalPath())))
        << journal[1].toStdString();
}

INSTANTIATE_TEST_SUITE_P(Each, WriteFailureTest,
                         ::testing::Values(Failure::NoWriteAccess, Failure::DevFull,
                                           Failure::SizeLimit),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Failure::NoWriteAccess:
                                     return "NoWriteAccess";
                                 case Failure::DevFull:
                                     return "DevFull";
                                 case Failure::SizeLimit:
                                     return "SizeLimit";
                             }
                             return "";
                         });

}  // namespace
}  // namespace kalmo::testing
