#include "toolkit/units.h"

#include <cmath>

namespace tk {

QRect twips_rect(int left, int top, int width, int height) {
    // Round each edge rather than the size, so neighbouring controls that
    // touch in twips still touch in pixels.
    const int x1 = static_cast<int>(std::lround(to_px(left)));
    const int y1 = static_cast<int>(std::lround(to_px(top)));
    const int x2 = static_cast<int>(std::lround(to_px(left + width)));
    const int y2 = static_cast<int>(std::lround(to_px(top + height)));
    return QRect(x1, y1, x2 - x1, y2 - y1);
}

}  // namespace tk
