// The history view on the whole window: correcting the date, loading a day,
// history mode through repaints and a waiting minute record, and history
// texts that must not reach the file system as paths.

#include <QDirIterator>
#include <QFile>
#include <QStringList>
#include <algorithm>

#include "form_fixture.h"
#include "review_helpers.h"

namespace kalmo::testing {
namespace {

// Everything below a folder, hidden entries and dangling links included.
QStringList tree(const QString& root) {
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        out << it.next();
    }
    out.sort();
    return out;
}

QStringList file_lines(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromLatin1(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

// Today is 2004/09/08 on the clock; the history boxes start at 2004 09 01.
class HistoryTest : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        empty_frame = form->canvas().items();
        loop.run_for(300);
        ASSERT_EQ(form->Text1(2).text(), "08");
    }

    void type_date(const QString& year, const QString& month, const QString& day) {
        ASSERT_TRUE(form->Text3(0).type(year));
        ASSERT_TRUE(form->Text3(1).type(month));
        ASSERT_TRUE(form->Text3(2).type(day));
    }

    // The first point of T1's curve and how many segments it has.
    std::pair<float, long> t1_curve() const {
        const auto lines = lines_of(form->canvas());
        const auto t1 = static_cast<tk::Colour>(form->ch_color[1]);
        const long n = std::count_if(lines.begin(), lines.end(),
                                     [&](const tk::CanvasLine& l) { return l.colour == t1; });
        const auto first = std::find_if(lines.begin(), lines.end(),
                                        [&](const tk::CanvasLine& l) { return l.colour == t1; });
        return {first == lines.end() ? -1.0f : first->y1, n};
    }

    std::vector<tk::CanvasItem> empty_frame;
    const QString today = QStringLiteral("20040908.log");
    const QString history = QStringLiteral("20040901.log");
};

TEST_F(HistoryTest, EveryClickCorrectsYearAndMonthAndLoadsTheNamedDay) {
    struct Case {
        const char *year, *month, *day;
        const char *want_year, *want_month, *file;
    } cases[] = {
        {"2003", "9", "01", "2004", "09", "20040901.log"},
        {"02005", "09", "02", "2004", "09", "20040902.log"},
        {"2005", "12", "31", "2005", "12", "20051231.log"},
        {"2005", "123", "03", "2005", "09", "20050903.log"},
        {"2006", "", "04", "2006", "00", "20060004.log"},
        {"2006", "ab", "05", "2006", "00", "20060005.log"},
        {"2007", "13", "99", "2007", "13", "20071399.log"},
        // The day is never widened.
        {"2004", "09", "1", "2004", "09", "2004091.log"},
    };
    for (const auto& c : cases) {
        form->Text5.type(QString());
        type_date(c.year, c.month, c.day);
        form->Command5.click();
        EXPECT_EQ(form->Text3(0).text().toStdString(), c.want_year) << c.year;
        EXPECT_EQ(form->Text3(1).text().toStdString(), c.want_month) << c.month;
        EXPECT_EQ(form->Text3(2).text().toStdString(), c.day);
        EXPECT_EQ(form->Text5.text(), kHistoryMarker);
        // Loading a day without a log leaves its empty log behind.
        EXPECT_TRUE(QFile::exists(c.file)) << c.file;
        EXPECT_EQ(QFile(c.file).size(), 0) << c.file;
        EXPECT_EQ(form->Command1.caption(), kCaptionStart);
    }
    EXPECT_FALSE(QFile::exists(today));
    EXPECT_EQ(form->canvas().items(), empty_frame);
}

TEST_F(HistoryTest, EveryRepaintInHistoryModeRereadsTheChosenDay) {
    append_records(history, 0, 100, "25.0");
    append_records(today, 0, 50, "10.0");

    form->Command5.click();
    EXPECT_EQ(t1_curve(), std::pair(3000.0f, 99L));

    append_records(history, 101, 200, "25.0");
    form->Command3.click();
    EXPECT_EQ(t1_curve(), std::pair(3000.0f, 199L));

    form->Check2(0).click();
    append_records(history, 201, 300, "25.0");
    form->Command6.click();
    EXPECT_EQ(t1_curve(), std::pair(3000.0f, 299L));

    // Anything else in the message box ends history mode, without a repaint;
    // the next repaint shows today.
    const auto shown = form->canvas().items();
    form->Text5.type("x");
    EXPECT_EQ(form->canvas().items(), shown);
    form->Command3.click();
    EXPECT_EQ(t1_curve(), std::pair(4200.0f, 49L));
}

// A record that was already waiting when the day was loaded finishes, and its
// own repaint shows the history day again, read anew.
TEST_F(HistoryTest, LoadingWhileMeasuringStopsItAndHoldsThroughTheWaitingRecord) {
    append_records(history, 0, 100, "25.0");
    const QDate day(2004, 9, 8);
    // Switched on after this minute's polls, so the only thing measurement
    // does before the load is the record at second 15.
    loop.at(QDateTime(day, QTime(15, 4, 12)), [&] { form->Command1.click(); });
    // The record's wait runs everything up to second 21 itself, so what holds
    // inside it is looked at from the actions it runs.
    bool measuring_then = false, waiting_then = false;
    std::pair<float, long> loaded;
    loop.at(QDateTime(day, QTime(15, 4, 17)), [&] {
        measuring_then = form->measuring();
        waiting_then = form->Timer4.running();
        form->Command5.click();
        loaded = t1_curve();
    });
    bool still_waiting = false;
    loop.at(QDateTime(day, QTime(15, 4, 19)), [&] {
        still_waiting = form->Timer4.running();
        append_records(history, 101, 200, "25.0");
    });

    ASSERT_TRUE(loop.run_until(QDateTime(day, QTime(15, 4, 22))));
    EXPECT_TRUE(measuring_then);
    EXPECT_TRUE(waiting_then);
    EXPECT_TRUE(still_waiting);
    EXPECT_EQ(loaded, std::pair(3000.0f, 99L));
    EXPECT_EQ(form->Command1.caption(), kCaptionStart);
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(form->Option1(i).enabled()) << i;
    }
    // The record's own repaint came last and read the history day again.
    EXPECT_FALSE(form->Timer4.running());
    EXPECT_FALSE(form->Timer4.enabled());
    EXPECT_EQ(form->Text5.text(), kHistoryMarker);
    EXPECT_EQ(t1_curve(), std::pair(3000.0f, 199L));
    const QStringList written = file_lines(today);
    ASSERT_EQ(written.size(), 1);
    EXPECT_TRUE(written[0].endsWith(u"15:04"));

