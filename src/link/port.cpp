// Port choice and (re)opening of the serial port.

#include "app/kalmo_form.h"

namespace kalmo {

void KALMO_form::Option1_Click(std::int16_t Index) { port_no = Index + 1; }
void KALMO_form::ComPortOpen(int) {}
void KALMO_form::ComPortClose(int) {}

}  // namespace kalmo
