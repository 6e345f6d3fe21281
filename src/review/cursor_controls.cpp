// Cursor enable boxes and adjust buttons.

#include "app/kalmo_form.h"

namespace kalmo {

void KALMO_form::Check2_Click(std::int16_t) {}
void KALMO_form::Command6_Click() {}
void KALMO_form::Command7_Click() {}
void KALMO_form::Command8_Click() {}
void KALMO_form::Command9_Click() {}
void KALMO_form::Command10_Click() {}
void KALMO_form::Command13_Click() {}
void KALMO_form::Command14_Click() {}
void KALMO_form::Command15_Click() {}
void KALMO_form::Command16_Click() {}
void KALMO_form::Command17_Click() {}
void KALMO_form::Command18_Click() {}
void KALMO_form::Command19_Click() {}
void KALMO_form::Command20_Click() {}
void KALMO_form::Command21_Click() {}

}  // namespace kalmo