    // Measurement is off: no further record, and the chart stays.
    const auto shown = form->canvas().items();
    ASSERT_TRUE(loop.run_until(QDateTime(day, QTime(15, 5, 40))));
    EXPECT_EQ(file_lines(today).size(), 1);
    EXPECT_EQ(form->canvas().items(), shown);

    // Starting measurement leaves history mode and clears the curves.
    form->Command1.click();
    EXPECT_EQ(form->Text5.text(), QString());
    EXPECT_EQ(form->Command1.caption(), kCaptionStop);
    EXPECT_EQ(form->canvas().items(), empty_frame);
}

// The day box goes into the name as typed. Folders are laid out so that each
// text, taken as a path, would land somewhere the test can see.
TEST_F(HistoryTest, HistoryTextsThatAreNoBareNameOpenAndCreateNothing) {
    const QDir root(dir.path());
    ASSERT_TRUE(root.mkpath("work/200409"));
    ASSERT_TRUE(root.mkpath("work/200409.."));
    ASSERT_TRUE(QDir::setCurrent(root.filePath("work")));
    append_records(root.filePath("work/200409/tmp.log"), 0, 100, "25.0");

    const QString days[] = {
        QStringLiteral("../x"),
        QStringLiteral("/../x"),
        QStringLiteral("/../../x"),
        QStringLiteral("/tmp"),
        QStringLiteral("\\..\\x"),
        QString::fromUtf8("01\0/../../y", 11),  // C-string code would stop at the NUL
        QString::fromUtf8("01\0", 3),
        QStringLiteral("\t"),
        QStringLiteral("01\n"),
        QString(QChar(0x85)),
        QString(300, u'1'),
        QString(5000, u'.'),
        QString(100, QChar(0x65E5)),  // 300 bytes of UTF-8: too long for a name
        QString(QChar(0xD800)),       // half a surrogate pair: no name at all
        QStringLiteral("01") + QChar(0xDC00),
    };
    const QStringList before = tree(root.path());
    for (const QString& d : days) {
        const std::string shown = d.toUtf8().toHex().toStdString();
        form->Text3(2).set_text(d);
        form->Command5.click();
        EXPECT_EQ(form->Text5.text(), kHistoryMarker) << shown;
        EXPECT_EQ(form->canvas().items(), empty_frame) << shown;
        EXPECT_EQ(tree(root.path()), before) << shown;
        // History mode holds, and a repaint in it is just as harmless.
        form->Check2(2).click();
        form->Command16.click();
        form->Check2(2).click();
        EXPECT_EQ(tree(root.path()), before) << shown;
    }
}

// Letters of other scripts can be part of a bare file name: such a day is
// looked up like any other, in the working directory and nowhere else.
TEST_F(HistoryTest, ANonAsciiDayCreatesNothing) {
    // No day log the program writes has such a name, so none is made up.
    const QStringList before = tree(dir.path());
    for (const char* day : {"日", "0１", "01é"}) {
        form->Text3(2).set_text(QString::fromUtf8(day));
        form->Command5.click();
        EXPECT_EQ(tree(dir.path()), before) << day;
        EXPECT_EQ(form->canvas().items(), empty_frame) << day;
    }
}

}  // namespace
}  // namespace kalmo::testing
