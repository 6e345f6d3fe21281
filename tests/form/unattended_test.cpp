// Measuring unattended (kalmo --measure): measurement kept on through the
// loss of the port, a minute recorded only when its polls ran, late when the
// loop was held up through its second 15, and the clock stepped both ways.

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QStringList>

#include "day_log_files.h"
#include "support/link_fixture.h"

namespace kalmo::testing {
namespace {

class UnattendedTest : public LinkFixture {
protected:
    void SetUp() override {
        LinkFixture::SetUp();
        form->journal = Journal([this](const QString& line) { journal.push_back(line); });
        // 10:29:50, ten seconds before the first minute.
        form->start_unattended(1);
        ASSERT_TRUE(form->measuring());
    }

    // The minutes ("hh:mm") of the day log's records, in order; a line that
    // is not a whole record shows as itself.
    QStringList logged(const QString& name = QStringLiteral("20040908.log")) const {
        QStringList out;
        for (const QByteArray& line : read_file(name).split('\n')) {
            if (line.isEmpty()) {
                continue;
            }
            out << (line.size() == 51 ? QString::fromLatin1(line.mid(45, 5))
                                      : QString::fromLatin1(line));
        }
        return out;
    }

    int journal_lines(const char* containing) const {
        int n = 0;
        for (const QString& line : journal) {
            n += line.contains(QLatin1String(containing));
        }
        return n;
    }

    // The loop held up at `t` for `ms`: the wall clock moves on while no
    // timer runs. Runs the loop to there.
    void hold_loop_at(const QDateTime& t, std::int64_t ms) {
        ASSERT_TRUE(loop.run_until(t));
        loop.jump_wall_clock(ms);
    }

