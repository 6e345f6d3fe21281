// Day-log files: append one record, read a whole day back.

#include "app/kalmo_form.h"

namespace kalmo {

bool KALMO_form::Save_File(const QString&, const QString&) { return false; }
std::optional<double> KALMO_form::Load_File(const QString&) { return std::nullopt; }

}  // namespace kalmo
