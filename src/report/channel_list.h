#pragma once
// Lists of channels as users write them: "1,3,5-7", "T1-T4".

#include <QString>
#include <array>
#include <optional>

namespace kalmo::report {

// "1,3,5-7" or "T1,T3": a channel list; no value when it is not one.
std::optional<std::array<bool, 9>> parse_channels(const QString& text);

// The channels that are on, as "T1-T3,T5", or "none".
QString channel_list(const std::array<bool, 9>& on);

}  // namespace kalmo::report
