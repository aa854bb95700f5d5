// SPDX-License-Identifier: Apache-2.0
#include "schedule/installment.h"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "host/text.h"

namespace schedule {

namespace {

// The installment the procedure computes for `loan` as if it were new,
// financing its balance over `installments`.
double computed_installment(host::MemoryHost& memory, const LoanCase& loan,
                            const Timeline& timeline, int installments) {
  LoanCase fresh = loan;
  auto& record = fresh.loan.record;
  record.Valor = loan.loan.balance;
  record.Plazo = installments * record.Amortizacion;
  record.Per_Gr_K = 0;
  record.Cuota = 0;
  // The balance alone is financed: the ledger's movements are not brought
  // back against it again.
  auto ledger = std::exchange(memory.ledger, {});
  try {
    const auto one = project(memory, fresh, timeline, {.periods = 1, .until_paid = false});
    memory.ledger = std::move(ledger);
    return one.periods.empty() ? 0 : one.periods.front().after.record.Cuota;
  } catch (...) {
    memory.ledger = std::move(ledger);
    throw;
  }
}

// Whether `loan` with installment `installment` is paid off within `periods`.
bool pays_off(host::MemoryHost& memory, LoanCase loan, const Timeline& timeline, int periods,
              double installment) {
  loan.loan.record.Cuota = installment;
  return project(memory, loan, timeline, {.periods = periods, .until_paid = true}).paid_off;
}

}  // namespace

EndingInstallment installment_ending_within(host::MemoryHost& memory, const LoanCase& loan,
                                            const Timeline& timeline, int periods,
                                            int installments) {
  EndingInstallment ending;
  ending.computed = computed_installment(memory, loan, timeline, std::max(installments, 1));
  const auto works = [&](double installment) {
    return installment > 0 && pays_off(memory, loan, timeline, periods, installment);
  };
  // The procedure's own, when the loan then ends in that very period.
  const double proposed = std::max(ending.computed, 1.0);
  const bool in_time = works(proposed);
  if (in_time && (periods <= 1 || !pays_off(memory, loan, timeline, periods - 1, proposed))) {
    ending.installment = proposed;
    return ending;
  }
  // The smallest whole installment that does: above one that does not, at
  // most one that does. The balance with the interest of a period on it in
  // one installment pays the loan off in the first period that falls due.
  double low = 0;
  double high = proposed;
  if (!in_time) {
    low = proposed;
    high = std::max(std::ceil(loan.loan.balance), proposed + 1);
    while (!works(high)) {
      if (high > 2 * (loan.loan.balance + 1) + proposed)
        throw ProjectionError(fmt::format("no installment pays loan {} off within {} periods",
                                          host::trim_right(loan.loan.record.N_Prestamo), periods));
      low = high;
      high *= 2;
    }
  }
  while (high - low > 1) {
    const double middle = std::floor((low + high) / 2);
    (works(middle) ? high : low) = middle;
  }
  ending.installment = high;
  return ending;
}

}  // namespace schedule
