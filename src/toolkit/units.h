#pragma once
// Units and colours shared by every control and the canvas.

#include <QColor>
#include <QRect>
#include <cstdint>

namespace tk {

// 15 twips to one device-independent pixel: the window is laid out in twips
// and Qt scales device-independent pixels on HiDPI screens.
inline constexpr double kTwipsPerPixel = 15.0;

inline constexpr double to_px(double twips) {
    return twips / kTwipsPerPixel;
}

// A control's place, left/top/width/height in twips, as whole pixels.
QRect twips_rect(int left, int top, int width, int height);

// Colours travel through the program as 0x00BBGGRR, red in the low byte.
using Colour = std::uint32_t;

inline constexpr Colour rgb(int r, int g, int b) {
    return static_cast<Colour>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

inline QColor to_qcolor(Colour c) {
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>((c >> 16) & 0xFF));
}

}  // namespace tk
