// The measurement switch: the caption of Command1 is the measuring state.

#include "app/kalmo_form.h"

namespace kalmo {

void KALMO_form::Command1_Click() {
    Text5.set_text(QString());
    if (Command1.caption() == kCaptionStart) {
        Command1.set_caption(kCaptionStop);
        Command4_Click();
        // The port cannot change while measuring: lock every other option.
        for (int i = 0; i < 8; ++i) {
            if (!Option1(i).selected()) {
                Option1(i).set_enabled(false);
            }
        }
    } else if (Command1.caption() == kCaptionStop) {
        Command1.set_caption(kCaptionStart);
        for (int i = 0; i < 8; ++i) {
            if (!Option1(i).enabled()) {
                Option1(i).set_enabled(true);
            }
        }
    }
}

}  // namespace kalmo
