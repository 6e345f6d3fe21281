// The clock tick on the whole window: the boxes from the clock, and the two
// minute marks, which fire only while measuring.

#include <QFile>
#include <algorithm>

#include "support/link_fixture.h"

namespace kalmo::testing {
namespace {

using ClockTickTest = LinkFixture;

std::array<QString, 6> boxes(const KALMO_form& f) {
    std::array<QString, 6> b;
    for (int k = 0; k < 6; ++k)
        b[k] = f.Text1(k).text();
    return b;
}

TEST_F(ClockTickTest, BoxesFollowTheClockOnEveryTick) {
    ASSERT_TRUE(loop.run_until(at(10, 29, 50, 200)));
    EXPECT_EQ(boxes(*form), (std::array<QString, 6>{"2004", "09", "08", "10", "29", "50"}));
    ASSERT_TRUE(loop.run_until(at(10, 29, 59, 999)));
    EXPECT_EQ(form->Text1(5).text(), "59");
    // Afternoon through the 12-hour text, and a new day.
    loop.set_wall_clock(QDateTime(QDate(2004, 12, 31), QTime(23, 59, 59, 900)));
    ASSERT_TRUE(loop.run_for(100));
    EXPECT_EQ(boxes(*form), (std::array<QString, 6>{"2004", "12", "31", "23", "59", "59"}));
    ASSERT_TRUE(loop.run_for(200));
    EXPECT_EQ(boxes(*form), (std::array<QString, 6>{"2005", "01", "01", "00", "00", "00"}));
}

TEST_F(ClockTickTest, WithMeasurementOffNoMarkFires) {
    // Two minutes, watched at every 100 ms: neither the poll nor the record
    // timer ever comes on, and the port is never touched.
    for (int i = 0; i < 1300; ++i) {
        ASSERT_TRUE(loop.run_for(100));
        ASSERT_FALSE(form->Timer2.enabled()) << form->Text1(5).text().toStdString();
        ASSERT_FALSE(form->Timer4.enabled()) << form->Text1(5).text().toStdString();
    }
    EXPECT_EQ(form->Text1(4).text(), "32");
    EXPECT_TRUE(fake->openings().empty());
}

TEST_F(ClockTickTest, WhileMeasuringEveryTickOfSecond00And15RepeatsItsMark) {
    switch_on_at(at(10, 29, 52));
    ASSERT_TRUE(loop.run_until(at(10, 29, 59, 900)));
    EXPECT_FALSE(form->Timer2.enabled());

    ASSERT_TRUE(loop.run_until(at(10, 30, 0, 0)));  // the first tick of second 00
    EXPECT_TRUE(form->Timer2.enabled());
    EXPECT_EQ(form->poll_ch, 0);
    // A later tick of the same second sets poll_ch to 0 again.
    form->poll_ch = 7;
    ASSERT_TRUE(loop.run_until(at(10, 30, 0, 800)));
    EXPECT_EQ(form->poll_ch, 0);
    ASSERT_TRUE(loop.run_until(at(10, 30, 1, 100)));
    EXPECT_EQ(form->poll_ch, 1);  // the first poll tick, one interval on

    ASSERT_TRUE(loop.run_until(at(10, 30, 14, 900)));
    EXPECT_FALSE(form->Timer4.enabled());
    ASSERT_TRUE(loop.run_until(at(10, 30, 15, 0)));
    EXPECT_TRUE(form->Timer4.enabled());
    // Every tick of second 15 switches the record timer on again ...
    form->Timer4.set_enabled(false);
    ASSERT_TRUE(loop.run_until(at(10, 30, 15, 200)));
    EXPECT_TRUE(form->Timer4.enabled());
    // ... and no tick after it does.
    ASSERT_TRUE(loop.run_until(at(10, 30, 16, 0)));
    form->Timer4.set_enabled(false);
    ASSERT_TRUE(loop.run_until(at(10, 30, 59, 900)));
    EXPECT_FALSE(form->Timer4.enabled());
    EXPECT_FALSE(form->Timer2.enabled());
}

TEST_F(ClockTickTest, AMinuteWhoseSecond00NoTickSawStartsNoPollButStillRecords) {
    switch_on_at(at(10, 29, 52));
    ASSERT_TRUE(loop.run_until(at(10, 30, 59, 900)));
    const auto polled = fake->requests().size();
    EXPECT_EQ(polled, 9u);
    // The clock jumps over second 00, as when the thread is busy for it.
    loop.jump_wall_clock(1200);
    ASSERT_TRUE(loop.run_until(at(10, 31, 14, 900)));
    EXPECT_EQ(fake->requests().size(), polled);
    EXPECT_FALSE(form->Timer2.enabled());
    // Second 15 still writes the minute's record (the boxes keep last minute's readings).
    ASSERT_TRUE(loop.run_until(at(10, 31, 22)));
    QFile log(path("20040908.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const QByteArray& l) { return l.contains(",10:31\r"); }));
}

}  // namespace
}  // namespace kalmo::testing
