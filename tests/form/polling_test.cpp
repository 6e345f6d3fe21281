// Polling the controller on the whole window: one request a second for the
// nine channels, the port reopened on every poll tick, and what happens when
// measurement stops or the port fails.

#include "support/link_fixture.h"

namespace kalmo::testing {
namespace {

using PollingTest = LinkFixture;

const std::vector<int> kChannels1To9 = {1, 2, 3, 4, 5, 6, 7, 8, 9};

// "開啟 COM 3 發生錯誤" as bytes, so that the test does not rest on the
// same literals as the code.
QByteArray failure_message_bytes(int port) {
    return QByteArray("\xe9\x96\x8b\xe5\x95\x9f COM ") + QByteArray::number(port) +
           QByteArray(" \xe7\x99\xbc\xe7\x94\x9f\xe9\x8c\xaf\xe8\xaa\xa4");
}

void expect_all_options_enabled(const KALMO_form& f) {
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(f.Option1(i).enabled()) << "COM" << i + 1;
    }
}

TEST_F(PollingTest, AMeasuredMinuteAsksChannels1To9OneSecondApartReopeningThePortEachTime) {
    switch_on_at(at(10, 29, 52));
    ASSERT_TRUE(loop.run_until(at(10, 30, 14)));

    ASSERT_EQ(fake->request_bytes(), kChannels1To9);
    const auto& req = fake->requests();
    const QDateTime minute = at(10, 30, 0);
    // The first request about second 01 (one poll interval after the first
    // clock tick of second 00), then one a second.
    EXPECT_GE(minute.msecsTo(req[0].wall), 1000);
    EXPECT_LE(minute.msecsTo(req[0].wall), 1200);
    for (std::size_t k = 1; k < req.size(); ++k) {
        EXPECT_EQ(req[k].at_ms - req[k - 1].at_ms, 1000) << k;
    }

    // Each poll tick reopened the port right before its request.
    const auto& opens = fake->openings();
    ASSERT_EQ(opens.size(), 9u);
    for (std::size_t k = 0; k < 9; ++k) {
        EXPECT_TRUE(opens[k].ok) << k;
        EXPECT_EQ(opens[k].port, 1) << k;
        EXPECT_EQ(opens[k].settings, "9600,N,8,1") << k;
        EXPECT_EQ(opens[k].at_ms, req[k].at_ms) << k;
    }
    EXPECT_EQ(fake->closings(), 8);
    EXPECT_EQ(fake->open_port(), 1);  // left open after the sequence

    // Every channel's reading, as the controller sent it, in its own box.
    for (int ch = 1; ch <= 9; ++ch) {
        EXPECT_EQ(form->Text2(ch - 1).text(), model_reading(ch, req[ch - 1].wall)) << ch;
    }
    EXPECT_FALSE(form->Timer2.enabled());
    EXPECT_FALSE(form->Timer3.enabled());
    EXPECT_EQ(form->poll_ch, 9);
    EXPECT_EQ(form->Text5.text(), "");

    // The next minute the same again, and nothing in between.
    ASSERT_TRUE(loop.run_until(at(10, 31, 0, 900)));
    EXPECT_EQ(fake->requests().size(), 9u);
    ASSERT_TRUE(loop.run_until(at(10, 31, 14)));
    EXPECT_EQ(fake->requests().size(), 18u);
    EXPECT_EQ(fake->requests()[9].at_ms - req[0].at_ms, 60000);

    // Nothing in the program closes the port for good; ComPortClose can.
    form->ComPortClose(4);
    EXPECT_EQ(fake->open_port(), 0);
    form->ComPortClose(1);
    EXPECT_EQ(fake->closings(), 17 + 1);
}

TEST_F(PollingTest, ThePortChosenWhileOffIsUsedFromTheNextPollTick) {
    fake = &attach_fake(/*controller_port=*/4);
    form->Option1(3).click();
    EXPECT_EQ(form->port_no, 4);
    EXPECT_TRUE(fake->openings().empty());  // choosing touches no port
    switch_on_at(at(10, 29, 52));
    ASSERT_TRUE(loop.run_until(at(10, 30, 14)));
    EXPECT_EQ(fake->request_bytes(), kChannels1To9);
    for (const auto& o : fake->openings()) {
        EXPECT_EQ(o.port, 4);
    }
    EXPECT_EQ(form->Text2(8).text(), model_reading(9, fake->requests()[8].wall));
}

// Measurement switched off after the fourth request, at 10:30:04.5.
struct StopCase {
    const char* what;
    bool choose_missing_com3;  // then choose COM3, which does not exist
    bool switch_on_again;      // or switch on again at once
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.what;
}

class StopMidSequence : public LinkFixture, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopMidSequence, TheNextPollTickStillReopensThePort) {
    const StopCase& c = GetParam();
    fake->set_port_present(3, false);
    switch_on_at(at(10, 29, 52));
    click_at(at(10, 30, 4, 500), form->Command1);
    ASSERT_FALSE(form->measuring());
    if (c.choose_missing_com3) {
        form->Option1(2).click();
    }
    if (c.switch_on_again) {
        form->Command1.click();
    }
    ASSERT_TRUE(loop.run_until(at(10, 30, 14)));

