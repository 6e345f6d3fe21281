// The history view.

#include "app/kalmo_form.h"

namespace kalmo {

void KALMO_form::Command5_Click() {}

}  // namespace kalmo
