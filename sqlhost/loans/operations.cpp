// SPDX-License-Identifier: Apache-2.0
#include <fmt/format.h>

#include <array>
#include <stdexcept>

#include "period/period.h"
#include "rows/record_io.h"
#include "sqlhost/loans.h"

namespace sqlhost {

namespace {

// Stores each loan's state, payments, skipped periods, term changes and settlements, and reads
// them back together with the periods posted for the loan. Rows are found by loan number;
// payments, changes and settlements also carry an order that next_order hands out per loan, while
// a skip is found by its period. The add functions write the values they generate back into the
// caller's record. No function here begins a transaction, so work that spans several statements
// stands or falls together only inside one the caller has begun. This table serves both
// directions, from state to stored code and back.
constexpr std::array<std::pair<LoanState, std::string_view>, 4> kStates{{
    {LoanState::kActive, "activo"},
    {LoanState::kPaidOff, "pagado"},
    {LoanState::kSettled, "liquidado"},
    {LoanState::kWrittenOff, "castigado"},
}};

// Matches the code exactly, case included. An unknown code throws instead of falling back to a
// default, so a row this program cannot interpret is never taken for an active loan.
LoanState state_coded(std::string_view code) {
  for (const auto& [state, name] : kStates) {
    if (name == code) return state;
  }
  // {:?} prints the code quoted and escaped, so a stray blank or a control character in the stored
  // text shows in the message.
  throw DbError(
      fmt::format("prestamo_estado holds the state {:?}, which this program does not "
                  "know",
                  code));
}

// The next order of a loan's rows in `table`.
int next_order(Connection& db, std::string_view table, std::string_view loan) {
  const std::array<Value, 1> params{std::string{loan}};
  // The table name goes into the SQL text because a bound parameter can stand only for a value;
  // the callers pass literals. Gaps are not filled: orders 1, 2 and 4 give 5, and a loan with no
  // rows gets coalesce(NULL, 0) + 1 = 1.
  auto rows = db.query(
      fmt::format("SELECT coalesce(max(orden), 0) + 1 FROM {} WHERE n_prestamo = $1", table),
      params);
  // An aggregate without GROUP BY yields exactly one row even when no row matches, so the result
  // of next() is not needed.
  rows->next();
  return static_cast<int>(rows->integer(0));
}

std::array<Value, 1> loan_param(std::string_view loan) { return {std::string{loan}}; }

}  // namespace

// The inverse of state_coded, but without its error: a state missing from kStates comes out as
// "activo". A new LoanState therefore needs an entry there, or it would be stored and read back as
// active.
std::string_view state_code(LoanState state) {
  for (const auto& [each, name] : kStates) {
    if (each == state) return name;
  }
  return "activo";
}

// English wording, separate from the stored codes, so it can change without touching the database.
// The switch has no default, which lets the compiler warn about an unhandled state; the last
// return serves only values outside the enumeration.
std::string_view state_name(LoanState state) {
  switch (state) {
    case LoanState::kActive:
      return "active";
    case LoanState::kPaidOff:
      return "paid off";
    case LoanState::kSettled:
      return "settled";
    case LoanState::kWrittenOff:
      return "written off";
  }
  return "active";
}

LoanStateRow read_loan_state(Connection& db, std::string_view loan) {
  auto rows =
      db.query("SELECT estado, fecha, registrado FROM prestamo_estado WHERE n_prestamo = $1",
               loan_param(loan));
  // No row is a normal case, not an error: write_loan_state leaves none for an active loan.
  if (!rows->next()) return {};
  return {.state = state_coded(rows->text_view(0)),
          .date = read_date(*rows, 1),
          .recorded = rows->text(2)};
}

void write_loan_state(Connection& db, std::string_view loan, LoanState state,
                      host::DaySerial date) {
  // Deleting first means a loan has at most one row after the call, whatever it had before, and
  // setting the same state twice only renews its date and time.
  db.execute("DELETE FROM prestamo_estado WHERE n_prestamo = $1", loan_param(loan));
  // Active is stored as the absence of a row, so going back to active ends here and `date` is not
  // used.
  if (state == LoanState::kActive) return;
  const std::array<Value, 4> params{std::string{loan}, std::string{state_code(state)},
                                    date_value(date), utc_now()};
  db.execute(
      "INSERT INTO prestamo_estado (n_prestamo, estado, fecha, registrado) VALUES ($1, $2, $3, $4)",
      params);
}

std::vector<Payment> read_payments(Connection& db, std::string_view loan) {
  // The columns are read by position below: a change to this list must be matched by the indexes
  // in the loop.
  auto rows = db.query(
      "SELECT orden, fecha, valor, referencia, despues, concepto, saldo_antes, saldo_despues, "
      "cuota_antes, cuota_despues, registrado FROM prestamo_pago WHERE n_prestamo = $1 "
      "ORDER BY orden",
      loan_param(loan));
  std::vector<Payment> all;
  while (rows->next())
    all.push_back({.loan = std::string{loan},
                   .order = static_cast<int>(rows->integer(0)),
                   .date = read_date(*rows, 1),
                   .amount = rows->real(2),
                   .reference = rows->text(3),
                   .then = rows->text(4),
                   .capital_concept = rows->text(5),
                   .balance_before = rows->real(6),
                   .balance_after = rows->real(7),
                   .installment_before = rows->real(8),
                   .installment_after = rows->real(9),
                   .recorded = rows->text(10)});
  return all;
}

// Overwrites the payment's order and recorded time, whatever the caller had put there, before the
// insert runs; if the insert throws, the record keeps the new values though no row exists.
void add_payment(Connection& db, Payment& payment) {
  payment.order = next_order(db, "prestamo_pago", payment.loan);
  payment.recorded = utc_now();
  const std::array<Value, 12> params{payment.loan,
                                     std::int64_t{payment.order},
                                     date_value(payment.date),
                                     payment.amount,
                                     payment.reference,
                                     payment.then,
                                     payment.capital_concept,
                                     payment.balance_before,
                                     payment.balance_after,
                                     payment.installment_before,
                                     payment.installment_after,
                                     payment.recorded};
  db.execute(
      "INSERT INTO prestamo_pago (n_prestamo, orden, fecha, valor, referencia, despues, concepto, "
      "saldo_antes, saldo_despues, cuota_antes, cuota_despues, registrado) VALUES ($1, $2, $3, $4, "
      "$5, $6, $7, $8, $9, $10, $11, $12)",
      params);
}

std::vector<Skip> read_skips(Connection& db, std::string_view loan) {
  // The period table is joined only for its start date, so that skips come out by calendar and not
  // by the spelling of the period code, which just breaks ties. Being an inner join, it leaves out
  // a skip whose period has no row in cpr.
  auto rows = db.query(
      "SELECT s.periodo, s.motivo, s.registrado FROM prestamo_salto s JOIN cpr c ON c.periodo = "
      "s.periodo WHERE s.n_prestamo = $1 ORDER BY c.f_ini, s.periodo",
      loan_param(loan));
  std::vector<Skip> all;
  while (rows->next())
    all.push_back({.loan = std::string{loan},
                   .period = rows->text(0),
                   .reason = rows->text(1),
                   .recorded = rows->text(2)});
  return all;
}

// Skips have no order column, so only the recorded time is filled in; the loan and the period are
// what remove_skip later finds the row by.
void add_skip(Connection& db, Skip& skip) {
  skip.recorded = utc_now();
  const std::array<Value, 4> params{skip.loan, skip.period, skip.reason, skip.recorded};
  db.execute(
      "INSERT INTO prestamo_salto (n_prestamo, periodo, motivo, registrado) VALUES ($1, $2, $3, "
      "$4)",
      params);
}

bool remove_skip(Connection& db, std::string_view loan, std::string_view period) {
  const std::array<Value, 2> params{std::string{loan}, std::string{period}};
  // Looks before deleting, because the return value tells the caller whether there was a skip to
  // remove.
  auto rows =
      db.query("SELECT 1 FROM prestamo_salto WHERE n_prestamo = $1 AND periodo = $2", params);
  if (!rows->next()) return false;
  // Releases the query's result before the next statement runs on the same connection.
  rows.reset();
  db.execute("DELETE FROM prestamo_salto WHERE n_prestamo = $1 AND periodo = $2", params);
  return true;
}

std::vector<TermChange> read_changes(Connection& db, std::string_view loan) {
  auto rows = db.query(
      "SELECT orden, desde, i_antes, i_despues, cuota_antes, cuota_despues, plazo_antes, "
      "plazo_despues, clase_antes, clase_despues, registrado FROM prestamo_cambio WHERE "
      "n_prestamo = $1 ORDER BY orden",
      loan_param(loan));
  std::vector<TermChange> all;
  while (rows->next())
    all.push_back({.loan = std::string{loan},
                   .order = static_cast<int>(rows->integer(0)),
                   .from_period = rows->text(1),
                   .rate_before = rows->real(2),
                   .rate_after = rows->real(3),
                   .installment_before = rows->real(4),
                   .installment_after = rows->real(5),
                   .term_before = static_cast<int>(rows->integer(6)),
                   .term_after = static_cast<int>(rows->integer(7)),
                   .class_before = rows->text(8),
                   .class_after = rows->text(9),
                   .recorded = rows->text(10)});
  return all;
}

// Keeps both sides of the change, the terms before and after, so that a row can be understood
// without the ones around it. Numbered and stamped as add_payment does.
void add_change(Connection& db, TermChange& change) {
  change.order = next_order(db, "prestamo_cambio", change.loan);
  change.recorded = utc_now();
  const std::array<Value, 12> params{change.loan,
                                     std::int64_t{change.order},
                                     change.from_period,
                                     change.rate_before,
                                     change.rate_after,
                                     change.installment_before,
                                     change.installment_after,
                                     std::int64_t{change.term_before},
                                     std::int64_t{change.term_after},
                                     change.class_before,
                                     change.class_after,
                                     change.recorded};
  db.execute(
      "INSERT INTO prestamo_cambio (n_prestamo, orden, desde, i_antes, i_despues, cuota_antes, "
      "cuota_despues, plazo_antes, plazo_despues, clase_antes, clase_despues, registrado) VALUES "
      "($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)",
      params);
}

std::vector<Settlement> read_settlements(Connection& db, std::string_view loan) {
  auto rows = db.query(
      "SELECT orden, modo, periodo, fecha, motivo, valor, anulada, registrado FROM "
      "prestamo_cancelacion WHERE n_prestamo = $1 ORDER BY orden",
      loan_param(loan));
  std::vector<Settlement> all;
  // Undone settlements are returned too, marked by `undone`; a caller that wants only those in
  // force must filter them.
  while (rows->next())
    all.push_back({.loan = std::string{loan},
                   .order = static_cast<int>(rows->integer(0)),
                   .mode = rows->text(1),
                   .period = rows->text(2),
                   .date = read_date(*rows, 3),
                   .reason = rows->text(4),
                   .amount = rows->real(5),
                   .undone = rows->integer(6) != 0,
                   .recorded = rows->text(7)});
  return all;
}

// The undone flag is stored as 1 or 0, and read_settlements takes any other nonzero number as
// undone as well.
void add_settlement(Connection& db, Settlement& settlement) {
  settlement.order = next_order(db, "prestamo_cancelacion", settlement.loan);
  settlement.recorded = utc_now();
  const std::array<Value, 9> params{settlement.loan,
                                    std::int64_t{settlement.order},
                                    settlement.mode,
                                    settlement.period,
                                    date_value(settlement.date),
                                    settlement.reason,
                                    settlement.amount,
                                    std::int64_t{settlement.undone ? 1 : 0},
                                    settlement.recorded};
  db.execute(
      "INSERT INTO prestamo_cancelacion (n_prestamo, orden, modo, periodo, fecha, motivo, valor, "
      "anulada, registrado) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
      params);
}

// Marks the settlement instead of deleting it, so its order stays taken: with settlements 1 and 2,
// undoing 2 still makes the next one 3. Returns false when the order does not exist or was already
// undone, since the query asks for anulada = 0.
bool undo_settlement(Connection& db, std::string_view loan, int order) {
  const std::array<Value, 2> params{std::string{loan}, std::int64_t{order}};
  auto rows = db.query(
      "SELECT 1 FROM prestamo_cancelacion WHERE n_prestamo = $1 AND orden = $2 AND anulada = 0",
      params);
  if (!rows->next()) return false;
  rows.reset();
  db.execute("UPDATE prestamo_cancelacion SET anulada = 1 WHERE n_prestamo = $1 AND orden = $2",
             params);
  return true;
}

std::vector<PostedPeriod> read_posted_periods(Connection& db, std::string_view loan) {
  // Inner joins: a posting appears only if its period has a row in both cierre and cpr.
  auto rows = db.query(
      "SELECT p.periodo, c.f_ini, c.f_fin, k.cerrado, p.saldo_despues FROM contabilizacion p "
      "JOIN cierre k ON k.periodo = p.periodo JOIN cpr c ON c.periodo = p.periodo "
      "WHERE p.n_prestamo = $1 ORDER BY c.f_ini, p.periodo",
      loan_param(loan));
  std::vector<PostedPeriod> all;
  while (rows->next())
    all.push_back({.period = rows->text(0),
                   .f_ini = read_date(*rows, 1),
                   .f_fin = read_date(*rows, 2),
                   .closed = rows->text(3),
                   .entries = {},
                   .balance_after = rows->real(4)});
  // The periods are all in memory by now, so this result is released before the queries for their
  // entries use the connection.
  rows.reset();
  // One query per period, filling the entries in place through the reference. A period without
  // rows in liquidacion keeps an empty list.
  for (auto& posted : all) {
    const std::array<Value, 2> params{posted.period, std::string{loan}};
    auto entries = db.query(
        "SELECT concepto, valor FROM liquidacion WHERE periodo = $1 AND n_prestamo = $2 "
        "ORDER BY orden",
        params);
    while (entries->next())
      posted.entries.push_back({.concept_code = entries->text(0), .amount = entries->real(1)});
  }
  return all;
}

}  // namespace sqlhost
