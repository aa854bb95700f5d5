// SPDX-License-Identifier: Apache-2.0
#include "sqlhost/statement.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>

#include "host/text.h"
#include "review/entry_kinds.h"
#include "rows/record_io.h"
#include "sqlhost/schema.h"

namespace sqlhost {

namespace {

// A null column reads as an empty string, so callers need no null test for names, concepts and
// ledger codes.
std::string text_or_empty(const Rows& rows, int column) {
  return rows.is_null(column) ? std::string{} : rows.text(column);
}

double real_or_zero(const Rows& rows, int column) {
  return rows.is_null(column) ? 0 : rows.real(column);
}

// What a statement needs of a loan and its class. The concept codes stay as stored, untrimmed,
// because read_statement passes them on to a query and to EntryKinds.
struct LoanRow {
  std::string employee, loan_class, class_name, payroll_type, cpto_k, cpto_i, cpto_adic;
  double installment = 0;
};

// The join is an inner one, so a loan is found only if its class has a row in cmp too; with either
// row absent this throws StatementRefused.
LoanRow read_loan(Connection& db, std::string_view loan) {
  const std::array<Value, 1> params{std::string{loan}};
  auto rows = db.query(
      "SELECT msp.empleado, msp.clase, msp.tipo_nomina, msp.cuota, cmp.nombre, cmp.cpto_k, "
      "cmp.cpto_i, cmp.cpto_adic FROM msp JOIN cmp ON cmp.clase = msp.clase "
      "WHERE msp.n_prestamo = $1",
      params);
  if (!rows->next()) throw StatementRefused(fmt::format("there is no loan {:?}", loan));
  // Column numbers follow the select list, not the order of the fields: cuota is column 3 and
  // nombre column 4. A change to the list must renumber them here.
  return {.employee = rows->text(0),
          .loan_class = rows->text(1),
          .class_name = text_or_empty(*rows, 4),
          .payroll_type = rows->text(2),
          .cpto_k = text_or_empty(*rows, 5),
          .cpto_i = text_or_empty(*rows, 6),
          .cpto_adic = text_or_empty(*rows, 7),
          .installment = real_or_zero(*rows, 3)};
}

// The first day of period `code`, which must be one of `payroll_type`'s.
host::DaySerial range_end(Connection& db, std::string_view code, std::string_view payroll_type,
                          std::string_view option) {
  const std::array<Value, 1> params{std::string{code}};
  auto rows = db.query("SELECT tipo_nomina, f_ini FROM cpr WHERE periodo = $1", params);
  if (!rows->next())
    throw StatementRefused(
        fmt::format("{} {}: the period {:?} does not exist", option, code, code));
  if (rows->text(0) != payroll_type)
    throw StatementRefused(fmt::format("{} {}: the period is of payroll type {}, the loan of {}",
                                       option, code, rows->text(0), payroll_type));
  // Both --from and --to resolve to the period's first day (f_ini), so read_statement compares
  // starts with starts.
  return read_date(*rows, 1);
}

}  // namespace

std::vector<LoanEvent> loan_events(Connection& db, std::string_view employee,
                                   std::string_view loan) {
  // The ledger's index is on these columns in this order: the loan's
  // movements are one range of it, read in its order.
  const std::array<Value, 2> params{std::string{loan}, std::string{employee}};
  auto rows = db.query(
      "SELECT fecha, codigo, referencia, valor, valor_menos FROM lib "
      "WHERE n_prestamo = $1 AND empleado = $2 "
      "ORDER BY fecha, codigo, referencia, valor, valor_menos",
      params);
  std::vector<LoanEvent> events;
  while (rows->next()) {
    LoanEvent e{.kind = LoanEvent::Kind::kLedgerMovement,
                .date = read_date(*rows, 0),
                .code = text_or_empty(*rows, 1),
                .reference = text_or_empty(*rows, 2),
                .amount = real_or_zero(*rows, 3),
                .amount_less = real_or_zero(*rows, 4)};
    // A movement counts when its code or its reference holds more than trailing blanks; one with
    // both empty is still returned, with counted false.
    e.counted = !host::trim_right(e.code).empty() || !host::trim_right(e.reference).empty();
    events.push_back(std::move(e));
  }
  return events;
}

// An employee without loans is refused, so a list that is returned has at least one loan.
std::vector<std::string> loans_of_employee(Connection& db, std::string_view employee) {
  const std::array<Value, 1> params{std::string{employee}};
  auto rows =
      db.query("SELECT n_prestamo FROM msp WHERE empleado = $1 ORDER BY n_prestamo", params);
  std::vector<std::string> loans;
  while (rows->next()) loans.push_back(rows->text(0));
  if (loans.empty()) throw StatementRefused(fmt::format("employee {:?} has no loan", employee));
  return loans;
}

// Works in steps that depend on each other: the loan gives the payroll type that the range is
// checked against, the posted periods are read and cut to the range, the totals are summed from
// those shown, and the ledger's movements are laid over them last.
LoanStatement read_statement(Connection& db, std::string_view loan, const StatementRange& range) {
  const auto row = read_loan(db, loan);
  // Only the statement's own copy of the capital concept is trimmed; the queries below match on
  // row.cpto_k as stored.
  LoanStatement s{.loan = std::string{loan},
                  .employee = row.employee,
                  .loan_class = row.loan_class,
                  .class_name = row.class_name,
                  .payroll_type = row.payroll_type,
                  .capital_concept = std::string{host::trim_right(row.cpto_k)},
                  .installment = row.installment};
  std::optional<host::DaySerial> from, to;
  if (range.from) from = range_end(db, *range.from, row.payroll_type, "--from");
  if (range.to) to = range_end(db, *range.to, row.payroll_type, "--to");
  // The same period at both ends is accepted and gives a statement of that one period.
  if (from && to && *from > *to)
    throw StatementRefused(fmt::format(
        "--from {} begins after --to {}: give the earlier period first", *range.from, *range.to));

  {
    const std::array<Value, 2> params{std::string{loan}, row.cpto_k};
    auto rows = db.query("SELECT saldo FROM saldo WHERE n_prestamo = $1 AND concepto = $2", params);
    // A row with a null saldo still counts as stored, with a balance of 0; without a row
    // balance_now keeps its initial value.
    s.balance_stored = rows->next();
    if (s.balance_stored) s.balance_now = real_or_zero(*rows, 0);
  }

  // The closed periods of the loan's payroll type, few beside its loans,
  // each joined to the loan's posting and entries by their keys. The
  // periods lead: SQLite keeps the order a CROSS JOIN gives, where with no
  // statistics it would rather scan the entries in their key's order than
  // search them period by period (PostgreSQL reads it as an inner join).
  const std::array<Value, 2> params{row.payroll_type, std::string{loan}};
  // Every posted period is read, not just the range, because the code below also needs the last
  // one posted and the first one after the range.
  std::vector<StatementPeriod> posted;
  {
    auto rows = db.query(
        "SELECT cpr.periodo, cpr.f_ini, cpr.f_fin, c.saldo_antes, c.capital, c.saldo_despues "
        "FROM cpr CROSS JOIN cierre k CROSS JOIN contabilizacion c "
        "WHERE cpr.tipo_nomina = $1 AND k.periodo = cpr.periodo AND c.periodo = cpr.periodo "
        "AND c.n_prestamo = $2 ORDER BY cpr.f_ini, cpr.periodo",
        params);
    while (rows->next())
      posted.push_back({.period = rows->text(0),
                        .from = read_date(*rows, 1),
                        .to = read_date(*rows, 2),
                        .opening = real_or_zero(*rows, 3),
                        .capital = real_or_zero(*rows, 4),
                        .closing = real_or_zero(*rows, 5)});
  }
  std::map<std::string, EntryKinds::Sums> booked;  // by period
  {
    const EntryKinds kinds{row.cpto_k, row.cpto_i, row.cpto_adic};
    auto rows = db.query(
        "SELECT l.periodo, l.concepto, l.valor FROM cpr CROSS JOIN cierre k "
        "CROSS JOIN liquidacion l WHERE cpr.tipo_nomina = $1 AND k.periodo = cpr.periodo "
        "AND l.periodo = cpr.periodo AND l.n_prestamo = $2 ORDER BY l.periodo, l.orden",
        params);
    // The first entry of a period creates its sums. The loop below goes over posted only, so sums
    // of a period without a posting are never shown.
    while (rows->next())
      kinds.add(booked[rows->text(0)], rows->text_view(1), real_or_zero(*rows, 2));
  }

  // A period belongs to the range by its first day, both bounds included, and an absent bound is
  // open. With --to a period starting 1 March, that period is shown whole, through its last day.
  const auto shown = [&](const StatementPeriod& p) {
    return (!from || p.from >= *from) && (!to || p.from <= *to);
  };
  // Taken before the loop, which moves the shown periods out of posted and leaves their strings
  // unspecified.
  const std::string last_posted = posted.empty() ? std::string{} : posted.back().period;
  for (auto& p : posted) {
    if (!shown(p)) continue;
    // A posted period without entries gets empty sums here.
    const auto& sums = booked[p.period];
    p.entries = sums.entries;
    p.surcharge = sums.surcharge;
    p.interest = sums.interest_with(p.capital);
    s.periods.push_back(std::move(p));
  }
  if (s.periods.empty()) {
    // Nothing posted in the range: the balance as the next posted period
    // found it, or as it stands.
    const auto after =
        std::ranges::find_if(posted, [&](const StatementPeriod& p) { return to && p.from > *to; });
    // With periods posted from 1 January and 1 March and a range of February alone, March's
    // opening is both opening and closing. With no --to, or nothing posted after it, the current
    // balance serves.
    s.opening = after != posted.end() ? after->opening : s.balance_now;
    s.to_last_posted = after == posted.end();
    s.closing = s.opening;
  } else {
    s.to_last_posted = s.periods.back().period == last_posted;
    s.opening = s.periods.front().opening;
    for (std::size_t k = 0; k < s.periods.size(); ++k) {
      const auto& p = s.periods[k];
      // A change of balance between two postings is an adjustment: a period closing at 900
      // followed by one opening at 850 adds -50.
      if (k > 0) s.adjustments += p.opening - s.periods[k - 1].closing;
      s.capital += p.capital;
      s.interest += p.interest;
      s.surcharge += p.surcharge;
      s.entries += p.entries;
    }
    s.closing = s.periods.back().closing;
    // Once the range reaches the last posting, the change since then is an adjustment too: closing
    // at 800 with a balance of 750 adds -50, while closing stays 800. An earlier range leaves it
    // out, as later postings would be mixed into it.
    if (s.to_last_posted) s.adjustments += s.balance_now - s.closing;
  }

  // All the loan's movements are placed, whatever the range: each goes to the first shown period
  // whose days include its date, both ends counted, and the rest, those of periods not shown among
  // them, to other_events.
  for (auto& e : loan_events(db, row.employee, loan)) {
    const auto in = std::ranges::find_if(
        s.periods, [&](const StatementPeriod& p) { return e.date >= p.from && e.date <= p.to; });
    (in != s.periods.end() ? in->events : s.other_events).push_back(std::move(e));
  }
  return s;
}

}  // namespace sqlhost
