#pragma once
// A local day as its clock runs: the day logs' times are the PC's local time,
// so a day whose clock is set back has some minutes twice and one whose
// clock is set forward lacks some. The slots of a day in the order its clock
// runs, and the clocks of the PC's time zone.

#include <QDate>
#include <QTimeZone>
#include <array>
#include <cstdint>

#include "daylog/day_log_scan.h"

namespace kalmo::report {

using daylog::kMinutesPerDay;

// The most minutes a day's clock can be set back: one extra slot per minute
// of a repeated stretch, so both passes keep their records.
inline constexpr int kMaxRepeated = 180;
inline constexpr int kSlots = kMinutesPerDay + kMaxRepeated;

// A local day as its clock runs: the day log's times are the PC's local
// time, so a day where the clock is set back has some minutes twice (in the
// order the log has them) and a day where it is set forward lacks some.
struct DayClock {
    int length = kMinutesPerDay;  // real minutes from midnight to midnight
    int repeated_from = -1;       // first local minute of the repeated stretch
    int repeated = 0;             // its minutes
    int skipped_from = -1;        // first local minute the clock skips
    int skipped = 0;
    int offset_before = 0;  // seconds east of UTC at midnight
    int offset_after = 0;   // after the change (equal when there is none)
    // Local midnight in seconds since the epoch.
    qint64 start_utc = 0;
    bool known = false;  // false: a plain day, its midnight not worked out
    bool changes() const { return repeated > 0 || skipped > 0; }
};

// The day's slots in the order its clock runs: minutes 0 to 1439, the
// second pass of a repeated stretch in slots kMinutesPerDay.. right after
// the first. `after_change` is the position in `order` from which the day's
// later offset holds.
struct SlotOrder {
    std::array<std::int16_t, kSlots> order{};
    int size = 0;
    int after_change = 0;
};
SlotOrder slot_order(const DayClock& clock);
// The local minute of the day a slot stands for.
inline int slot_minute(const DayClock& clock, int slot) {
    return slot < kMinutesPerDay ? slot : clock.repeated_from + (slot - kMinutesPerDay);
}
inline bool slot_skipped(const DayClock& clock, int slot) {
    return slot >= clock.skipped_from && slot < clock.skipped_from + clock.skipped;
}

// Day clocks of the PC's time zone. Days asked for in order cost a few
// comparisons each: the zone is looked up again only past a clock change.
class LocalDays {
public:
    LocalDays();
    DayClock clock(QDate date);

private:
    void look_up(qint64 utc);
    QTimeZone zone_;
    qint64 from_ = 1;  // the zone's offset is offset_ from from_ to before to_
    qint64 to_ = 0;
    int offset_ = 0;
};

}  // namespace kalmo::report
