// The clock tick's reading of the date and time texts into the six boxes.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "app/clock.h"
#include "support/qt_print.h"

namespace {

using Boxes = std::array<QString, 6>;

// One tick as a table row: the boxes hold before, both texts are read into them, and all six must
// then equal after. The starting state matters because a date with too few fields leaves the later
// boxes as they were.
struct Case {
    const char* what;
    QString date;
    // A half-day mark, a space and a twelve-hour clock.
    QString time;
    Boxes before;
    Boxes after;  // year, month, day, hour, minute, second
};

TEST(ClockTexts, DateSplitHourRulesAndWidening) {
    const Boxes blank{};
    // No date below contains month 07 or day 31, so finding them afterwards proves a box was left
    // alone: "2004/9/" sets the month to 09 and keeps 31. An empty box afterwards proves the
    // opposite, that it was overwritten with nothing, as the second is by "09:15".
    const Boxes old{"1999", "07", "31", "23", "58", "59"};
    // The expected hours take 12 as 0 and add 12 in the afternoon: morning 12 gives 00, afternoon
    // 12 gives 12, afternoon 11 gives 23.
    const std::vector<Case> cases = {
        {"afternoon, one-digit month and day",
         "2004/9/8",
         "下午 03:04:05",
         blank,
         {"2004", "09", "08", "15", "04", "05"}},
        {"two-digit fields unchanged",
         "2004/12/25",
         "上午 10:20:30",
         blank,
         {"2004", "12", "25", "10", "20", "30"}},
        {"midnight: morning 12 is 00",
         "2004/9/8",
         "上午 12:00:00",
         blank,
         {"2004", "09", "08", "00", "00", "00"}},
        {"noon: afternoon 12 is 12",
         "2004/9/8",
         "下午 12:30:59",
         blank,
         {"2004", "09", "08", "12", "30", "59"}},
        {"morning 01", "2004/9/8", "上午 01:02:03", blank, {"2004", "09", "08", "01", "02", "03"}},
        {"afternoon 11 is 23",
         "2004/9/8",
         "下午 11:59:59",
         old,
         {"2004", "09", "08", "23", "59", "59"}},
        {"PM marks the afternoon too",
         "2004/9/8",
         "PM 07:08:09",
         blank,
         {"2004", "09", "08", "19", "08", "09"}},
        {"the test is case-sensitive: pm is morning",
         "2004/9/8",
         "pm 07:08:09",
         blank,
         {"2004", "09", "08", "07", "08", "09"}},
        {"AM 12 is midnight",
         "2004/9/8",
         "AM 12:00:01",
         blank,
         {"2004", "09", "08", "00", "00", "01"}},
        {"leading zeros in the date kept",
         "2004/09/08",
         "上午 09:00:00",
         blank,
         {"2004", "09", "08", "09", "00", "00"}},
        {"no '/': all into the year box, month and day kept",
         "20040908",
         "上午 09:00:00",
         old,
         {"20040908", "07", "31", "09", "00", "00"}},
        {"ending in '/': no field after it",
         "2004/9/",
         "上午 09:00:00",
         old,
         {"2004", "09", "31", "09", "00", "00"}},
        {"an empty field stays empty",
         "2004//8",
         "上午 09:00:00",
         old,
         {"2004", "", "08", "09", "00", "00"}},
        {"a short time text gives short boxes",
         "2004/9/8",
         "上午 09:15",
         old,
         {"2004", "09", "08", "09", "15", ""}},
    };
    for (const auto& c : cases) {
        // The boxes are changed in place, so each case needs its own copy; otherwise kept fields
        // would come from the case before.
        Boxes boxes = c.before;
        kalmo::read_clock_texts(c.date, c.time, boxes);
        EXPECT_EQ(boxes, c.after) << c.what;
    }
}

}  // namespace
