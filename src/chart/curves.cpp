// Curves, cursor lines and the full repaint.

#include "app/kalmo_form.h"

namespace kalmo {

void KALMO_form::plot_data(double, double, double, double, std::int16_t) {}
void KALMO_form::plot_TP_data(double, double, double) {}
void KALMO_form::plot_cursor() {}
void KALMO_form::Command3_Click() {}

}  // namespace kalmo
