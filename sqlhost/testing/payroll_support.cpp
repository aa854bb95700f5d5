// SPDX-License-Identifier: Apache-2.0
#include "sqlhost/payroll_support.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include "host/day_serial.h"
#include "payrolls/bulk_insert.h"
#include "payrolls/loan_writer.h"
#include "payrolls/payroll_setup.h"

namespace sqlhost::testing {

namespace {

using namespace std::chrono_literals;

// Writes large made-up payrolls into a database and finds where two dumps part. What varies from
// loan to loan follows from remainders of its number, so the same arguments describe the same
// loans. Loans, balances and ledger rows collect in three writers that share one transaction and
// are flushed together, loans first. The comparison works on the plain text dump() makes, with its
// "== " table headings.
constexpr std::size_t kLoansAStatement = 10;

std::string iso(host::DaySerial serial) { return host::format_iso_date(serial); }

}  // namespace

// Seven digits are a minimum width: loan 12 of "MEN" is LM0000012, and a number past 9999999 gives
// a longer text.
std::string loan_number(std::size_t n, std::string_view payroll_type) {
  return fmt::format("L{}{:07}", payroll_type.substr(0, 1), n);
}

void add_loans(Connection& db, std::size_t count, std::string_view payroll_type,
               std::size_t first) {
  const bool fortnightly = payroll_type == "QUI";
  const auto& type = kPayrollTypes[fortnightly ? 1 : 0];
  const int interval = type.dias_p;
  const auto last_period_end = host::to_serial(type.last_end);
  const auto not_due_before = host::to_serial(2024y / 2 / 20);
  db.begin_write();
  Transaction transaction{db};
  LoanWriter msp{db};
  BulkInsert saldo{db, "saldo"};
  BulkInsert lib{db, "lib"};
  // With a count of 0 and first at 1, last is 0 and the loop does not run.
  const auto last = first + count - 1;
  for (std::size_t n = first; n <= last; ++n) {
    const auto k = static_cast<int>(n);
    const auto& c = kLoanClasses[kClassCycle[n % kClassCycle.size()]];
    // Two loans an employee.
    const auto empleado = fmt::format("F{}{:06}", payroll_type.substr(0, 1), (n + 1) / 2);
    const auto n_prestamo = loan_number(n, payroll_type);
    const double valor = c.value_from + (k * 5 % 9) * c.value_step;
    auto loan = class_loan(c, interval, empleado, n_prestamo, valor);
    // The remainder spreads the loans over 1050 days: k = 30 gives 1110 % 1050 = 60 days, which is
    // 16.03.2021.
    loan.F_Prestamo = host::to_serial(2021y / 1 / 15) + (k * 37) % 1050;
    loan.Pag_Interes = c.cpto_i.empty() || n % 13 == 0 ? "" : (n / 6 % 2 == 0 ? "A" : "V");
    loan.Per_I = n % 4 < 2 ? 0 : interval;
    // Due-checked loans deducted after the period began are not due again.
    loan.F_Ult_Dscto = n % 7 == 0 ? 0 : n % 11 == 0 ? not_due_before : last_period_end;
    loan.F_Ult_Int = n % 5 == 0 ? 0 : last_period_end;
    // Every third loan has no installment yet: the run computes and stores it.
    loan.Cuota = n % 3 == 0 ? 0 : level_installment(valor, c.yearly_rate, interval, c.term_days);
    loan.Tasa_Adic = n % 2 == 0 ? c.surcharge_rate : 0.0;
    // The calendar changes every three loans (3 to 5 take index 1, 6 to 8 index 2), so each one
    // meets loans with and without an installment, which go by n % 3.
    loan.Calendar = kCalendars[n / 3 % 3];
    loan.I_R = c.yearly_rate / 100 / (fortnightly ? 24 : 12);
    msp.loan(loan, c.clase, payroll_type);
    // What is left to pay; some loans are paid off, some have no balance.
    if (n % 10 != 7) {
      // Between 35% and 90% of the loan is left: k = 14 gives 0.35 + 0.05 * 2, or 450000 of
      // 1000000.
      const double left = n % 10 == 3 ? 0 : std::round(valor * (0.35 + 0.05 * (k % 12)));
      saldo.row({n_prestamo, std::string{c.cpto_k}, left});
    }
    // Payments outside the payroll, counted and not.
    if (n % 4 == 3) {
      lib.row({empleado, n_prestamo, iso(host::to_serial(2023y / 3 / 10) + k % 300),
               std::string{"ABONO"}, std::round(valor * 0.05), 0.0,
               fmt::format("RC-{}", 10230 + k)});
    }
    // These loans also pass the test for n % 4 == 3, so each has three movements in all.
    if (n % 8 == 3) {
      lib.row({empleado, n_prestamo, iso(host::to_serial(2023y / 9 / 1) + k % 60),
               std::string{"DEVOL"}, 250'000.0, 50'000.0, std::string{}});
      lib.row({empleado, n_prestamo, iso(host::to_serial(2023y / 11 / 30)), std::string{}, 90'000.0,
               0.0, std::string{}});
    }
    // A statement for some hundred loans; a loan's rows after the loan.
    if (n % kLoansAStatement == 0 || n == last) {
      // The test for the last loan sends the remainder: loans 1 to 25 are flushed after 10, 20 and
      // 25.
      msp.flush();
      saldo.flush();
      lib.flush();
    }
  }
  transaction.commit();
}

::testing::AssertionResult same_tables(const std::string& expected, const std::string& actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  std::istringstream a{expected}, b{actual};
  std::string table, line_a, line_b;
  for (std::size_t line = 1;; ++line) {
    const bool more_a = static_cast<bool>(std::getline(a, line_a));
    const bool more_b = static_cast<bool>(std::getline(b, line_b));
    if (more_a && line_a.starts_with("== ")) table = line_a;
    if (more_a && more_b && line_a == line_b) continue;
    // Also reached when both texts run out together, as when they differ only in a final line
    // break, so the loop always ends.
    return ::testing::AssertionFailure()
           << "the tables differ at line " << line << " (" << table
           << "):\n  expected: " << (more_a ? line_a : "(no more rows)")
           << "\n  actual:   " << (more_b ? line_b : "(no more rows)");
  }
}

}  // namespace sqlhost::testing
