// The serial control's property rules over the fake line, and the program's
// serial device on a real pseudo-terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

#include "link/program_device.h"
#include "support/fake_serial_device.h"
#include "support/qt_print.h"

namespace kalmo::testing {
namespace {

using link::SerialControl;
using link::SerialError;

class SerialControlTest : public ::testing::Test {
protected:
    SerialControlTest() {
        auto device = std::make_unique<FakeSerialDevice>(loop, 2);
        fake = device.get();
        control = std::make_unique<SerialControl>(std::move(device));
    }
    tk::VirtualEventLoop loop{QDateTime(QDate(2004, 9, 8), QTime(10, 0, 0))};
    FakeSerialDevice* fake;
    std::unique_ptr<SerialControl> control;
};

TEST_F(SerialControlTest, OpensCommPortWithSettingsWhichChangeOnlyWhileClosed) {
    EXPECT_FALSE(control->PortOpen());
    control->setCommPort(2);
    control->setSettings(QStringLiteral("9600,N,8,1"));
    control->setPortOpen(true);
    EXPECT_TRUE(control->PortOpen());
    ASSERT_EQ(fake->openings().size(), 1u);
    EXPECT_EQ(fake->openings()[0].port, 2);
    EXPECT_EQ(fake->openings()[0].settings, "9600,N,8,1");

    EXPECT_THROW(control->setCommPort(3), SerialError);
    EXPECT_THROW(control->setSettings(QStringLiteral("4800,N,8,1")), SerialError);
    EXPECT_EQ(control->CommPort(), 2);
    EXPECT_EQ(control->Settings(), "9600,N,8,1");

    control->setPortOpen(false);
    EXPECT_FALSE(control->PortOpen());
    control->setCommPort(3);
    EXPECT_EQ(control->CommPort(), 3);
}

TEST_F(SerialControlTest, APortThatCannotBeOpenedThrowsAndStaysClosed) {
    fake->set_port_present(5, false);
    control->setCommPort(5);
    EXPECT_THROW(control->setPortOpen(true), SerialError);
    EXPECT_FALSE(control->PortOpen());
    // Sending and receiving need an open port.
    EXPECT_THROW(control->setOutput(QStringLiteral("\x01")), SerialError);
    EXPECT_THROW(control->Input(), SerialError);
    EXPECT_EQ(fake->reads_while_closed(), 0);
}

TEST(SerialControlOpening, ALineThatDiesWhileOpeningIsAFailedOpening) {
    // A device that opens, then loses its line while stale input is dropped.
    class DyingDevice final : public link::SerialDevice {
    public:
        bool open(int, const QString&) override { return open_ = true; }
        void close() override { open_ = false; }
        bool is_open() const override { return open_; }
        void write(const QByteArray&) override {}
        QByteArray read_all() override { return {}; }
        void discard_input() override { open_ = false; }

    private:
        bool open_ = false;
    };
    SerialControl control(std::make_unique<DyingDevice>());
    EXPECT_THROW(control.setPortOpen(true), SerialError);
    EXPECT_FALSE(control.PortOpen());
}

TEST_F(SerialControlTest, BytesAndCharactersMapOneToOneBothWays) {
    control->setCommPort(2);
    control->setPortOpen(true);
    control->setOutput(QString(QChar(0x01)) + QChar(0x09) + QChar(0xb0) + QChar(0xff));
    EXPECT_EQ(fake->request_bytes(), (std::vector<int>{0x01, 0x09, 0xb0, 0xff}));

    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    fake->arrive_after(0, all);
    loop.run_for(1);
    const QString in = control->Input();
    ASSERT_EQ(in.size(), 256);
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(in[b].unicode(), b);
    }
    EXPECT_EQ(control->Input(), "");  // taken means removed
}

TEST_F(SerialControlTest, InputLenLimitsEachReadAndZeroTakesEverything) {
    control->setCommPort(2);
    control->setPortOpen(true);
    fake->arrive_after(0, "abcdefg");
    loop.run_for(1);
    control->setInputLen(3);
    EXPECT_EQ(control->Input(), "abc");
    EXPECT_EQ(control->Input(), "def");
    control->setInputLen(0);
    fake->arrive_after(0, "hij");
    loop.run_for(1);
    EXPECT_EQ(control->Input(), "ghij");
}

TEST_F(SerialControlTest, AReopenedPortStartsWithNoInputWaiting) {
    control->setCommPort(2);
    control->setPortOpen(true);
    fake->arrive_after(0, "late reply\n");
    loop.run_for(1);
    control->setInputLen(4);
    EXPECT_EQ(control->Input(), "late");
    control->setPortOpen(false);
    fake->arrive_after(0, "noise");
    loop.run_for(1);
    control->setPortOpen(true);
    EXPECT_EQ(control->Input(), "");
    // "noise" from the device; the untaken rest of the reply went with the closing.
    EXPECT_EQ(fake->discarded_bytes(), 5);
}

TEST(ComDevicePath, TheEnvironmentFirst) {
    qputenv("KALMO_COM3", "/tmp/zp4417");
    EXPECT_EQ(link::com_device_path(3), "/tmp/zp4417");
    qunsetenv("KALMO_COM3");
}

TEST(ComDevicePath, EnvironmentThenSettingsThenTheListedPorts) {
    using link::ListedPort;
    const QString ftdi = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0");
    const QString prolific = QStringLiteral("/dev/serial/by-id/usb-Prolific_PL2303-if00-port0");
    // Listed as QSerialPortInfo may list them: in no useful order.
    const std::vector<ListedPort> adapters_and_real_ttyS0 = {
        {QStringLiteral("/dev/ttyUSB1"), ftdi},
        {QStringLiteral("/dev/ttyS0"), {}},
        {QStringLiteral("/dev/ttyACM0"), {}},
        {QStringLiteral("/dev/ttyUSB0"), prolific},
    };
    const std::vector<ListedPort> adapters_only = {
        {QStringLiteral("/dev/ttyUSB1"), ftdi},
        {QStringLiteral("/dev/ttyUSB0"), prolific},
    };
    const std::vector<ListedPort> builtin_only = {
        {QStringLiteral("/dev/ttyS10"), {}},
        {QStringLiteral("/dev/ttyS2"), {}},
        {QStringLiteral("/dev/ttyS0"), {}},
    };
    struct Case {
        const char* what;
        int port;
        const char* environment;
        const char* settings;
        const std::vector<ListedPort>* listed;
        QString device;
    };
    const std::vector<ListedPort> none;
    const Case cases[] = {
        {"the environment before all", 1, "/dev/ttyUSB7", "/dev/ttyS3", &adapters_and_real_ttyS0,
         QStringLiteral("/dev/ttyUSB7")},
        {"then the settings file", 1, "", "/dev/ttyS3", &adapters_and_real_ttyS0,
         QStringLiteral("/dev/ttyS3")},
        {"a real ttyS0 stays COM1", 1, "", "", &adapters_and_real_ttyS0,
         QStringLiteral("/dev/ttyS0")},
        {"then adapters by their by-id names", 2, "", "", &adapters_and_real_ttyS0, ftdi},
        {"", 3, "", "", &adapters_and_real_ttyS0, prolific},
        {"then ports without a by-id name", 4, "", "", &adapters_and_real_ttyS0,
         QStringLiteral("/dev/ttyACM0")},
        {"past the last listed port: none", 5, "", "", &adapters_and_real_ttyS0, QString()},
        {"no ttyS0: the first adapter is COM1", 1, "", "", &adapters_only, ftdi},
        {"", 2, "", "", &adapters_only, prolific},
        {"built-in ports in number order", 2, "", "", &builtin_only, QStringLiteral("/dev/ttyS2")},
        {"", 3, "", "", &builtin_only, QStringLiteral("/dev/ttyS10")},
        {"no serial port at all", 1, "", "", &none, QString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(link::resolve_com(c.port, QString::fromUtf8(c.environment),
                                    QString::fromUtf8(c.settings), *c.listed),
                  c.device)
            << c.what << " COM" << c.port;
    }
}

TEST(ComDevicePath, WhyAPortWillNotOpen) {
    EXPECT_TRUE(link::open_failure_reason(QStringLiteral("/nonexistent/ttyUSB9"), {})
                    .endsWith(QStringLiteral("no such device")));
    EXPECT_TRUE(link::open_failure_reason(QString(), {}).contains(QStringLiteral("[ports]")));
    // A device this user may not open (as root everything opens: skip then).
    if (::access("/etc/shadow", W_OK) != 0) {
        EXPECT_TRUE(link::open_failure_reason(QStringLiteral("/etc/shadow"), {})
                        .contains(QStringLiteral("dialout")));
    }
    EXPECT_TRUE(link::open_failure_reason(QStringLiteral("/dev/null"), QStringLiteral("locked"))
                    .contains(QStringLiteral("busy")));
}

TEST(LineSettings, TheSettingsTextAndWhatItRejects) {
    const auto s = link::parse_line_settings(QStringLiteral("9600,N,8,1"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->baud, 9600);
    EXPECT_EQ(s->parity, QSerialPort::NoParity);
    EXPECT_EQ(s->data_bits, QSerialPort::Data8);
    EXPECT_EQ(s->stop_bits, QSerialPort::OneStop);
    const auto e = link::parse_line_settings(QStringLiteral("19200,e,7,2"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->parity, QSerialPort::EvenParity);
    EXPECT_EQ(e->data_bits, QSerialPort::Data7);
    EXPECT_EQ(e->stop_bits, QSerialPort::TwoStop);
    for (const char* bad : {"", "9600", "9600,N,8", "9600,X,8,1", "0,N,8,1", "9600,N,9,1",
                            "9600,N,8,3", "fast,N,8,1", "9600,N,8,1,1"}) {
        EXPECT_FALSE(link::parse_line_settings(QString::fromLatin1(bad))) << bad;
    }
}

// ---- The program's device on a pseudo-terminal --------------------------

// A pseudo-terminal reached through a link of its own in a private folder,
// as the simulator offers one. The link's path is the port's name, so the
// serial port's lock file (named after it, in the system's shared lock
// folder) is this line's alone: terminal numbers are reused at once by
// whichever process on the machine opens the next one, and a lock named
// after the terminal could meet another's. Hanging up removes the link, as
// an unplugged adapter's device goes away, so the name never leads to a
// terminal someone else has since been given under the same number.
class PtyLine {
public:
    PtyLine() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (dir_.isValid() && master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
            char name[128];
            if (::ptsname_r(master_, name, sizeof name) == 0 &&
                QFile::link(QString::fromLocal8Bit(name), dir_.filePath("com1"))) {
                path_ = dir_.filePath("com1");
                // Held open, as the simulator does, so closing the port does
                // not hang the line up.
                hold_ = ::open(name, O_RDWR | O_NOCTTY);
                termios t{};
                ::tcgetattr(hold_, &t);
                ::cfmakeraw(&t);
                ::tcsetattr(hold_, TCSANOW, &t);
            }
        }
        ::fcntl(master_, F_SETFL, O_NONBLOCK);
    }
    ~PtyLine() { hang_up(); }
    bool ok() const { return hold_ >= 0; }
    const QString& path() const { return path_; }
    void send(const QByteArray& b) { ASSERT_EQ(::write(master_, b.data(), b.size()), b.size()); }
    QByteArray take() {
        char buf[256];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        return n > 0 ? QByteArray(buf, static_cast<qsizetype>(n)) : QByteArray();
    }
    void hang_up() {
        for (int* fd : {&hold_, &master_}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
        if (!path_.isEmpty())
            QFile::remove(path_);
    }

private:
    QTemporaryDir dir_;
    int master_ = -1;
    int hold_ = -1;
    QString path_;
};

// Runs Qt's event loop until `done` holds or `ms` pass.
bool pump_until(const std::function<bool()>& done, int ms = 2000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

class ProgramDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(line.ok());
        qputenv("KALMO_COM1", line.path().toLocal8Bit());
    }
    void TearDown() override { qunsetenv("KALMO_COM1"); }
    PtyLine line;
    SerialControl control{link::make_program_device()};
};

TEST_F(ProgramDeviceTest, RequestOutReplyInAndStaleInputDroppedOnOpening) {
    // A reply from before the opening waits in the terminal's input queue.
    line.send("CH9 99.9C\r\n");
    control.setCommPort(1);
    control.setPortOpen(true);
    ASSERT_TRUE(control.PortOpen());

    control.setOutput(QString(QChar(0x03)));
    QByteArray asked;
    ASSERT_TRUE(pump_until([&] { return !(asked += line.take()).isEmpty(); }));
    EXPECT_EQ(asked, QByteArray("\x03"));

    line.send("CH3 23.5\xb0\r\n");
    QString got;
    ASSERT_TRUE(pump_until([&] { return (got += control.Input()).endsWith(u'\n'); }));
    EXPECT_EQ(got, QString::fromLatin1("CH3 23.5\xb0\r\n"));

    // Closing and opening again, as every poll tick does.
    line.send("stale");
    pump_until([] { return false; }, 200);  // let it reach the port's buffer
    control.setPortOpen(false);
    control.setPortOpen(true);
    EXPECT_EQ(control.Input(), "");
}

TEST_F(ProgramDeviceTest, AHungUpLineClosesThePortAndTheNextOpeningFails) {
    control.setCommPort(1);
    control.setPortOpen(true);
    ASSERT_TRUE(control.PortOpen());
    line.hang_up();
    // The first line error closes the port instead of repeating for ever.
    EXPECT_TRUE(pump_until([&] { return !control.PortOpen(); }));
    EXPECT_THROW(control.setPortOpen(true), SerialError);
}

TEST(ProgramDevice, AMissingDeviceCannotBeOpened) {
    qputenv("KALMO_COM2", "/nonexistent/zp4417");
    SerialControl control(link::make_program_device());
    control.setCommPort(2);
    EXPECT_THROW(control.setPortOpen(true), SerialError);
    EXPECT_FALSE(control.PortOpen());
    qunsetenv("KALMO_COM2");
}

}  // namespace
}  // namespace kalmo::testing