    if (c.switch_on_again) {
        // The poll tick reads only the caption: the sequence carries on.
        EXPECT_EQ(fake->request_bytes(), kChannels1To9);
        return;
    }
    // The fifth tick raised poll_ch and reopened the port, then sent nothing
    // and stopped the poll timer.
    EXPECT_EQ(fake->request_bytes(), (std::vector<int>{1, 2, 3, 4}));
    ASSERT_EQ(fake->openings().size(), 5u);
    EXPECT_EQ(fake->openings()[4].at_ms, fake->requests()[3].at_ms + 1000);
    EXPECT_EQ(form->poll_ch, 5);
    EXPECT_FALSE(form->Timer2.enabled());
    EXPECT_FALSE(form->Timer3.enabled());
    EXPECT_FALSE(form->measuring());
    EXPECT_EQ(form->Text2(4).text(), kNoReading);
    EXPECT_EQ(form->Text2(3).text(), model_reading(4, fake->requests()[3].wall));
    if (c.choose_missing_com3) {
        EXPECT_EQ(fake->openings()[4].port, 3);
        EXPECT_FALSE(fake->openings()[4].ok);
        EXPECT_EQ(form->Text5.text().toUtf8(), failure_message_bytes(3));
    } else {
        EXPECT_TRUE(fake->openings()[4].ok);
        EXPECT_EQ(fake->open_port(), 1);  // the port stays open after measurement stops
        EXPECT_EQ(form->Text5.text(), "");
    }
    expect_all_options_enabled(*form);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StopMidSequence,
    ::testing::Values(StopCase{"switched off", false, false},
                      StopCase{"switched off, then a missing port chosen", true, false},
                      StopCase{"switched off and on again between two ticks", false, true}),
    [](const auto& info) {
        return std::string(info.param.choose_missing_com3 ? "MissingPortChosen"
                           : info.param.switch_on_again   ? "OffAndOnAgain"
                                                          : "Off");
    });

TEST_F(PollingTest, APortThatCannotBeOpenedSwitchesMeasurementOffWithTheMessage) {
    fake->set_port_present(3, false);
    form->Option1(2).click();
    switch_on_at(at(10, 29, 52));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(form->Option1(i).enabled(), i == 2) << i;
    }
    // Nothing shows before the first poll tick.
    ASSERT_TRUE(loop.run_until(at(10, 30, 0, 950)));
    EXPECT_EQ(form->Text5.text(), "");
    ASSERT_TRUE(loop.run_until(at(10, 30, 1, 200)));

    EXPECT_EQ(form->Text5.text().toUtf8(), failure_message_bytes(3));
    EXPECT_EQ(form->Text5.text().size(), 13);
    EXPECT_EQ(form->Command1.caption(), kCaptionStart);
    expect_all_options_enabled(*form);
    EXPECT_TRUE(form->Option1(2).selected());
    EXPECT_TRUE(fake->requests().empty());
    ASSERT_EQ(fake->openings().size(), 1u);
    EXPECT_FALSE(fake->openings()[0].ok);
    EXPECT_FALSE(form->Timer2.enabled());
    EXPECT_FALSE(form->Timer3.enabled());
    EXPECT_EQ(fake->open_port(), 0);

    // Nothing is retried; the message stays until measurement is switched on.
    ASSERT_TRUE(loop.run_until(at(10, 31, 30)));
    EXPECT_EQ(fake->openings().size(), 1u);
    EXPECT_EQ(form->Text5.text().toUtf8(), failure_message_bytes(3));
    form->Command1.click();
    EXPECT_EQ(form->Text5.text(), "");
}

TEST_F(PollingTest, ThePortMessageIsClearedByTheNextPollTick) {
    // COM1 refuses one opening (in use), then works again.
    fake->refuse_opens(1);
    switch_on_at(at(10, 29, 52));
    ASSERT_TRUE(loop.run_until(at(10, 30, 1, 500)));
    EXPECT_EQ(form->Text5.text().toUtf8(), failure_message_bytes(1));
    switch_on_at(at(10, 30, 30));
    form->Text5.type(QStringLiteral("note"));
    ASSERT_TRUE(loop.run_until(at(10, 31, 1, 500)));
    EXPECT_EQ(form->Text5.text(), "");
    EXPECT_EQ(fake->request_bytes(), std::vector<int>{1});
}

TEST_F(PollingTest, ASilentControllerLeavesEveryBoxAsItWas) {
    for (int ch = 1; ch <= 9; ++ch) {
        fake->controller().set_channel_fault(ch, zp4417::Fault::silent);
        form->Text2(ch - 1).type(QStringLiteral("2%1.0").arg(ch));
    }
    switch_on_at(at(10, 29, 52));
    // The receive timer runs on through the requests, each resetting its count ...
    ASSERT_TRUE(loop.run_until(at(10, 30, 5, 550)));
    EXPECT_TRUE(form->Timer3.enabled());
    // ... and stops on its eleventh tick after the ninth request (at 09.0),
    // a tick that falls at 10.0 or 10.1 with the timer's phase.
    ASSERT_TRUE(loop.run_until(at(10, 30, 9, 950)));
    EXPECT_TRUE(form->Timer3.enabled());
    EXPECT_LE(form->rx_ticks, 10);
    ASSERT_TRUE(loop.run_until(at(10, 30, 10, 150)));
    EXPECT_FALSE(form->Timer3.enabled());
    EXPECT_EQ(form->rx_ticks, 11);
    ASSERT_TRUE(loop.run_until(at(10, 30, 59)));
    EXPECT_EQ(fake->request_bytes(), kChannels1To9);
    for (int ch = 1; ch <= 9; ++ch) {
        EXPECT_EQ(form->Text2(ch - 1).text(), QStringLiteral("2%1.0").arg(ch)) << ch;
    }
}

}  // namespace
}  // namespace kalmo::testing
