#pragma once
// The serial device the program itself uses.

#include <memory>

#include "link/serial_control.h"

namespace kalmo::link {

// The real serial line: COMn is the device named by KALMO_COMn when set,
// else /dev/ttyS(n-1).
std::unique_ptr<SerialDevice> make_program_device();

}  // namespace kalmo::link
