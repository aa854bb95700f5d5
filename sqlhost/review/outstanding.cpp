// SPDX-License-Identifier: Apache-2.0
#include "sqlhost/outstanding.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "review/entry_kinds.h"
#include "rows/record_io.h"
#include "sqlhost/database.h"
#include "sqlhost/liquidation.h"
#include "sqlhost/periods.h"

namespace sqlhost {

namespace {

std::string text_or_empty(const Rows& rows, int column) {
  return rows.is_null(column) ? std::string{} : rows.text(column);
}

double real_or_zero(const Rows& rows, int column) {
  return rows.is_null(column) ? 0 : rows.real(column);
}

std::int64_t integer_or_zero(const Rows& rows, int column) {
  return rows.is_null(column) ? 0 : rows.integer(column);
}

// The term's installments as the procedure counts them when it computes
// one: (term - grace) / interval, kept with its fraction, and 1 where that
// is 0; a fraction of an installment is one more to deduct.
std::int64_t term_installments(std::int64_t term, std::int64_t grace, std::int64_t interval) {
  if (interval <= 0) return 1;
  const std::int64_t days = term - grace;
  if (days <= 0) return 1;
  return (days + interval - 1) / interval;
}

// The count of the closed periods `closed` (their codes the parameters
// from $`first` on) that posted capital for the loan: a lookup by the
// posting's key for each, whatever the number of periods.
std::string deducted(std::size_t closed, std::size_t first) {
  if (closed == 0) return "0";
  std::vector<std::string> numbers;
  for (std::size_t i = 0; i < closed; ++i) numbers.push_back(fmt::format("${}", first + i));
  return fmt::format(
      "(SELECT count(*) FROM contabilizacion d WHERE d.periodo IN ({}) AND d.n_prestamo = "
      "msp.n_prestamo AND d.capital > 0)",
      fmt::join(numbers, ", "));
}

// The loans with a balance, in loan order, read once as the report goes.
class Balances {
 public:
  // The balances as they stand, of the loans of `payroll_type`, with the
  // installments the `closed` periods posted.
  static std::unique_ptr<Rows> now(Connection& db, const std::string& payroll_type,
                                   const std::vector<std::string>& closed) {
    std::vector<Value> params{payroll_type};
    params.insert(params.end(), closed.begin(), closed.end());
    return db.scan(
        fmt::format("SELECT msp.n_prestamo, msp.empleado, msp.clase, s.saldo, msp.cuota, "
                    "msp.plazo, msp.per_gr_k, msp.amortizacion, {} "
                    "FROM msp JOIN cmp ON cmp.clase = msp.clase "
                    "JOIN saldo s ON s.n_prestamo = msp.n_prestamo AND s.concepto = cmp.cpto_k "
                    "WHERE msp.tipo_nomina = $1 AND s.saldo <> 0 ORDER BY msp.n_prestamo",
                    deducted(closed.size(), 2)),
        params);
  }
  // The balances the close of `period` left, of the loans of its type, with
  // the installments the `closed` periods (it and those before) posted.
  static std::unique_ptr<Rows> as_of(Connection& db, const std::string& period,
                                     const std::vector<std::string>& closed) {
    std::vector<Value> params{period};
    params.insert(params.end(), closed.begin(), closed.end());
    return db.scan(
        fmt::format("SELECT c.n_prestamo, msp.empleado, msp.clase, c.saldo_despues, "
                    "c.cuota_despues, msp.plazo, msp.per_gr_k, msp.amortizacion, {} "
                    "FROM contabilizacion c JOIN msp ON msp.n_prestamo = c.n_prestamo "
                    "WHERE c.periodo = $1 AND c.saldo_despues <> 0 ORDER BY c.n_prestamo",
                    deducted(closed.size(), 2)),
        params);
  }