    QStringList journal;
};

TEST_F(UnattendedTest, ThePortLostAndBackMeasuringGoesOnWithNoRecordWhileItWasGone) {
    // The line dies after channel 4 of 10:31 and the device is gone for two
    // minutes, back at 10:33:30.
    loop.at(at(10, 31, 4, 500), [&] { fake->unplug(); });
    loop.at(at(10, 33, 30), [&] {
        fake->plug_in();
        // The first reply for channel 9 after the return comes late in its
        // window.
        fake->script(9, {{800, zp4417::reply_text(9, "41.7")}});
    });
    std::vector<QString> messages;
    loop.at(at(10, 32, 30), [&] {
        messages.push_back(form->Text5.text());
        EXPECT_TRUE(form->measuring());
        EXPECT_TRUE(form->port_lost());
    });
    const std::size_t openings_before = fake->openings().size();
    std::size_t openings_gone = 0;
    loop.at(at(10, 31, 6), [&] { openings_gone = fake->openings().size(); });
    loop.at(at(10, 33, 29), [&] { openings_gone = fake->openings().size() - openings_gone; });
    ASSERT_TRUE(loop.run_until(at(10, 35, 30)));
    (void)openings_before;

    EXPECT_EQ(messages, std::vector<QString>{QStringLiteral("開啟 COM 1 發生錯誤")});
    EXPECT_TRUE(form->measuring());
    EXPECT_FALSE(form->port_lost());
    EXPECT_EQ(form->Text5.text(), "");
    // 10:30 as usual; nothing for 10:31 (its polls were cut) nor 10:32 (no
    // device); 10:33 was polled after the return, within the minute; then on
    // as before.
    EXPECT_EQ(logged(), (QStringList{"10:30", "10:33", "10:34", "10:35"}))
        << logged().join(u' ').toStdString();
    // 10:33's record, written after its late polls, holds all nine of their
    // replies, the last one too.
    const QList<QByteArray> lines = read_file("20040908.log").split('\n');
    ASSERT_GE(lines.size(), 2);
    const QList<QByteArray> fields = lines[1].split(',');
    std::vector<FakeSerialDevice::Request> polls_1033;
    for (const auto& r : fake->requests()) {
        if (r.wall >= at(10, 33, 30) && r.wall < at(10, 34, 0)) {
            polls_1033.push_back(r);
        }
    }
    ASSERT_EQ(polls_1033.size(), 9u);
    for (int ch = 1; ch <= 8; ++ch) {
        EXPECT_EQ(QString::fromLatin1(fields[ch - 1]), model_reading(ch, polls_1033[ch - 1].wall))
            << ch;
    }
    EXPECT_EQ(fields[8], "41.7");
    // Tried again every few seconds, not in a busy loop.
    EXPECT_GE(openings_gone, 20u);
    EXPECT_LE(openings_gone, 60u);
    // Polling resumed within seconds of the return, not at the next minute.
    const auto& req = fake->requests();
    const auto first_back = std::find_if(req.begin(), req.end(),
                                         [&](const auto& r) { return r.wall >= at(10, 33, 30); });
    ASSERT_NE(first_back, req.end());
    EXPECT_LE(first_back->wall.msecsTo(at(10, 33, 30)) * -1, 10000);
    EXPECT_EQ(first_back->byte, 1);
    // The journal: opened, lost, open again; one line each.
    EXPECT_EQ(journal_lines("opened"), 1) << journal.join(u'\n').toStdString();
    EXPECT_EQ(journal_lines("will not open"), 0);
    EXPECT_EQ(journal_lines("lost"), 1);
    EXPECT_EQ(journal_lines("open again"), 1);
}

TEST_F(UnattendedTest, ALoopHeldThroughSecond15AfterThePollsWritesTheRecordLateOnce) {
    hold_loop_at(at(10, 30, 14, 900), 3000);  // 14.9 to 17.9: no tick in second 15
    ASSERT_TRUE(loop.run_until(at(10, 31, 30)));
    EXPECT_EQ(logged(), (QStringList{"10:30", "10:31"}));
    EXPECT_EQ(journal_lines("10:30 is written late"), 1) << journal.join(u'\n').toStdString();
    // Its readings are the minute's own.
    EXPECT_EQ(read_file("20040908.log").left(4),
              model_reading(1, fake->requests()[0].wall).toLatin1());
}

TEST_F(UnattendedTest, ALineThatDiesAfterTheNinthPollLeavesItsMinuteUnrecorded) {
    // 10:30's nine polls are done by second 10; the line dies at second 12.
    loop.at(at(10, 30, 12), [&] { fake->unplug(); });
    loop.at(at(10, 30, 40), [&] { fake->plug_in(); });
    ASSERT_TRUE(loop.run_until(at(10, 31, 30)));
    EXPECT_EQ(logged(), (QStringList{"10:31"}));
    // No record was due late either: nothing to say of one.
    EXPECT_EQ(journal_lines("late"), 0) << journal.join(u'\n').toStdString();
}

TEST_F(UnattendedTest, AMinuteWhosePollsNeverRanHasNoRecord) {
    struct Case {
        const char* what;
        QTime from;
        std::int64_t ms;
        QStringList logged;
    };
    const Case cases[] = {
        // Held from before second 00 of 10:31 to second 10: no poll, no record
        // (the boxes still show 10:30's readings).
        {"held through the polls", QTime(10, 30, 59, 900), 10000, {"10:30", "10:32"}},
        // Held through the whole of 10:31.
        {"held through the minute", QTime(10, 30, 59, 900), 60500, {"10:30", "10:32"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(QStringLiteral("20040908.log"));
        attach_fake();
        form->journal = Journal([this](const QString& line) { journal.push_back(line); });
        ASSERT_TRUE(loop.run_until(at(10, 29, 50)));
        form->start_unattended(1);
        hold_loop_at(at(c.from.hour(), c.from.minute(), c.from.second(), c.from.msec()), c.ms);
        ASSERT_TRUE(loop.run_until(at(10, 32, 40)));
        EXPECT_EQ(logged(), c.logged) << logged().join(u' ').toStdString();
        loop.set_wall_clock(at(10, 29, 50));
    }
}

TEST_F(UnattendedTest, AJumpForwardOfTwoHoursGoesOnWithNoBurstOfRecords) {
    // Suspended at 10:30:40, resumed two hours later.
    hold_loop_at(at(10, 30, 40), 2 * 3600 * 1000);
    ASSERT_TRUE(loop.run_until(at(12, 32, 30)));
    EXPECT_EQ(logged(), (QStringList{"10:30", "12:31", "12:32"}));
    EXPECT_EQ(journal_lines("late"), 0);
}

TEST_F(UnattendedTest, AStepBackOfAnHourDuringTheWaitDoesNotHoldTheRecord) {
    // The step comes inside the record's wait, which runs the loop nested.
    bool waiting = false, still_waiting = true;
    loop.at(at(10, 30, 17), [&] {
        waiting = form->Timer4.running();
        loop.jump_wall_clock(-3600 * 1000);
        loop.after(500, [&] { still_waiting = form->Timer4.running(); });
    });
    ASSERT_TRUE(loop.run_for(60 * 1000));
    EXPECT_TRUE(waiting);
    EXPECT_FALSE(still_waiting);
    ASSERT_TRUE(loop.run_until(at(9, 32, 30)));
    EXPECT_TRUE(form->measuring());
    // The hour the clock repeats is logged again from 09:31.
    EXPECT_EQ(logged(), (QStringList{"10:30", "09:31", "09:32"}));
}

TEST_F(UnattendedTest, SwitchedOnAfterSecond15TheFirstRecordIsTheNextMinutes) {
    attach_fake();
    form->journal = Journal([this](const QString& line) { journal.push_back(line); });
    ASSERT_TRUE(loop.run_until(at(10, 29, 52)));
    // 10:30:20: after that minute's second 15.
    ASSERT_TRUE(loop.run_until(at(10, 30, 20)));
    form->start_unattended(1);
    ASSERT_TRUE(loop.run_until(at(10, 31, 30)));
    EXPECT_EQ(logged(), (QStringList{"10:31"}));
    // Switched on at 10:31:05, after second 00 and before 15: that minute was
    // not polled, so it gets no record either.
    QFile::remove(QStringLiteral("20040908.log"));
    attach_fake();
    ASSERT_TRUE(loop.run_until(at(10, 32, 5)));
    form->start_unattended(1);
    ASSERT_TRUE(loop.run_until(at(10, 33, 30)));
    EXPECT_EQ(logged(), (QStringList{"10:33"}));
}

TEST_F(UnattendedTest, AFlappingPortSaysAtMostOneLineAMinuteAndEndsWithItsState) {
    struct Case {
        const char* what;
        std::vector<std::pair<QDateTime, bool>> plugs;  // when, plugged in
        QString last;                                   // the journal's last word on the port
        int at_least;                                   // lines of each kind the journal must show
    };
    std::vector<std::pair<QDateTime, bool>> flapping;
    // The adapter drops out and comes back every few seconds for three minutes.
    for (int s = 0; s < 180; s += 4) {
        flapping.push_back({at(10, 30, 30).addSecs(s), false});
        flapping.push_back({at(10, 30, 32).addSecs(s), true});
    }
    const Case cases[] = {
        {"flapping for three minutes", flapping, "open again", 2},
        // Lost, open again, lost for good within the same minute, while the
        // polls use the port (so the program sees each change): the second
        // "lost" must not stay held back through the outage.
        {"lost, open again, lost for good",
         {{at(10, 30, 2, 500), false}, {at(10, 30, 4), true}, {at(10, 30, 9, 500), false}},
         "lost",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        attach_fake();
        journal.clear();
        form->journal = Journal([this](const QString& line) { journal.push_back(line); });
        loop.set_wall_clock(at(10, 29, 50));
        form->start_unattended(1);
        for (const auto& [when, plugged] : c.plugs) {
            loop.at(when,
                    [this, plugged = plugged] { plugged ? fake->plug_in() : fake->unplug(); });
        }
        ASSERT_TRUE(loop.run_until(at(10, 34, 30)));
        QStringList port;
        for (const QString& line : journal) {
            if (line.contains(QLatin1String("COM1 "))) {
                port << line;
            }
        }
        // One line a minute of each kind at most, over the five minutes the
        // clock showed from the first opening at 10:30:01, and none dropped.
        for (const char* kind : {" lost", " open again"}) {
            const int n = static_cast<int>(port.filter(QLatin1String(kind)).size());
            EXPECT_GE(n, c.at_least) << kind << "\n" << port.join(u'\n').toStdString();
            EXPECT_LE(n, 5) << kind << "\n" << port.join(u'\n').toStdString();
        }
        ASSERT_FALSE(port.isEmpty());
        EXPECT_TRUE(port.back().contains(c.last)) << port.join(u'\n').toStdString();
        EXPECT_TRUE(form->measuring());
    }
}

// The two ways out of the program: the exit button and the title bar's
// close box.
enum class WayOut { exit_button, close_box };

class UnattendedExitTest : public UnattendedTest, public ::testing::WithParamInterface<WayOut> {};

TEST_P(UnattendedExitTest, TheWayOutWritesWhatTheJournalHeldBack) {
    // Lost, open again and lost within one minute; the exit comes before
    // that minute is over, and the process ends without running anything
    // after it.
    loop.at(at(10, 30, 2, 500), [&] { fake->unplug(); });
    loop.at(at(10, 30, 4), [&] { fake->plug_in(); });
    loop.at(at(10, 30, 9, 500), [&] { fake->unplug(); });
    loop.at(at(10, 30, 20), [&] {
        if (GetParam() == WayOut::exit_button) {
            form->Command2.click();
        } else {
            // What the title bar's close box sends the window.
            QCloseEvent close;
            QCoreApplication::sendEvent(form.get(), &close);
        }
    });
    EXPECT_FALSE(loop.run_until(at(10, 31, 30)));
    ASSERT_FALSE(journal.isEmpty());
    EXPECT_TRUE(journal.back().contains(QLatin1String("COM1 lost")))
        << journal.join(u'\n').toStdString();
    EXPECT_EQ(journal.filter(QLatin1String("COM1 lost")).size(), 2)
        << journal.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Each, UnattendedExitTest,
                         ::testing::Values(WayOut::exit_button, WayOut::close_box),
                         [](const ::testing::TestParamInfo<WayOut>& info) {
                             return info.param == WayOut::exit_button ? "ExitButton" : "CloseBox";
                         });

using AttendedTest = LinkFixture;

TEST_F(AttendedTest, WithoutTheOptionALostPortSwitchesMeasurementOffAsBefore) {
    switch_on_at(at(10, 29, 52));
    loop.at(at(10, 30, 4, 500), [&] { fake->unplug(); });
    ASSERT_TRUE(loop.run_until(at(10, 31, 30)));
    EXPECT_FALSE(form->measuring());
    EXPECT_FALSE(form->port_lost());
    EXPECT_FALSE(form->port_retry.enabled());
    EXPECT_EQ(form->Text5.text(), QStringLiteral("開啟 COM 1 發生錯誤"));
}

// A machine whose COM2 is an adapter and whose other ports are absent.
class OneAdapter final : public link::SerialDevice {
public:
    bool open(int, const QString&) override { return false; }
    void close() override {}
    bool is_open() const override { return false; }
    void write(const QByteArray&) override {}
    QByteArray read_all() override { return {}; }
    QString device_name(int port) const override {
        return port == 2 ? QStringLiteral("/dev/serial/by-id/usb-FTDI_A1-if00-port0") : QString();
    }
};

using PortTipsTest = FormFixture;

TEST_F(PortTipsTest, EachPortOptionNamesTheDeviceItOpens) {
    make_form(std::make_unique<OneAdapter>());
    const auto tip = [&](int i) {
        QWidget* w = form->Option1(i).widget();
        QHelpEvent ask(QEvent::ToolTip, QPoint(2, 2), w->mapToGlobal(QPoint(2, 2)));
        QCoreApplication::sendEvent(w, &ask);
        return w->toolTip();
    };
    EXPECT_EQ(tip(1), "/dev/serial/by-id/usb-FTDI_A1-if00-port0");
    EXPECT_EQ(tip(0), "no device");
    EXPECT_EQ(tip(7), "no device");
}

}  // namespace
}  // namespace kalmo::testing
