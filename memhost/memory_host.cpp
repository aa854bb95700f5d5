// SPDX-License-Identifier: Apache-2.0
#include "memhost/memory_host.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <utility>

#include "host/commercial_calendar.h"
#include "host/sql_literal.h"

namespace host {

// Stands in for a host in memory: it keeps what the procedure writes in plain vectors, answers its
// lookups from maps, and runs its ledger statements on an in-memory SQLite table. A ledger read
// starts in send_lib_sql, which brings the table in line with `ledger`, checks the statement and
// maps its result columns to record fields. next_lib then steps that statement one row at a time.
// The two share the running statement, the column map, the row count and the error texts, so
// sending a new statement abandons the previous scan.
void MemoryHost::attach(ThreadHost& thread, ResultQueue& queue) {
  thread.tables = this;
  thread.helpers = this;
  thread.runtime = this;
  thread.queue = &queue;
}

void MemoryHost::put_msp(const MspRecord& record) { stores.push_back(record); }

void MemoryHost::add_rru(const RruRecord& record) { trace.emplace_back(record.line()); }

namespace {

// The ledger table. Dates are ISO texts, so ORDER BY FECHA sorts by date; a
// movement with no date holds NULL, which sorts before every date. Texts
// compare as the host's records compare them, trailing blanks ignored.
constexpr const char* kLedgerSchema =
    "CREATE TABLE LIB ("
    " EMPLEADO TEXT NOT NULL COLLATE RTRIM,"
    " N_PRESTAMO TEXT NOT NULL COLLATE RTRIM,"
    " FECHA TEXT,"
    " CODIGO TEXT NOT NULL COLLATE RTRIM,"
    " VALOR REAL NOT NULL,"
    " VALOR_MENOS REAL NOT NULL,"
    " REFERENCIA TEXT NOT NULL COLLATE RTRIM);"
    "CREATE INDEX LIB_LOAN ON LIB (EMPLEADO, N_PRESTAMO, FECHA);";

constexpr int kLastIsoYear = 9999;

// The text is fetched before its length because the fetch may convert the value, and the length
// must be that of the converted text. The view points into memory of the statement, so it has to
// be copied before the next step or finalize.
std::string_view column_text(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  if (text == nullptr) return {};
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))};
}

// Why a row of `ledger` cannot go into LIB; empty when it can.
std::string refusal(const MemoryHost::LedgerRow& row) {
  if (!std::isfinite(row.row.VALOR)) return "VALOR is not a finite number";
  if (!std::isfinite(row.row.VALOR_MENOS)) return "VALOR_MENOS is not a finite number";
  // Dates are ordered as text, which holds only while years have four digits: '10000-01-01' would
  // sort before '9999-12-31'.
  if (holds_date(row.row.FECHA) && civil(row.row.FECHA).year > kLastIsoYear)
    return "FECHA lies beyond the year 9999";
  return {};
}

}  // namespace

void MemoryHost::CloseDatabase::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

void MemoryHost::FinalizeStatement::operator()(sqlite3_stmt* statement) const {
  sqlite3_finalize(statement);
}

// Sets both texts together, so error() and file_error() describe the same failure.
void MemoryHost::fail(std::string error, std::string message) {
  error_ = std::move(error);
  file_error_ = std::move(message);
}

// The first text is the general one for the code, the second the detail the connection keeps, such
// as "SQL logic error" with "no such table: NADA". The connection keeps only the outcome of its
// latest call, so this must run before any further call on it, a ROLLBACK included.
void MemoryHost::fail_with_engine_error(int code) {
  fail(sqlite3_errstr(code), db_ ? sqlite3_errmsg(db_.get()) : sqlite3_errstr(code));
}