  Balances(std::unique_ptr<Rows> rows, std::string payroll_type)
      : rows_{std::move(rows)}, payroll_type_{std::move(payroll_type)} {
    advance();
  }
  const OutstandingLoan* current() const { return done_ ? nullptr : &current_; }
  void advance() {
    done_ = !rows_->next();
    if (done_) return;
    const auto& r = *rows_;
    current_ =
        OutstandingLoan{.loan = r.text(0),
                        .employee = r.text(1),
                        .loan_class = r.text(2),
                        .payroll_type = payroll_type_,
                        .balance = real_or_zero(r, 3),
                        .installment = real_or_zero(r, 4),
                        .installments = term_installments(
                            integer_or_zero(r, 5), integer_or_zero(r, 6), integer_or_zero(r, 7)),
                        .deducted = integer_or_zero(r, 8)};
    current_.left = std::max<std::int64_t>(0, current_.installments - current_.deducted);
  }

 private:
  std::unique_ptr<Rows> rows_;
  std::string payroll_type_;
  OutstandingLoan current_;
  bool done_ = false;
};

// What the next period does to a loan.
struct NextPeriod {
  double interest = 0;
  host::DaySerial next_due = 0;
  std::optional<double> installment = {};  // one the run computes for a loan with none
};

void with_next(OutstandingLoan& loan, const std::string& period, const NextPeriod& next) {
  loan.period = period;
  loan.next_due = next.next_due;
  if (next.installment) loan.installment = *next.installment;
  loan.interest = next.interest;
  loan.payoff = loan.balance + next.interest;
}

using Visit = std::function<void(const OutstandingLoan&)>;

// The period still to be posted run as its liquidation would run it, with
// nothing written: each loan's outcome, in loan order, meets its balance.
class DryRun final : public LiquidationObserver {
 public:
  DryRun(Balances& balances, const PeriodStatus& period, const Visit& visit)
      : balances_{balances}, period_{period}, visit_{visit} {}

  void loan_done(const LoanResult& result) override {
    const auto loan = result.loan.N_Prestamo.view();
    while (const auto* b = balances_.current()) {
      if (b->loan > loan) return;
      auto row = *b;
      balances_.advance();
      if (row.loan == loan) {
        const auto& record = result.call.record;
        const NextPeriod next{.interest = record.interest.booked ? record.interest.amount : 0,
                              // With the due check off, an installment is deducted every period.
                              .next_due = record.due_check == host::DueCheck::off
                                              ? period_.dates.F_Fin
                                              : record.next_deduction,
                              .installment = record.stored_installment};
        with_next(row, period_.code, next);
      }
      visit_(row);
    }
  }

 private:
  Balances& balances_;
  const PeriodStatus& period_;
  const Visit& visit_;
};

void run_dry(const OutstandingOptions& options, Balances& balances, const PeriodStatus& period,
             const Visit& visit) {
  DryRun observer{balances, period, visit};
  LiquidationOptions run;
  run.db = options.db;
  run.period = period.code;
  run.threads = options.threads;
  run.dry_run = true;
  liquidate(run, observer);
}

// A period posted already: the interest its run booked, and the date of
// the installment it deducted (none when it deducted none), loan by loan.
class Posted {
 public:
  Posted(Connection& db, const PeriodStatus& period) {
    const std::array<Value, 1> params{period.code};
    rows_ = db.scan(
        "SELECT c.n_prestamo, c.capital, c.f_ult_dscto, c.f_ult_dscto_despues, cmp.cpto_k, "
        "cmp.cpto_i, cmp.cpto_adic, l.concepto, l.valor "
        "FROM contabilizacion c JOIN msp ON msp.n_prestamo = c.n_prestamo "
        "JOIN cmp ON cmp.clase = msp.clase "
        "LEFT JOIN liquidacion l ON l.periodo = c.periodo AND l.n_prestamo = c.n_prestamo "
        "WHERE c.periodo = $1 ORDER BY c.n_prestamo, l.orden",
        params);
    more_ = rows_->next();
  }

