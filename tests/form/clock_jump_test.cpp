// The clock set back or forward while measuring: the minute marks follow the
// clock, and the poll and receive ticks survive a sequence restarted under
// them.

#include <algorithm>

#include "day_log_files.h"
#include "support/link_fixture.h"

namespace kalmo::testing {
namespace {

using ClockJumpTest = LinkFixture;

TEST_F(ClockJumpTest, SetBackToSecond00WhileAReplyIsAwaitedRestartsTheSequence) {
    // Channel 4 stays silent, so its receive window is still open when the
    // clock goes back; the clock tick at second 00 then sets poll_ch to 0
    // under the running receive timer.
    fake->controller().set_channel_fault(4, zp4417::Fault::silent);
    switch_on_at(at(10, 29, 52));
    ASSERT_TRUE(loop.run_until(at(10, 30, 4, 500)));
    ASSERT_TRUE(form->Timer3.enabled());
    ASSERT_EQ(form->poll_ch, 4);
    loop.set_wall_clock(at(10, 30, 0));

    // poll_ch names no channel for a while; no receive tick may touch a box
    // then (there is no box -1), so nothing is thrown out of a timer handler.
    std::vector<std::int16_t> seen;
    for (int step = 0; step < 120; ++step) {
        ASSERT_NO_THROW(ASSERT_TRUE(loop.run_for(100)));
        seen.push_back(form->poll_ch);
        ASSERT_GE(form->poll_ch, 0);
        ASSERT_LE(form->poll_ch, 9);
        ASSERT_LE(form->rx_ticks, 11);
    }
    EXPECT_NE(std::find(seen.begin(), seen.end(), 0), seen.end());
    ASSERT_TRUE(loop.run_until(at(10, 30, 22)));
    EXPECT_TRUE(form->measuring());
    EXPECT_EQ(form->Text5.text(), "");

    // The poll timer kept its phase, so its next tick came during the second
    // 00 that now came again: it asked for channel 1, the clock ticks after
    // it set poll_ch back to 0 (the reply that completed then went to no
    // box), and the sequence then ran from 1 to 9 as in any minute.
    EXPECT_EQ(fake->request_bytes(), (std::vector<int>{1, 2, 3, 4, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    const auto& req = fake->requests();
    for (int ch = 1; ch <= 9; ++ch) {
        if (ch != 4) {
            EXPECT_EQ(form->Text2(ch - 1).text(), model_reading(ch, req[4 + ch].wall)) << ch;
        }
    }
    EXPECT_EQ(form->Text2(3).text(), kNoReading);
    // The record at the second 15 that followed holds the new readings.
    const QByteArray log = read_file("20040908.log");
    EXPECT_EQ(log.size(), 52);
    EXPECT_EQ(log.mid(45), "10:30\r\n");
    EXPECT_EQ(log.left(4), form->Text2(0).text().toLatin1());
    EXPECT_EQ(form->poll_ch, 9);
    EXPECT_FALSE(form->Timer3.enabled());
}

}  // namespace
}  // namespace kalmo::testing
