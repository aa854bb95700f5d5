// SPDX-License-Identifier: Apache-2.0
#include "sql_host.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "deduction/ledger_statement.h"
#include "engine/dialect.h"
#include "host/commercial_calendar.h"
#include "host/sql_literal.h"

namespace sqlhost {

namespace {

// The single text value of a lookup, or nullopt when no row matches.
std::optional<std::string> lookup(Connection& db, std::string_view sql,
                                  std::span<const Value> params) {
  auto rows = db.query(sql, params);
  if (!rows->next()) return std::nullopt;
  return rows->text(0);
}

}  // namespace

SqlHost::SqlHost(Connection& connection, std::string payroll_type, StopHandler on_stop,
                 bool keep_trace)
    : db_{connection},
      payroll_type_{std::move(payroll_type)},
      on_stop_{std::move(on_stop)},
      keep_trace_{keep_trace} {}

void SqlHost::attach(host::ThreadHost& thread, host::ResultQueue& queue) {
  thread.tables = this;
  thread.helpers = this;
  thread.runtime = this;
  thread.queue = &queue;
}

void SqlHost::begin_call() {
  call_ = {};
  ledger_.reset();
  statement_.clear();
  error_.clear();
  file_error_.clear();
}

CallEffects SqlHost::take_call() {
  ledger_.reset();
  return std::exchange(call_, {});
}

void SqlHost::put_msp(const host::MspRecord& record) { call_.stores.push_back(record); }

void SqlHost::add_rru(const host::RruRecord& record) {
  ++call_.trace_lines;
  if (keep_trace_) call_.trace.emplace_back(host::trim_right(record.line()));
}

// The one place where the ledger statement meets the database. The
// procedure's own statement is answered from the block when it names one of
// the block's loans, else by ledger_sql() with its two codes bound; any other
// text runs as it is. The rows fill the LIB record by column name.
void SqlHost::send_lib_sql(std::string_view statement) {
  ledger_.reset();
  statement_ = statement;
  error_.clear();
  file_error_.clear();
  const auto codes = deduction::ledger_statement_codes(statement);
  if (codes && block_ != nullptr) {
    if (auto held = block_->ledger(codes->empleado, codes->n_prestamo)) {
      ledger_.emplace();
      ledger_->held = held;
      return;
    }
  }
  try {
    std::unique_ptr<Rows> rows;
    if (codes) {
      const std::array<Value, 2> params{codes->empleado, codes->n_prestamo};
      rows = run_ledger_statement(ledger_sql(), params);
    } else {
      rows = run_ledger_statement(statement, {});
    }
    const ColumnIndex at{*rows};
    ledger_.emplace();
    ledger_->fecha = at["fecha"];
    ledger_->codigo = at["codigo"];
    ledger_->valor = at["valor"];
    ledger_->valor_menos = at["valor_menos"];
    ledger_->referencia = at["referencia"];
    // The first row is read now: SQLite runs a statement as its rows are
    // read, and a statement that fails there fails as sent, as it does on
    // PostgreSQL, which runs it whole at once.
    ledger_->first = rows->next();
    ledger_->rows = std::move(rows);
  } catch (const DbError& e) {
    ledger_.reset();
    error_ = kLedgerError;
    file_error_ = e.what();
  }
}

std::unique_ptr<Rows> SqlHost::run_ledger_statement(std::string_view statement,
                                                    std::span<const Value> params) {
  // On PostgreSQL a failed statement would take the thread's snapshot down
  // with it; under a savepoint it takes only itself.
  return db_.guarded("ledger_statement", [&] { return db_.query(statement, params); });
}

bool SqlHost::next_lib(host::LibRecord& buffer) {
  if (!ledger_) return false;
  if (ledger_->held) {
    if (ledger_->next == ledger_->held->size()) {
      ledger_.reset();
      return false;
    }
    buffer = (*ledger_->held)[ledger_->next++];
    return true;
  }
  try {
    const bool row =
        ledger_->first ? *std::exchange(ledger_->first, std::nullopt) : ledger_->rows->next();
    if (!row) {
      ledger_.reset();
      return false;
    }
  } catch (const DbError& e) {
    // A ledger that cannot be read to its end would give the loan a wrong
    // capital deduction without a word: the call fails instead.
    ledger_.reset();
    throw DbError(fmt::format("reading the loan's ledger: {}", e.what()));
  }
  const auto& rows = *ledger_->rows;
  buffer.FECHA = read_date(rows, ledger_->fecha);
  buffer.CODIGO = rows.text(ledger_->codigo);
  buffer.VALOR = rows.real(ledger_->valor);
  buffer.VALOR_MENOS = rows.real(ledger_->valor_menos);
  buffer.REFERENCIA = rows.text(ledger_->referencia);
  return true;
}

std::string SqlHost::error() const { return error_; }
std::string SqlHost::file_error() const { return file_error_; }

// A run parameter of the payroll type being liquidated. One that is not set
// reads as the default the call passes; nothing is created, since the run
// reads a snapshot and writes only its results. Read once per host: the
// snapshot does not change under the run.
std::string SqlHost::LEERVSV(std::string_view name, std::uint8_t, std::string_view,
                             std::string_view, std::string_view default_value) {
  auto found =
      std::ranges::find_if(parameters_, [&](const Remembered& r) { return r.first == name; });
  if (found == parameters_.end()) {
    const std::array<Value, 2> params{payroll_type_, std::string{name}};
    parameters_.push_back(
        {std::string{name},
         {},
         lookup(db_, "SELECT valor FROM parametro WHERE tipo_nomina = $1 AND nombre = $2",
                params)});
    found = parameters_.end() - 1;
  }
  return found->value.value_or(std::string{default_value});
}

// A variable of a concept; one the concept does not have reads as the
// default the call passes (its first text argument). Read once per host.
std::string SqlHost::VARCPTGEN(std::string_view concept_code, std::string_view create,
                               std::string_view, std::string_view variable, std::uint8_t) {
  const auto code = host::trim_right(concept_code);
  auto found = std::ranges::find_if(
      variables_, [&](const Remembered& r) { return r.first == code && r.second == variable; });
  if (found == variables_.end()) {
    const std::array<Value, 2> params{std::string{code}, std::string{variable}};
    variables_.push_back(
        {std::string{code}, std::string{variable},
         lookup(db_, "SELECT valor FROM variable_concepto WHERE concepto = $1 AND variable = $2",
                params)});
    found = variables_.end() - 1;
  }
  return found->value.value_or(std::string{create});
}

std::optional<host::Real> SqlHost::stored_balance(std::string_view loan,
                                                  std::string_view concept_code) {
  const auto n_prestamo = host::trim_right(loan);
  const auto code = host::trim_right(concept_code);
  if (block_ != nullptr) {
    if (const auto held = block_->stored_balance(n_prestamo, code)) return *held;
  }
  const std::array<Value, 2> params{std::string{n_prestamo}, std::string{code}};
  auto rows = db_.query("SELECT saldo FROM saldo WHERE n_prestamo = $1 AND concepto = $2", params);
  if (!rows->next()) return std::nullopt;
  return rows->real(0);
}

// The loan's stored balance on a concept; 0 when none is stored.
host::Real SqlHost::O_SLDMSP(std::string_view loan, std::string_view concept_code,
                             host::BalanceOptions) {
  return stored_balance(loan, concept_code).value_or(0);
}

host::DaySerial SqlHost::O_FCHCOMERCIAL(host::DaySerial date, host::Long days,
                                        std::string_view operation) {
  return host::commercial_date(date, days, operation);
}

std::string SqlHost::FNSQLFMT(std::string_view value) { return host::sql_literal(value); }

host::StopAnswer SqlHost::stop(std::string_view message) {
  LedgerStop stop{.message = std::string{message},
                  .statement = std::string{host::trim_right(statement_)}};
  const auto answer = on_stop_(stop);
  stop.went_on = answer == host::StopAnswer::kContinue;
  call_.ledger_stops.push_back(std::move(stop));
  return answer;
}

// The host's clipboard is the run's standard error: the statement is kept
// with the stop message it follows and written beside it.
void SqlHost::set_clipboard(std::string_view text) {
  if (!call_.ledger_stops.empty()) call_.ledger_stops.back().statement = text;
}

}  // namespace sqlhost