  // The next period of `loan`; the loans are asked for in loan order.
  std::optional<NextPeriod> of(const std::string& loan) {
    while (more_ && rows_->text_view(0) < loan) more_ = rows_->next();
    if (!more_ || rows_->text_view(0) != loan) return std::nullopt;
    const double capital = real_or_zero(*rows_, 1);
    const auto before = read_date(*rows_, 2), after = read_date(*rows_, 3);
    const EntryKinds kinds{text_or_empty(*rows_, 4), text_or_empty(*rows_, 5),
                           text_or_empty(*rows_, 6)};
    EntryKinds::Sums sums;
    for (; more_ && rows_->text_view(0) == loan; more_ = rows_->next()) {
      if (!rows_->is_null(8)) kinds.add(sums, rows_->text_view(7), rows_->real(8));
    }
    return NextPeriod{.interest = sums.interest_with(capital),
                      .next_due = after != before ? after : 0};
  }

 private:
  std::unique_ptr<Rows> rows_;
  bool more_ = false;
};

// The balances with nothing known of the next period (none, or one whose
// figures are read as each loan comes).
void drain(Balances& balances, const Visit& visit, Posted* posted, const std::string& period) {
  for (; const auto* b = balances.current(); balances.advance()) {
    auto row = *b;
    if (posted != nullptr) {
      if (const auto next = posted->of(row.loan)) with_next(row, period, *next);
    }
    visit(row);
  }
}

// The closed periods among `periods`, up to and with `up_to` when given.
std::vector<std::string> closed(const std::vector<PeriodStatus>& periods,
                                const std::string& up_to = {}) {
  std::vector<std::string> codes;
  for (const auto& p : periods) {
    if (p.state == PeriodState::kClosed) codes.push_back(p.code);
    if (p.code == up_to) break;
  }
  return codes;
}

}  // namespace

void for_each_outstanding(const OutstandingOptions& options, const Visit& visit) {
  const auto db = open_database(options.db);
  // One snapshot for every read of the report's own; the dry run takes its
  // own as it begins.
  db->begin_snapshot({});
  const Transaction read_only{*db};

  std::vector<std::string> types;
  std::optional<PeriodStatus> as_of;
  if (options.as_of) {
    for (const auto& p : list_periods(*db))
      if (p.code == *options.as_of) as_of = p;
    if (!as_of)
      throw OutstandingRefused(
          fmt::format("--as-of {}: the period {:?} does not exist", *options.as_of, *options.as_of),
          false);
    if (as_of->state != PeriodState::kClosed)
      throw OutstandingRefused(
          fmt::format("--as-of {}: the period is not closed; its balances are not posted yet, "
                      "and the balances as they stand are the report without --as-of",
                      as_of->code),
          true);
    types.push_back(as_of->payroll_type);
  } else {
    auto rows = db->query("SELECT tipo_nomina FROM tnm ORDER BY tipo_nomina");
    while (rows->next()) types.push_back(rows->text(0));
  }

  for (const auto& type : types) {
    const auto periods = list_periods(*db, type);  // by date
    const auto to_post = periods_to_post(*db, type);
    if (!as_of) {
      Balances balances{Balances::now(*db, type, closed(periods)), type};
      if (to_post.empty()) {
        drain(balances, visit, nullptr, {});
        continue;
      }
      run_dry(options, balances, to_post.front(), visit);
      drain(balances, visit, nullptr, {});
      continue;
    }
    Balances balances{Balances::as_of(*db, as_of->code, closed(periods, as_of->code)), type};
    const auto at = std::ranges::find(periods, as_of->code, &PeriodStatus::code);
    const auto next = at == periods.end() ? periods.end() : std::next(at);
    if (next != periods.end() && next->state == PeriodState::kClosed) {
      Posted posted{*db, *next};
      drain(balances, visit, &posted, next->code);
    } else if (!to_post.empty() && closed(periods).back() == as_of->code) {
      // The last close: the loans stand as it left them, and the period
      // after it is the next to post.
      run_dry(options, balances, to_post.front(), visit);
      drain(balances, visit, nullptr, {});
    } else {
      drain(balances, visit, nullptr, {});
    }
  }
}

}  // namespace sqlhost
