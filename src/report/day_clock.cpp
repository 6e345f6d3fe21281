/*
 * Works out how a local day's clock runs and in what order its minute slots follow.
 * LocalDays::clock keeps the zone's offset together with the UTC span it holds for, and calls
 * look_up only when a day's midnight lies outside that span or the day runs past its end.
 * slot_order turns the resulting DayClock into a sequence of slots.
 */
#include "report/day_clock.h"

#include <algorithm>
#include <limits>

namespace kalmo::report {

SlotOrder slot_order(const DayClock& clock) {
    SlotOrder o;
    const auto put = [&](int slot) {
        o.order[static_cast<std::size_t>(o.size++)] = static_cast<std::int16_t>(slot);
    };
    if (clock.repeated > 0) {
        const int end = clock.repeated_from + clock.repeated;
        for (int m = 0; m < end; ++m) {
            put(m);
        }
        // With repeated_from 120 and repeated 60, slots 0 to 179 come first, then 1440 to 1499,
        // then 180 to 1439: 1500 in all, with after_change at 180.
        o.after_change = o.size;
        for (int j = 0; j < clock.repeated; ++j) {
            put(kMinutesPerDay + j);
        }
        for (int m = end; m < kMinutesPerDay; ++m) {
            put(m);
        }
        return o;
    }
    for (int m = 0; m < kMinutesPerDay; ++m) {
        put(m);
    }
    // Skipped minutes keep their places in the order, so a position here equals its minute;
    // find_missing passes over them with slot_skipped.
    o.after_change = clock.skipped > 0 ? clock.skipped_from + clock.skipped : 0;
    return o;
}

LocalDays::LocalDays() : zone_(QTimeZone::systemTimeZone()) {}

void LocalDays::look_up(qint64 utc) {
    const QDateTime at = QDateTime::fromSecsSinceEpoch(utc, QTimeZone::utc());
    offset_ = zone_.isValid() ? zone_.offsetFromUtc(at) : 0;
    from_ = std::numeric_limits<qint64>::min();
    to_ = std::numeric_limits<qint64>::max();
    if (!zone_.isValid() || !zone_.hasTransitions()) {
        return;
    }
    // previousTransition looks strictly before its argument; the extra second lets a change
    // exactly at utc start the span.
    const QTimeZone::OffsetData prev = zone_.previousTransition(at.addSecs(1));
    if (prev.atUtc.isValid()) {
        from_ = prev.atUtc.toSecsSinceEpoch();
    }
    const QTimeZone::OffsetData next = zone_.nextTransition(at);
    if (next.atUtc.isValid()) {
        to_ = next.atUtc.toSecsSinceEpoch();
    }
}

DayClock LocalDays::clock(QDate date) {
    DayClock c;
    if (!date.isValid()) {
        return c;
    }
    c.known = true;
    // The day's midnight on the wall clock, as if the wall clock were UTC.
    constexpr qint64 kEpochJulianDay = 2440588;
    const qint64 wall0 = (date.toJulianDay() - kEpochJulianDay) * 86400;
    const auto holds = [&](qint64 utc) { return from_ <= utc && utc < to_; };
    // The first call gets here because the initial span, 1 to 0, holds nothing. Midnight is placed
    // with the offset at hand, which may belong to another span, so a second look_up uses the
    // offset the first one found.
    if (!holds(wall0 - offset_)) {
        look_up(wall0 - offset_);
        if (!holds(wall0 - offset_)) {
            look_up(wall0 - offset_);
        }
    }
    c.offset_before = offset_;
    c.offset_after = offset_;
    c.start_utc = wall0 - offset_;
    const qint64 end_utc = wall0 + 86400 - offset_;
    if (end_utc <= to_) {
        return c;
    }
    // The clock changes during the day (once: no zone changes twice a day).
    const qint64 change = to_;
    // Kept before look_up, which overwrites offset_ and the span.
    const int before = offset_;
    look_up(change);
    const int after = offset_;
    c.offset_after = after;
    const int old_wall = static_cast<int>((change + before - wall0) / 60);
    const int new_wall = static_cast<int>((change + after - wall0) / 60);
    // Going from 7200 to 3600 seconds as the clock reaches 03:00 gives old_wall 180, new_wall 120,
    // a repeated stretch of 60 from minute 120, and a length of 1500.
    c.length = static_cast<int>((wall0 + 86400 - after - c.start_utc) / 60);
    if (after < before) {
        c.repeated_from = std::clamp(new_wall, 0, kMinutesPerDay);
        c.repeated = std::clamp(old_wall, 0, kMinutesPerDay) - c.repeated_from;
        // The cap keeps second-pass slots below kSlots, the size of the order array.
        c.repeated = std::clamp(c.repeated, 0, kMaxRepeated);
    } else if (after > before) {
        c.skipped_from = std::clamp(old_wall, 0, kMinutesPerDay);
        c.skipped = std::clamp(new_wall, 0, kMinutesPerDay) - c.skipped_from;
    }
    return c;
}

}  // namespace kalmo::report
