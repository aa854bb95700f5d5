// SPDX-License-Identifier: Apache-2.0
// A test bench with one loan of the worked figures: 1000000 lent on
// 15.01.2023 at 24% a year, interest periods of 30 days, installments every
// 30 days over 360 days, 30/360 calendar. Its rate per period is 0.02 and its
// installment 94560. Tests change what their case needs.
#pragma once

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "deduction/test_host.h"

namespace deduction::testing {

class LoanHost : public TestHost {
 public:
  LoanHost() {
    MSP.Empleado = "E100";
    MSP.N_Prestamo = "P-1";
    MSP.F_Prestamo = date(2023, 1, 15);
    MSP.Valor = 1000000;
    MSP.Plazo = 360;
    MSP.Amortizacion = 30;
    MSP.I = 24;
    MSP.Per_I = 30;
    MSP.Calendar = "C";
  }

  // A ledger movement of the current loan.
  void movement(host::DaySerial on, double valor, double valor_menos = 0,
                std::string_view codigo = "ABONO", std::string_view referencia = "") {
    movement_of(MSP.Empleado, MSP.N_Prestamo, on, valor, valor_menos, codigo, referencia);
  }

  // A ledger movement of any loan.
  void movement_of(std::string_view empleado, std::string_view prestamo, host::DaySerial on,
                   double valor, double valor_menos = 0, std::string_view codigo = "ABONO",
                   std::string_view referencia = "") {
    host::LibRecord row;
    row.FECHA = on;
    row.CODIGO = codigo;
    row.VALOR = valor;
    row.VALOR_MENOS = valor_menos;
    row.REFERENCIA = referencia;
    memory.ledger.push_back({std::string{empleado}, std::string{prestamo}, row});
  }
};

// The number that follows `label` in the first trace line that starts with
// `start`; NaN when there is no such line or number.
inline double traced(const std::vector<std::string>& lines, std::string_view start,
                     std::string_view label) {
  constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();
  for (const auto& line : lines) {
    if (!line.starts_with(start)) continue;
    const auto at = line.find(label);
    if (at == std::string::npos) return kMissing;
    const char* first = line.data() + at + label.size();
    double value = kMissing;
    std::from_chars(first, line.data() + line.size(), value);
    return value;
  }
  return kMissing;
}

// True when no trace line holds a value that is not a number or infinite.
inline bool all_values_finite(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    for (const char* word : {"nan", "inf", "NaN", "Inf"})
      if (line.find(word) != std::string::npos) return false;
  }
  return true;
}

}  // namespace deduction::testing
