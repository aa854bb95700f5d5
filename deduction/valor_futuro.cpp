// SPDX-License-Identifier: Apache-2.0
// The loan's ledger movements: their plain sum, and their value at the loan date.
#include <algorithm>
#include <string>

#include "deduction/day_count.h"
#include "deduction/ledger_statement.h"
#include "deduction/tavek.h"

namespace deduction {

void Tavek::ValorFuturo(std::vector<host::CallFigures::Installment::Movement>* counted) {
  auto& tables = *host_.tables;
  auto& helpers = *host_.helpers;

  // Every movement of the loan, oldest first. The employee code and the loan
  // number go in as SQL literals, so whatever they hold only compares as text.
  loc_Sql = ledger_statement(helpers.FNSQLFMT(MSP.Empleado), helpers.FNSQLFMT(MSP.N_Prestamo));
  // As a text field holds it: up to its first NUL, within its capacity.
  loc_Sql.resize(std::min({loc_Sql.find('\0'), loc_Sql.size(), kSqlChars}));
  const auto statement = host::trim_right(loc_Sql);
  tables.send_lib_sql(statement);

  // A failed query stops the user; one who goes on gets the statement on the
  // clipboard to hand to support, and the scan below finds no rows.
  if (host::not_blank(tables.error())) {
    switch (host_.runtime->stop(tables.error() + " LIB  " + tables.file_error())) {
      case host::StopAnswer::kEnd:
        throw CallEnded{};
      case host::StopAnswer::kContinue:
        host_.runtime->set_clipboard(statement);
        break;
    }
  }

  const auto face_value = Decimal158::from_units(Decimal158::kScale);
  while (tables.next_lib(LIB)) {
    // A movement with neither a code nor a reference is not one of the loan's.
    if (!host::not_blank(LIB.REFERENCIA) && !host::not_blank(LIB.CODIGO)) continue;

    // Days from the loan date to the movement. A movement or a loan without a
    // date cannot be placed in time: the movement is taken as of the loan
    // date, at its face value.
    if (!host::holds_date(MSP.F_Prestamo) || !host::holds_date(LIB.FECHA))
      DiasMov = 0;
    else if (calendar_as_stored_is(MSP, "J"))
      DiasMov = LIB.FECHA - MSP.F_Prestamo;
    else
      DiasMov = days_30_360(MSP.F_Prestamo, LIB.FECHA);

    // Installment periods between the two dates, a fraction included. A loan
    // with no installment interval has no periods to discount over.
    PerMov = MSP.Amortizacion == 0 ? 0.0 : DiasMov / MSP.Amortizacion;

    wFact = Decimal158::from_real(power(wInt.one_plus(), PerMov));
    // A factor that comes out 0 (it underflowed, or a rate of -100% or less
    // has no real power) cannot discount: the movement keeps its face value.
    if (wFact == Decimal158{}) wFact = face_value;

    // Amounts past the largest REAL are held there, keeping their sign: a
    // movement that large is nonsense, but the capital cap must still see it
    // as huge, and an infinity would turn the next opposite one into NaN,
    // which no cap compares against.
    const double net = finite_real(LIB.VALOR - LIB.VALOR_MENOS);
    VlrMov = finite_real(round_to_unit(net / wFact.to_real()));
    Vlr_F = finite_real(Vlr_F + VlrMov);
    VlrFut = finite_real(VlrFut + net);
    if (counted) counted->push_back({DiasMov, PerMov, wFact.to_real(), VlrMov});
  }
}

}  // namespace deduction
