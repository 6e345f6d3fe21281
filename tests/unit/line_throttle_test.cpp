// The one throttle of the journals: at most one line of each kind in a minute
// of the clock, and a line held back written when its minute is over, with
// the count.

#include <gtest/gtest.h>

#include <QStringList>

#include "base/line_throttle.h"
#include "support/qt_print.h"

namespace kalmo::testing {
namespace {

// What a run of offers and due() calls writes, in order, as counted() says it.
struct Written {
    LineThrottle throttle{60'000};
    QStringList lines;
    void offer(const char* kind, const char* text, std::int64_t ms) {
        if (const auto line =
                throttle.offer(QString::fromUtf8(kind), QString::fromUtf8(text), ms)) {
            lines << counted(*line);
        }
    }
    void due(std::int64_t ms) {
        for (const auto& line : throttle.due(ms)) {
            lines << counted(line);
        }
    }
};

TEST(LineThrottle, AHeldBackLineIsWrittenWhenItsMinuteIsOver) {
    Written w;
    w.offer("port", "lost", 0);
    w.offer("port", "open again", 5'000);
    w.offer("port", "lost", 10'000);
    EXPECT_EQ(w.throttle.next_due(), 60'000);
    w.due(59'999);
    EXPECT_EQ(w.lines, QStringList{"lost"});
    w.due(60'000);
    w.due(200'000);  // nothing more is held back
    EXPECT_EQ(w.lines, (QStringList{"lost",
                                    "lost (the last of 2 held back by the limit of one line a "
                                    "minute, in 60 s)"}));
    EXPECT_EQ(w.throttle.next_due(), std::nullopt);
}

TEST(LineThrottle, AFloodGivesOneLineAMinuteEndingWithItsLastLine) {
    Written w;
    // A line a second for 200 s, the due lines taken before each new one.
    for (int s = 0; s < 200; ++s) {
        w.due(s * 1000);
        w.offer("flood", QByteArray("line ").append(QByteArray::number(s)).constData(), s * 1000);
    }
    w.due(1'000'000);
    EXPECT_EQ(w.lines, (QStringList{
                           "line 0",
                           "line 59 (the last of 59 held back by the limit of one line a "
                           "minute, in 60 s)",
                           "line 119 (the last of 60 held back by the limit of one line a "
                           "minute, in 60 s)",
                           "line 179 (the last of 60 held back by the limit of one line a "
                           "minute, in 60 s)",
                           "line 199 (the last of 20 held back by the limit of one line a "
                           "minute, in 820 s)",
                       }));
}

TEST(LineThrottle, KindsApartTheClockSetBackAndTheEnd) {
    LineThrottle t(60'000);
    ASSERT_TRUE(t.offer("a", "a1", 120'000));
    EXPECT_TRUE(t.offer("b", "b1", 120'001));  // another kind passes on its own
    EXPECT_FALSE(t.offer("a", "a2", 150'000));
    // The wall clock set back an hour: the kind is not silenced for an hour.
    const auto back = t.offer("a", "a3", 120'000 - 3'600'000);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->held, 1);
    EXPECT_FALSE(back->late);
    // The end: whatever is held back comes out at once, window over or not.
    EXPECT_FALSE(t.offer("b", "b2", 120'002));
    const auto rest = t.drain(120'003);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].text, "b2");
    EXPECT_TRUE(rest[0].late);
    EXPECT_TRUE(t.drain(120'004).empty());
}

}  // namespace
}  // namespace kalmo::testing
