// The poll tick and the receive tick.

#include "app/kalmo_form.h"

namespace kalmo {

void KALMO_form::Timer2_Timer() {}
void KALMO_form::Timer3_Timer() {}

}  // namespace kalmo
