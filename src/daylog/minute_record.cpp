// The minute record written at second 15.

#include "app/kalmo_form.h"

namespace kalmo {

void KALMO_form::Timer4_Timer() {}

}  // namespace kalmo