// Opens the database on first use and makes LIB hold exactly `ledger`. The
// rows are replaced in one transaction, so a refused row leaves none of the
// new rows in the table.
bool MemoryHost::load_ledger() {
  if (!db_) {
    sqlite3* raw = nullptr;
    const int opened =
        sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    db_.reset(raw);  // a handle comes back even when the open fails
    if (opened != SQLITE_OK) {
      fail_with_engine_error(opened);
      // The handle is dropped after its message is read, so the next statement starts again with a
      // fresh database instead of one without its table.
      db_.reset();
      return false;
    }
    if (const int created = sqlite3_exec(db_.get(), kLedgerSchema, nullptr, nullptr, nullptr);
        created != SQLITE_OK) {
      fail_with_engine_error(created);
      db_.reset();
      return false;
    }
  }
  // Comparing whole rows catches edits in place as well as added or removed rows, and spares the
  // reload when nothing changed.
  if (loaded_ && *loaded_ == ledger) return true;

  // All rows are checked before the table is touched. A refusal here leaves both LIB and `loaded_`
  // as they were, so they still agree.
  for (std::size_t i = 0; i < ledger.size(); ++i) {
    if (auto why = refusal(ledger[i]); !why.empty()) {
      fail("LIB ledger row refused", fmt::format("ledger row {}: {}", i + 1, why));
      return false;
    }
  }
  // Forgotten before the first change, so that a failure further down forces a full reload at the
  // next statement.
  loaded_.reset();
  const auto run = [&](const char* sql) {
    const int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail_with_engine_error(rc);
    return rc == SQLITE_OK;
  };
  // Called after the failure has been recorded; the result of the ROLLBACK is ignored so that it
  // cannot replace that error.
  const auto give_up = [&] {
    sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  };
  if (!run("BEGIN")) return false;
  if (!run("DELETE FROM LIB")) return give_up();
  sqlite3_stmt* raw = nullptr;
  const int prepared = sqlite3_prepare_v2(db_.get(),
                                          "INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA, CODIGO, "
                                          "VALOR, VALOR_MENOS, REFERENCIA) "
                                          "VALUES (?, ?, ?, ?, ?, ?, ?)",
                                          -1, &raw, nullptr);
  const Statement insert{raw};
  if (prepared != SQLITE_OK) {
    fail_with_engine_error(prepared);
    return give_up();
  }
  // Parameter indexes count from 1. SQLITE_TRANSIENT makes SQLite copy the text at once, so a
  // temporary such as `date` need not outlive the call.
  const auto bind_text = [&](int index, std::string_view text) {
    return sqlite3_bind_text(insert.get(), index, text.data(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT);
  };
  for (const auto& [employee, loan, row] : ledger) {
    const auto date = holds_date(row.FECHA) ? format_iso_date(row.FECHA) : std::string{};
    int rc = bind_text(1, employee);
    if (rc == SQLITE_OK) rc = bind_text(2, loan);
    if (rc == SQLITE_OK)
      rc = date.empty() ? sqlite3_bind_null(insert.get(), 3) : bind_text(3, date);
    if (rc == SQLITE_OK) rc = bind_text(4, row.CODIGO);
    if (rc == SQLITE_OK) rc = sqlite3_bind_double(insert.get(), 5, row.VALOR);
    if (rc == SQLITE_OK) rc = sqlite3_bind_double(insert.get(), 6, row.VALOR_MENOS);
    if (rc == SQLITE_OK) rc = bind_text(7, row.REFERENCIA);
    if (rc == SQLITE_OK) rc = sqlite3_step(insert.get());
    // One check covers the whole chain: a failed bind skips the remaining binds and the step, and
    // its code arrives here. A successful insert ends in SQLITE_DONE, not SQLITE_OK.
    if (rc != SQLITE_DONE) {
      fail_with_engine_error(rc);
      return give_up();
    }
    // Without the reset, the binds for the next row would be rejected. Old values survive a reset,
    // but each of the seven parameters is bound again for every row.
    sqlite3_reset(insert.get());
  }
  if (!run("COMMIT")) return give_up();
  loaded_ = ledger;
  return true;
}

void MemoryHost::send_lib_sql(std::string_view statement) {
  // Recorded before any check, so refused and failed statements are listed too.
  statements.emplace_back(statement);
  // From here until the last line no statement is running, so after any early return next_lib
  // yields no rows, not those of the previous statement.
  rows_.reset();
  columns_ = {};
  rows_read_ = 0;
  error_.clear();
  file_error_.clear();
  if (ledger_failure) {
    fail(ledger_failure->error, ledger_failure->message);
    return;
  }
  if (!load_ledger()) return;

  // One statement that reads: the table serves the ledger as loaded, and a
  // second statement after the first is refused rather than dropped unseen.
  const auto compile = [&](std::string_view text, const char** rest) {
    // The length is passed explicitly because the view need not end in a null character. On
    // success `rest` is set to the first byte after the compiled statement.
    sqlite3_stmt* raw = nullptr;
    int rc = SQLITE_OK;  // an empty text compiles to no statement
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
      rc = SQLITE_TOOBIG;
    else if (!text.empty())
      rc = sqlite3_prepare_v2(db_.get(), text.data(), static_cast<int>(text.size()), &raw, rest);
    return std::pair{rc, Statement{raw}};
  };
  const char* rest = nullptr;
  auto [prepared, compiled] = compile(statement, &rest);
  if (prepared != SQLITE_OK) {
    fail_with_engine_error(prepared);
    return;
  }
  // Reached for blank or comment-only text. It must come before `rest` is used, since an empty
  // text leaves that pointer null.
  if (!compiled) {
    fail("LIB statement refused", "the text holds no SQL statement");
    return;
  }
  const std::string_view after{
      rest, static_cast<std::size_t>(statement.data() + statement.size() - rest)};
  // The remainder is compiled only to see whether it holds anything. "; -- note" leaves a comment,
  // which compiles to no statement and passes; a second statement or text that does not parse is
  // refused.
  if (const auto [rc, next] = compile(after, nullptr); rc != SQLITE_OK || next) {
    fail("LIB statement refused", fmt::format("more text follows the statement: {}", after));
    return;
  }
  // The statement has only been compiled at this point, so refusing a DELETE here leaves the table
  // unchanged.
  if (!sqlite3_stmt_readonly(compiled.get())) {
    fail("LIB statement refused", "the ledger is read only");
    return;
  }
  // Read-only alone is not enough: BEGIN counts as read-only too, but has no result columns.
  if (sqlite3_column_count(compiled.get()) == 0) {
    fail("LIB statement refused", "the statement reads no rows");
    return;
  }

  for (int i = 0; i < sqlite3_column_count(compiled.get()); ++i) {
    const std::string_view name = sqlite3_column_name(compiled.get(), i);
    // The first column of a name fills the field.
    for (auto [field, column] :
         {std::pair{"FECHA", &columns_.FECHA}, std::pair{"CODIGO", &columns_.CODIGO},
          std::pair{"VALOR", &columns_.VALOR}, std::pair{"VALOR_MENOS", &columns_.VALOR_MENOS},
          std::pair{"REFERENCIA", &columns_.REFERENCIA}}) {
      // With two columns named VALOR, the one further left is used. Columns that match no field,
      // such as EMPLEADO, are ignored.
      if (*column < 0 && host::equal_ignoring_ascii_case(name, field)) *column = i;
    }
  }
  rows_ = std::move(compiled);
}

// False means either the end of the rows or a failure; error() tells them apart. Each call clears
// the error texts first, so the error of a failed send_lib_sql has to be read before fetching.
bool MemoryHost::next_lib(LibRecord& buffer) {
  error_.clear();
  file_error_.clear();
  if (!rows_) return false;
  auto* const statement = rows_.get();
  const int stepped = sqlite3_step(statement);
  if (stepped == SQLITE_DONE) {
    // Dropping the finished statement makes further calls return false; stepping it again could
    // start the scan over.
    rows_.reset();
    return false;
  }
  if (stepped != SQLITE_ROW) {
    fail_with_engine_error(stepped);
    rows_.reset();
    return false;
  }
  // Counted before the fields are read, so a refusal names its row counting from 1.
  ++rows_read_;
  const auto refuse = [&](std::string_view field, std::string_view why) {
    fail("LIB row refused", fmt::format("LIB row {}: {} {}", rows_read_, field, why));
    rows_.reset();
    return false;
  };
  // The test for -1 comes first, so SQLite is never asked about a column that is not there.
  const auto is_null = [&](int column) {
    return column < 0 || sqlite3_column_type(statement, column) == SQLITE_NULL;
  };
  // Asked before the value is read as a double, because SQLite would quietly turn a text such as
  // 'x' into 0. Integers pass, so a computed column like `1 AS VALOR` is accepted.
  const auto is_number = [&](int column) {
    const int type = sqlite3_column_type(statement, column);
    return type == SQLITE_FLOAT || type == SQLITE_INTEGER;
  };

  // The buffer changes only when the whole row reads.
  LibRecord record;
  if (!is_null(columns_.FECHA)) {
    const auto text = column_text(statement, columns_.FECHA);
    const auto serial = parse_iso_date(text);
    // The message is formatted before refuse() finalizes the statement, while `text` still points
    // at valid memory.
    if (!serial) return refuse("FECHA", fmt::format("'{}' is not a date", text));
    record.FECHA = *serial;
  }
  if (!is_null(columns_.CODIGO)) record.CODIGO = column_text(statement, columns_.CODIGO);
  if (!is_null(columns_.REFERENCIA))
    record.REFERENCIA = column_text(statement, columns_.REFERENCIA);
  if (!is_null(columns_.VALOR)) {
    if (!is_number(columns_.VALOR)) return refuse("VALOR", "is not a number");
    record.VALOR = sqlite3_column_double(statement, columns_.VALOR);
  }
  if (!is_null(columns_.VALOR_MENOS)) {
    if (!is_number(columns_.VALOR_MENOS)) return refuse("VALOR_MENOS", "is not a number");
    record.VALOR_MENOS = sqlite3_column_double(statement, columns_.VALOR_MENOS);
  }
  buffer = record;
  return true;
}

std::string MemoryHost::error() const { return error_; }
std::string MemoryHost::file_error() const { return file_error_; }

// The name must match exactly, blanks and case included. A parameter present with an empty value
// returns that empty value, not the default.
std::string MemoryHost::LEERVSV(std::string_view name, std::uint8_t, std::string_view,
                                std::string_view, std::string_view default_value) {
  const auto found = parameters.find(std::string{name});
  return found == parameters.end() ? std::string{default_value} : found->second;
}

std::string MemoryHost::VARCPTGEN(std::string_view concept_code, std::string_view create,
                                  std::string_view, std::string_view variable, std::uint8_t) {
  // Only the concept code loses its trailing blanks; the variable name is looked up as passed.
  const auto by_concept = concept_variables.find(std::string{trim_right(concept_code)});
  if (by_concept != concept_variables.end()) {
    const auto found = by_concept->second.find(std::string{variable});
    if (found != by_concept->second.end()) return found->second;
  }
  // A variable the concept does not have reads as the default the call passes.
  return std::string{create};
}

// An unknown loan and an unknown concept both give 0, and the options do not affect the result.
// Lookups use find, so asking never adds entries to `balances`.
Real MemoryHost::O_SLDMSP(std::string_view loan, std::string_view concept_code, BalanceOptions) {
  const auto by_loan = balances.find(std::string{trim_right(loan)});
  if (by_loan == balances.end()) return 0;
  const auto found = by_loan->second.find(std::string{trim_right(concept_code)});
  return found == by_loan->second.end() ? 0 : found->second;
}

DaySerial MemoryHost::O_FCHCOMERCIAL(DaySerial date, Long days, std::string_view operation) {
  return commercial_date(date, days, operation);
}

std::string MemoryHost::FNSQLFMT(std::string_view value) { return sql_literal(value); }

StopAnswer MemoryHost::stop(std::string_view message) {
  stop_messages.emplace_back(message);
  // The answer is whatever the test or simulation set beforehand, the same for every message until
  // it is changed.
  return stop_answer;
}

void MemoryHost::set_clipboard(std::string_view text) { clipboard.emplace_back(text); }

}  // namespace host
