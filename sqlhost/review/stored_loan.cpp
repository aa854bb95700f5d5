// SPDX-License-Identifier: Apache-2.0
#include "sqlhost/stored_loan.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>

#include "host/day_serial.h"
#include "host/text.h"
#include "memhost/memory_host.h"
#include "period/period.h"
#include "rows/record_io.h"
#include "run/block_reads.h"
#include "run/run_shape.h"
#include "sqlhost/database.h"
#include "sqlhost/liquidation.h"
#include "sqlhost/periods.h"
#include "sqlhost/schema.h"

namespace sqlhost {

namespace {

// The periods of `payroll_type` whose payroll is final and posted to its
// loans, or that the loans have moved past (ending on or before the last
// closed one): they are neither liquidated again nor projected. Each with
// the refusal that names it and says why.
std::map<std::string, std::string> posted_periods(Connection& db, const std::string& payroll_type) {
  std::set<std::string> still_to_post;
  for (auto& period : periods_to_post(db, payroll_type)) still_to_post.insert(period.code);
  const auto periods = list_periods(db, payroll_type);
  const PeriodStatus* last_closed = nullptr;
  for (const auto& period : periods)
    if (period.state == PeriodState::kClosed &&
        (!last_closed || period.dates.F_Fin > last_closed->dates.F_Fin))
      last_closed = &period;
  std::map<std::string, std::string> posted;
  for (const auto& period : periods) {
    if (still_to_post.contains(period.code)) continue;
    posted[period.code] =
        period.state == PeriodState::kClosed
            ? fmt::format(
                  "period {:?} is already posted: it is closed, and its loans have moved "
                  "past it (tavek reopen reopens the last closed period)",
                  period.code)
            : fmt::format(
                  "period {:?} is already posted: it ends on {}, not after period {} of "
                  "payroll type {}, which is closed, and its loans have moved past it",
                  period.code, host::format_iso_date(period.dates.F_Fin),
                  last_closed ? last_closed->code : std::string{"?"}, payroll_type);
  }
  return posted;
}

// The loan and its class as a block of the run reads them, with its payroll
// type's record; the rest of what the run's services answer for it.
StoredLoan read_loan(Connection& db, const std::string& n_prestamo) {
  StoredLoan loan;
  {
    const std::array<Value, 1> by_number{n_prestamo};
    auto rows = db.query(loan_sql(), by_number);
    if (!rows->next()) throw LoanReadError(fmt::format("there is no loan {:?}", n_prestamo));
    const ColumnIndex at{*rows};
    loan.record = read_msp(*rows, at);
    loan.loan_class = read_cmp(*rows, at);
    loan.payroll_type = rows->text(at["tipo_nomina"]);
  }
  {
    const std::array<Value, 1> by_type{loan.payroll_type};
    auto rows = db.query("SELECT * FROM tnm WHERE tipo_nomina = $1", by_type);
    // The loan's payroll type is a key of the loan table: it is there.
    if (!rows->next())
      throw LoanReadError(fmt::format("loan {:?} names payroll type {:?}, which does not exist",
                                      n_prestamo, loan.payroll_type));
    loan.payroll_type_record = read_tnm(*rows, ColumnIndex{*rows});
  }
  // Run parameters: the run's host looks one up by the payroll type and its
  // exact name; one not stored reads as the call's default.
  {
    const std::array<Value, 1> by_type{loan.payroll_type};
    auto rows = db.query("SELECT nombre, valor FROM parametro WHERE tipo_nomina = $1", by_type);
    while (rows->next()) loan.parameters[rows->text(0)] = rows->text(1);
  }
  // Concept variables: looked up by the concept code without its trailing
  // blanks and the variable's exact name.
  {
    const std::array<Value, 3> codes{std::string{host::trim_right(loan.loan_class.Cpto_I)},
                                     std::string{host::trim_right(loan.loan_class.Cpto_K)},
                                     std::string{host::trim_right(loan.loan_class.Cpto_Adic)}};
    auto rows = db.query(
        "SELECT concepto, variable, valor FROM variable_concepto "
        "WHERE concepto IN ($1, $2, $3)",
        codes);
    while (rows->next()) loan.concept_variables[rows->text(0)][rows->text(1)] = rows->text(2);
  }
  // Balances: by the loan number and the concept code, both without their
  // trailing blanks.
  {
    const std::array<Value, 1> by_loan{std::string{host::trim_right(loan.record.N_Prestamo)}};
    auto rows = db.query("SELECT concepto, saldo FROM saldo WHERE n_prestamo = $1", by_loan);
    while (rows->next()) loan.balances[rows->text(0)] = rows->real(1);
  }
  // The ledger: the rows the run gives the procedure's statement, which
  // names the loan by its two codes as stored, in the run's order.
  {
    const std::array<Value, 2> codes{std::string{loan.record.Empleado.view()},
                                     std::string{loan.record.N_Prestamo.view()}};
    auto rows = db.query(ledger_sql(), codes);
    const ColumnIndex at{*rows};
    while (rows->next()) loan.ledger.push_back(read_lib(*rows, at));
  }
  {
    const std::array<Value, 1> by_loan{std::string{host::trim_right(loan.record.N_Prestamo)}};
    auto rows =
        db.query("SELECT periodo, motivo FROM prestamo_salto WHERE n_prestamo = $1", by_loan);
    while (rows->next())
      loan.skipped.emplace(rows->text(0), rows->is_null(1) ? std::string{} : rows->text(1));
  }
  {
    const std::array<Value, 1> by_loan{std::string{host::trim_right(loan.record.N_Prestamo)}};
    auto rows = db.query(
        "SELECT c.periodo FROM prestamo_cancelacion c WHERE c.n_prestamo = $1 AND c.modo = 'in' "
        "AND c.anulada = 0 AND c.periodo NOT IN (SELECT periodo FROM cierre)",
        by_loan);
    if (rows->next()) loan.settle_in = rows->text(0);
  }
  return loan;
}

StoredPeriod stored(const Period& period) {
  return {.code = period.id, .payroll_type = period.payroll_type, .record = period.cpr};
}

std::vector<StoredPeriod> all_periods(Connection& db) {
  auto rows =
      db.query("SELECT periodo, tipo_nomina, f_ini, f_fin FROM cpr ORDER BY f_ini, f_fin, periodo");
  const ColumnIndex at{*rows};
  std::vector<StoredPeriod> periods;
  while (rows->next()) {
    StoredPeriod period{.code = rows->text(at["periodo"]),
                        .payroll_type = rows->text(at["tipo_nomina"]),
                        .record = {}};
    period.record = read_cpr(*rows, at);
    periods.push_back(std::move(period));
  }
  return periods;
}

}  // namespace

std::optional<host::Real> StoredLoan::capital_balance() const {
  const auto code = host::trim_right(loan_class.Cpto_K);
  if (code.empty()) return std::nullopt;
  const auto found = balances.find(std::string{code});
  if (found == balances.end()) return std::nullopt;
  return found->second;
}

void StoredLoan::load_into(host::MemoryHost& memory) const {
  memory.parameters = parameters;
  memory.concept_variables = concept_variables;
  memory.balances.clear();
  memory.balances[std::string{host::trim_right(record.N_Prestamo)}] = balances;
  memory.ledger.clear();
  for (const auto& movement : ledger) {
    memory.ledger.push_back({.EMPLEADO = std::string{record.Empleado.view()},
                             .N_PRESTAMO = std::string{record.N_Prestamo.view()},
                             .row = movement});
  }
}

void LoanInPeriod::load_into(host::MemoryHost& memory, host::ThreadHost& thread) const {
  loan.load_into(memory);
  thread.MSP = loan.record;
  thread.CMP = loan.loan_class;
  thread.CPR = period.record;
  thread.TNM = loan.payroll_type_record;
}

// A read-only transaction on the database as it stands, rolled back when
// the reader goes: nothing is written, whatever happens.
StoredLoanReader::StoredLoanReader(const std::string& db)
    : connection_{open_database(db, OpenMode::kExisting)} {
  require_schema(*connection_);
  connection_->begin_snapshot("");
  transaction_ = std::make_unique<Transaction>(*connection_);
}

// The transaction goes before its connection.
StoredLoanReader::~StoredLoanReader() { transaction_.reset(); }

LoanInPeriod read_loan_in_period(const std::string& db, const std::string& period,
                                 const std::string& n_prestamo) {
  return StoredLoanReader{db}.in_period(period, n_prestamo);
}

LoanAhead read_loan_ahead(const std::string& db, const std::string& n_prestamo,
                          const std::optional<std::string>& from_period) {
  return StoredLoanReader{db}.ahead(n_prestamo, from_period);
}

LoanInPeriod StoredLoanReader::in_period(const std::string& period, const std::string& n_prestamo) {
  Connection* const reading = connection_.get();
  Period found;
  try {
    found = read_period(*reading, period, PeriodLock::kNone);
  } catch (const LiquidationError& e) {
    throw LoanReadError(e.what());
  }
  if (const auto posted = posted_periods(*reading, found.payroll_type); posted.contains(period))
    throw LoanReadError(posted.at(period));
  LoanInPeriod taken{.period = stored(found), .loan = read_loan(*reading, n_prestamo)};
  if (taken.loan.payroll_type != found.payroll_type) {
    throw LoanReadError(fmt::format(
        "loan {:?} is on payroll type {:?}; period {:?} liquidates the loans of payroll type {:?}",
        n_prestamo, taken.loan.payroll_type, period, found.payroll_type));
  }
  // The run positions the payroll type's buffer from the period's row.
  taken.loan.payroll_type_record = found.tnm;
  return taken;
}

StoredLoan read_stored_loan(Connection& db, const std::string& n_prestamo) {
  return read_loan(db, n_prestamo);
}

LoanAhead StoredLoanReader::ahead(const std::string& n_prestamo,
                                  const std::optional<std::string>& from_period) {
  Connection* const reading = connection_.get();
  LoanAhead ahead{.loan = read_loan(*reading, n_prestamo), .upcoming = {}, .existing = {}};
  ahead.existing = all_periods(*reading);
  const auto posted = posted_periods(*reading, ahead.loan.payroll_type);
  std::optional<host::DaySerial> from;
  if (from_period) {
    const auto found = std::ranges::find(ahead.existing, *from_period, &StoredPeriod::code);
    if (found == ahead.existing.end())
      throw LoanReadError(fmt::format("the period {:?} does not exist", *from_period));
    if (found->payroll_type != ahead.loan.payroll_type) {
      throw LoanReadError(
          fmt::format("period {:?} is of payroll type {:?}; loan {:?} is on payroll type {:?}",
                      *from_period, found->payroll_type, n_prestamo, ahead.loan.payroll_type));
    }
    if (posted.contains(*from_period)) throw LoanReadError(posted.at(*from_period));
    from = found->record.F_Ini;
  }
  for (const auto& period : ahead.existing) {
    if (period.payroll_type != ahead.loan.payroll_type || posted.contains(period.code)) continue;
    if (from && period.record.F_Ini < *from) continue;
    ahead.upcoming.push_back(period);
  }
  return ahead;
}

}  // namespace sqlhost
