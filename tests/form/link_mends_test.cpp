// Two faults the polling would have on its own, and how they are mended: a
// receive tick on a port that a failed reopening or a dead line left closed
// reads nothing, and input waiting in the device when the port is reopened is
// thrown away.

#include "support/link_fixture.h"

namespace kalmo::testing {
namespace {

using zp4417::Fault;

struct ClosedPortCase {
    const char* name;
    // Leaves the receive timer running with the port closed during minute 10:30.
    void (*arrange)(FakeSerialDevice&);
    std::optional<QTime> refuse_opens_from;
    std::vector<int> requests;
};

void PrintTo(const ClosedPortCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<ClosedPortCase> kClosedPortCases = {
    // Channel 4 stays silent, so the receive timer runs on into the next
    // request's window; the reopening at that request fails.
    {"FailedReopenWhileReceiving",
     [](FakeSerialDevice& f) { f.controller().set_channel_fault(4, Fault::silent); },
     QTime(10, 30, 4, 900),
     {1, 2, 3, 4}},
    // The line goes dead while a reply is awaited: the device closes itself.
    {"LineDeadWhileReceiving",
     [](FakeSerialDevice& f) {
         f.controller().set_channel_fault(3, Fault::silent);
         f.controller().set_hang_up_after(3);
     },
     std::nullopt,
     {1, 2, 3}},
};

class ClosedPortTest : public LinkFixture, public ::testing::WithParamInterface<ClosedPortCase> {};

TEST_P(ClosedPortTest, ReceiveTicksReadNothingAndRunOutTheirCount) {
    const ClosedPortCase& c = GetParam();
    c.arrange(*fake);
    switch_on_at(at(10, 29, 52));
    if (c.refuse_opens_from) {
        ASSERT_TRUE(loop.run_until(QDateTime(start_.date(), *c.refuse_opens_from)));
        fake->refuse_opens();
    }
    // Without the guard the first receive tick on the closed port throws out
    // of the timer handler, which in the program ends it.
    EXPECT_NO_THROW(ASSERT_TRUE(loop.run_until(at(10, 30, 8))));

    EXPECT_EQ(fake->request_bytes(), c.requests);
    EXPECT_EQ(fake->reads_while_closed(), 0);
    EXPECT_EQ(fake->open_port(), 0);
    EXPECT_FALSE(form->Timer3.enabled());
    EXPECT_FALSE(form->Timer2.enabled());
    EXPECT_FALSE(form->measuring());
    EXPECT_EQ(form->Text5.text(), QStringLiteral("開啟 COM 1 發生錯誤"));
    // The tick's tests went on as for silence: the current box (the channel
    // after the last one asked) was zero-tested and the silent one kept its text.
    const auto next = c.requests.size();
    EXPECT_EQ(form->poll_ch, static_cast<std::int16_t>(next + 1));
    EXPECT_EQ(form->Text2(static_cast<int>(next)).text(), kNoReading);
    EXPECT_EQ(form->Text2(static_cast<int>(next) - 1).text(), kNoReading);
    EXPECT_EQ(form->Text2(0).text(), model_reading(1, fake->requests()[0].wall));
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosedPortTest, ::testing::ValuesIn(kClosedPortCases),
                         [](const auto& info) { return std::string(info.param.name); });

using StaleInputTest = LinkFixture;

TEST_F(StaleInputTest, ASecondCopyOfAReplyDoesNotSpoilTheNextChannel) {
    // Channel 3's reply comes again 400 ms later, after the receive tick has
    // drained and stopped; the copy waits in the device until the reopening.
    fake->controller().set_channel_fault(3, Fault::echo);
    switch_on_at(at(10, 29, 52));
    ASSERT_TRUE(loop.run_until(at(10, 30, 3, 900)));
    EXPECT_EQ(fake->waiting().size(), 11);
    ASSERT_TRUE(loop.run_until(at(10, 30, 12)));

    EXPECT_EQ(fake->discarded_bytes(), 11);
    EXPECT_EQ(form->Text2(2).text(), model_reading(3, fake->requests()[2].wall));
    // Kept, the copy would have stood in front of this reply: 22 characters.
    EXPECT_EQ(form->Text2(3).text(), model_reading(4, fake->requests()[3].wall));
}

TEST_F(StaleInputTest, NoiseFromBeforeTheFirstOpeningIsThrownAway) {
    fake->arrive_after(3000, QByteArray("\xfe\x00noise", 7));
    switch_on_at(at(10, 29, 52));
    ASSERT_TRUE(loop.run_until(at(10, 30, 2)));
    EXPECT_EQ(fake->discarded_bytes(), 7);
    EXPECT_EQ(form->Text2(0).text(), model_reading(1, fake->requests()[0].wall));
}

}  // namespace
}  // namespace kalmo::testing
