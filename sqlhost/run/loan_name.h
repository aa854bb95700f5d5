// How messages name a loan: "employee/loan", trailing blanks removed.
#pragma once

#include <fmt/format.h>

#include <string>

#include "host/records.h"
#include "host/text.h"

namespace sqlhost {

inline std::string loan_name(const host::MspRecord& loan) {
  return fmt::format("{}/{}", host::trim_right(loan.Empleado), host::trim_right(loan.N_Prestamo));
}

}  // namespace sqlhost
