// The throttle on Qt's warnings: one line a minute per kind, whatever a
// client makes the network layer say, and the count of those held back.

#include <gtest/gtest.h>

#include "exporter/quiet_log.h"

namespace kalmo::testing {
namespace {

using exporter::MessageThrottle;

TEST(QuietLog, OneLineAMinutePerKindWithTheCountHeldBack) {
    MessageThrottle t(60'000, 4);
    const auto pass = [&t](const char* text, qint64 ms, const char* category = "default") {
        return t.pass(QtWarningMsg, category, QString::fromUtf8(text), ms);
    };
    const QString device = QStringLiteral("QIODevice::read (QTcpSocket): device not open");
    EXPECT_EQ(pass("QIODevice::read (QTcpSocket): device not open", 0), device);
    // A flood within the minute: nothing.
    for (int i = 1; i <= 3000; ++i) {
        EXPECT_FALSE(pass("QIODevice::read (QTcpSocket): device not open", i * 10));
    }
    // Another kind passes on its own, even when only its numbers differ
    // from one message to the next it is one kind.
    EXPECT_TRUE(pass("socket 17 closed", 100));
    EXPECT_FALSE(pass("socket 4711 closed", 200));
    EXPECT_TRUE(pass("socket 17 closed", 300, "qt.network.ssl"));  // another category
    // A minute after the first: passed, with the count.
    EXPECT_EQ(pass("QIODevice::read (QTcpSocket): device not open", 60'000),
              device + QStringLiteral(" (3000 more like this held back in the last 60 s)"));
    EXPECT_FALSE(pass("QIODevice::read (QTcpSocket): device not open", 60'001));
    EXPECT_EQ(pass("socket 9 closed", 200'000),
              QStringLiteral("socket 9 closed (1 more like this held back in the last 199 s)"));
    // Nothing held back: no count.
    EXPECT_EQ(pass("socket 9 closed", 200'000, "qt.network.ssl"),
              QStringLiteral("socket 9 closed"));
}

TEST(QuietLog, AMessageHeldBackWithNoneAfterItIsWrittenWhenItsMinuteIsOver) {
    MessageThrottle t(60'000, 4);
    EXPECT_TRUE(t.pass(QtWarningMsg, "default", QStringLiteral("socket 1 closed"), 0));
    EXPECT_FALSE(t.pass(QtWarningMsg, "default", QStringLiteral("socket 2 closed"), 10'000));
    EXPECT_FALSE(t.pass(QtWarningMsg, "default", QStringLiteral("socket 3 closed"), 20'000));
    EXPECT_EQ(t.next_due(), 60'000);
    EXPECT_TRUE(t.due(59'999).isEmpty());
    EXPECT_EQ(t.due(60'000), QStringList{QStringLiteral(
                                 "socket 3 closed (the last of 2 held back by the limit of one "
                                 "line a minute, in 60 s)")});
    EXPECT_TRUE(t.due(200'000).isEmpty());
    // At the end, what is held back comes out at once.
    EXPECT_FALSE(t.pass(QtWarningMsg, "default", QStringLiteral("socket 4 closed"), 70'000));
    EXPECT_EQ(t.due(70'001, true),
              QStringList{
                  QStringLiteral("socket 4 closed (held back by the limit of one line a minute)")});
}

TEST(QuietLog, MessagesThatAllDifferShareOneKindPastTheLimit) {
    MessageThrottle t(60'000, 4);
    int passed = 0;
    for (int i = 0; i < 1000; ++i) {
        const QString text = QStringLiteral("unheard-of message %1").arg(QChar(u'A' + i % 26)) +
                             QString(i / 26, u'x');
        passed += t.pass(QtWarningMsg, "default", text, i).has_value();
    }
    EXPECT_EQ(passed, 4);  // three kinds of their own, then the shared one once
}

}  // namespace
}  // namespace kalmo::testing
