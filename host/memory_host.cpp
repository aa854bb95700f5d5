/*
 * Keeps a payroll host's services in memory: lookups read preset maps, while stored records, trace
 * lines, SQL statements, stop messages and clipboard texts pile up in call order for later
 * inspection. A thread reaches all of it through the pointers that attach sets. A ledger read
 * starts with send_lib_sql, which resets the cursor and error texts that next_lib, error and
 * file_error then report.
 */
#include "host/memory_host.h"

#include "host/commercial_calendar.h"
#include "host/sql_literal.h"

namespace host {

// The thread keeps plain pointers, so this host and the queue must outlive its use of them.
void MemoryHost::attach(ThreadHost& thread, ResultQueue& queue) {
  thread.tables = this;
  thread.helpers = this;
  thread.runtime = this;
  thread.queue = &queue;
}

void MemoryHost::put_msp(const MspRecord& record) { stores.push_back(record); }

void MemoryHost::add_rru(const RruRecord& record) { trace.emplace_back(record.line()); }

void MemoryHost::send_lib_sql(std::string_view statement) {
  statements.emplace_back(statement);
  // Dropped before the failure check, so a failed query leaves no rows of the previous one to
  // read.
  selected_.clear();
  next_row_ = 0;
  if (ledger_failure) {
    error_ = ledger_failure->error;
    file_error_ = ledger_failure->message;
    return;
  }
  error_.clear();
  file_error_.clear();
  // The ledger is served by an SQL engine once the ledger query is in place.
}

// False means only that no row is left; error() tells a failed query from an empty one.
bool MemoryHost::next_lib(LibRecord& buffer) {
  if (next_row_ >= selected_.size()) return false;
  buffer = selected_[next_row_++];
  return true;
}

std::string MemoryHost::error() const { return error_; }
std::string MemoryHost::file_error() const { return file_error_; }

std::string MemoryHost::LEERVSV(std::string_view name, std::uint8_t, std::string_view,
                                std::string_view, std::string_view default_value) {
  // A parameter stored as empty text is returned empty; the default serves only a missing name.
  const auto found = parameters.find(std::string{name});
  return found == parameters.end() ? std::string{default_value} : found->second;
}

std::string MemoryHost::VARCPTGEN(std::string_view concept_code, std::string_view create,
                                  std::string_view, std::string_view variable, std::uint8_t) {
  const auto by_concept = concept_variables.find(std::string{trim_right(concept_code)});
  if (by_concept != concept_variables.end()) {
    const auto found = by_concept->second.find(std::string{variable});
    if (found != by_concept->second.end()) return found->second;
  }
  // A variable the concept does not have reads as the default the call passes.
  return std::string{create};
}

Real MemoryHost::O_SLDMSP(std::string_view loan, std::string_view concept_code, std::uint8_t,
                          std::uint8_t, std::uint8_t) {
  // An unknown loan or concept yields 0, just like a stored balance of 0.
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
  return stop_answer;
}

void MemoryHost::set_clipboard(std::string_view text) { clipboard.emplace_back(text); }

}  // namespace host
