// Only readings received in the minute are recorded, in the window's own mode
// and unattended: a controller that falls silent on an open port, a channel
// that never answers, and measurement switched on after a minute's polls.
// The reading boxes keep showing what they showed.

#include <QStringList>

#include "day_log_files.h"
#include "support/link_fixture.h"
#include "support/qt_print.h"

namespace kalmo::testing {
namespace {

class ReceivedReadingsTest : public LinkFixture {
protected:
    void listen() {
        journal.clear();
        form->journal = Journal([this](const QString& line) { journal << line; });
    }

    // The day log's records, each split at its commas (nine readings and the
    // time).
    std::vector<QStringList> records() const {
        std::vector<QStringList> out;
        for (const QByteArray& line : read_file(QStringLiteral("20040908.log")).split('\n')) {
            if (!line.isEmpty()) {
                out.push_back(QString::fromLatin1(line.trimmed()).split(u','));
            }
        }
        return out;
    }

    // The journal's lines about the controller, without their time stamps.
    QStringList controller_lines() const {
        QStringList out;
        for (const QString& line : journal) {
            if (line.contains(QLatin1String("controller"))) {
                out << line.mid(20);
            }
        }
        return out;
    }

    // The reading the model gave for `channel` in the minute starting at `minute`.
    QString sent(int channel, const QDateTime& minute) const {
        for (const auto& r : fake->requests()) {
            if (r.byte == channel && r.wall >= minute && r.wall < minute.addSecs(60)) {
                return QString::fromStdString(r.reading);
            }
        }
        return QStringLiteral("(no request)");
    }

    QStringList journal;
};

TEST_F(ReceivedReadingsTest, AControllerSilentForThreeMinutesIsRecordedWithoutReadings) {
    for (const bool unattended : {false, true}) {
        SCOPED_TRACE(unattended ? "kalmo --measure" : "the window's own mode");
        QFile::remove(QStringLiteral("20040908.log"));
        attach_fake();
        listen();
        loop.set_wall_clock(at(10, 29, 50));
        // Channel 9 never answers; from 10:31 for three minutes nothing does.
        fake->controller().set_channel_fault(9, zp4417::Fault::silent);
        fake->controller().set_silence(9, 27);
        if (unattended) {
            form->start_unattended(1);
        } else {
            form->Command1.click();
        }
        QStringList boxes_in_silence;
        loop.at(at(10, 32, 30), [&] {
            for (int k = 0; k < 9; ++k) {
                boxes_in_silence << form->Text2(k).text();
            }
        });
        ASSERT_TRUE(loop.run_until(at(10, 34, 30)));

        const std::vector<QStringList> got = records();
        ASSERT_EQ(got.size(), 5u);
        const QStringList silent(9, kNoReading);
        for (int i = 0; i < 5; ++i) {
            const QDateTime minute = at(10, 30 + i, 0);
            SCOPED_TRACE(minute.toString("hh:mm").toStdString());
            EXPECT_EQ(got[i][9], minute.toString("hh:mm"));
            if (i >= 1 && i <= 3) {
                EXPECT_EQ(got[i].mid(0, 9), silent);
                continue;
            }
            for (int ch = 1; ch <= 8; ++ch) {
                EXPECT_EQ(got[i][ch - 1], sent(ch, minute)) << "T" << ch;
            }
            EXPECT_EQ(got[i][8], kNoReading) << "T9";
        }
        // The boxes still show the last readings received, as they always did.
        for (int ch = 1; ch <= 8; ++ch) {
            EXPECT_EQ(boxes_in_silence.value(ch - 1), sent(ch, at(10, 30, 0))) << "T" << ch;
        }
        // Since 10:30: T9's request at 10:30:09, after T8's reply, was the
        // first one left unanswered.
        EXPECT_EQ(controller_lines().join(u'\n').toStdString(),
                  "kalmo: COM1: no reply from the controller since 10:30\n"
                  "kalmo: COM1: the controller answers again");
        EXPECT_TRUE(journal.filter(QStringLiteral("no reply"))
                        .value(0)
                        .startsWith(QStringLiteral("2004-09-08 10:31:15")))
            << journal.join(u'\n').toStdString();
    }
}

TEST_F(ReceivedReadingsTest, SwitchedOnAfterSecond00TheMinuteHasNoReadingWhateverTheBoxesShow) {
    listen();
    switch_on_at(at(10, 29, 52));
    // Measured at 10:30, off at 10:30:40, on again at 10:31:05: 10:31 had no
    // poll, while the boxes still show 10:30's readings.
    click_at(at(10, 30, 40), form->Command1);
    switch_on_at(at(10, 31, 5));
    ASSERT_TRUE(loop.run_until(at(10, 31, 30)));
    const std::vector<QStringList> got = records();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0][0], sent(1, at(10, 30, 0)));
    EXPECT_EQ(got[1], (QStringList{kNoReading, kNoReading, kNoReading, kNoReading, kNoReading,
                                   kNoReading, kNoReading, kNoReading, kNoReading, "10:31"}));
    EXPECT_EQ(form->Text2(0).text(), sent(1, at(10, 30, 0)));
    // No poll ran, so nothing is said of the controller.
    EXPECT_EQ(controller_lines().join(u'\n').toStdString(), "");
}

}  // namespace
}  // namespace kalmo::testing
