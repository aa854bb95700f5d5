// SPDX-License-Identifier: Apache-2.0
// The ledger statement with any employee code and loan number.
//
// The input is split in two: its first byte says how many of the bytes after
// it are the employee code, and the rest is the loan number. Two things must
// hold whatever the bytes are:
//
// - FNSQLFMT's literal of the raw bytes reads back from the SQL engine as
//   exactly those bytes, and nothing follows it in the statement; a value
//   holding a NUL, which no literal can carry, is refused with an error.
// - The procedure's ledger statement, run on the in-memory host's SQL ledger,
//   selects exactly the rows whose EMPLEADO and N_PRESTAMO equal the loan's
//   codes as the loan record holds them (cut at the field's capacity and at a
//   NUL), trailing blanks ignored. The ledger holds rows of the loan and
//   decoys that differ by a quote, a blank, a letter's case, a suffix or a
//   missing last character. Each row's amount is its own power of two, so
//   the sum VlrFut$ in the driver's trace line shows which rows were read.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "deduction/ledger_statement.h"
#include "deduction/loan_fixture.h"
#include "host/sql_literal.h"

namespace {

[[noreturn]] void fault(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "ledger statement fault: %.*s %.*s\n", static_cast<int>(what.size()),
               what.data(), static_cast<int>(detail.size()), detail.data());
  std::abort();
}

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct Finalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// The literal of `value`, read back through "SELECT literal".
void literal_reads_back(sqlite3* db, std::string_view value) {
  std::string literal;
  try {
    literal = host::sql_literal(value);
  } catch (const std::invalid_argument& e) {
    if (value.find('\0') == std::string_view::npos) fault("a value without a NUL was refused");
    if (std::string_view{e.what()}.empty()) fault("a refusal without a message");
    return;
  }
  if (value.find('\0') != std::string_view::npos) fault("a value with a NUL became a literal");

  const std::string select = "SELECT " + literal;
  sqlite3_stmt* raw = nullptr;
  const char* rest = nullptr;
  const int prepared =
      sqlite3_prepare_v2(db, select.data(), static_cast<int>(select.size()), &raw, &rest);
  const std::unique_ptr<sqlite3_stmt, Finalize> statement{raw};
  if (prepared != SQLITE_OK || !statement) fault("the literal does not compile", select);
  if (rest != select.data() + select.size()) fault("text follows the literal", select);
  if (sqlite3_column_count(raw) != 1 || sqlite3_step(raw) != SQLITE_ROW)
    fault("the literal is not one value", select);
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
  const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(raw, 0));
  if (sqlite3_column_type(raw, 0) != SQLITE_TEXT || std::string_view{text, bytes} != value)
    fault("the literal reads back as another value", select);
  if (sqlite3_step(raw) != SQLITE_DONE) fault("the literal gives more than one row", select);
}

// Texts near `code`: the same code with trailing blanks, and codes that
// differ from it by one small change.
std::vector<std::string> near_codes(const std::string& code, std::string_view raw) {
  std::vector<std::string> near{code,       code + "   ", "'" + code, code + "'",
                                " " + code, code + "X",   ""};
  if (!code.empty()) near.push_back(code.substr(0, code.size() - 1));
  for (std::size_t i = 0; i < code.size(); ++i) {
    const auto c = static_cast<unsigned char>(code[i]);
    if (std::isalpha(c)) {
      auto flipped = code;
      flipped[i] = static_cast<char>(std::islower(c) ? std::toupper(c) : std::tolower(c));
      near.push_back(flipped);
      break;
    }
  }
  // The bytes as given, longer than the field or with what followed a NUL;
  // a ledger column holds no NUL, so those are left out.
  if (raw.find('\0') == std::string_view::npos) near.emplace_back(raw);
  return near;
}

void statement_selects_the_loan(std::string_view raw_employee, std::string_view raw_loan) {
  deduction::testing::LoanHost h;
  h.MSP.Empleado = raw_employee;
  h.MSP.N_Prestamo = raw_loan;
  h.MSP.Cuota = 1;         // installment known: the statement is sent once
  h.MSP.Pag_Interes = "";  // no interest step
  h.trace_on();
  const std::string employee{h.MSP.Empleado.view()};
  const std::string loan{h.MSP.N_Prestamo.view()};

  // Rows of the loan with each near employee code, and with each near loan number.
  std::vector<std::pair<std::string, std::string>> owners;
  for (auto& e : near_codes(employee, raw_employee)) owners.emplace_back(e, loan);
  for (auto& l : near_codes(loan, raw_loan)) owners.emplace_back(employee, l);
  double expected = 0;
  int bit = 0;
  for (const auto& [e, l] : owners) {
    const double amount = std::ldexp(1.0, bit++);
    h.movement_of(e, l, h.MSP.F_Prestamo, amount);
    if (host::same_text(e, employee) && host::same_text(l, loan)) expected += amount;
  }

  h.call();
  if (h.memory.statements.size() != 1) fault("expected one ledger statement");
  const auto statement =
      deduction::ledger_statement(host::sql_literal(employee), host::sql_literal(loan));
  if (h.memory.statements[0] != statement) fault("another statement was sent", statement);
  // A host that answers the statement itself reads back exactly these codes.
  if (deduction::ledger_statement_codes(statement) !=
      deduction::LedgerCodes{std::string{employee}, std::string{loan}})
    fault("the statement does not read back as its codes", statement);

  const double selected =
      deduction::testing::traced(h.trace(), " Despues de valor futuro", " VlrFut$ ");
  if (!h.memory.stop_messages.empty()) {
    // A refusal must say why, and then no row may have been read.
    if (!host::not_blank(h.memory.stop_messages[0])) fault("a refusal without a message");
    if (selected != 0) fault("rows read after a refusal");
    return;
  }
  if (selected != expected)
    fault("the statement selected other rows",
          "expected " + std::to_string(expected) + ", read " + std::to_string(selected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input{reinterpret_cast<const char*>(data), size};
  std::string_view employee, loan;
  if (!input.empty()) {
    const std::size_t length =
        std::min<std::size_t>(static_cast<unsigned char>(input[0]), size - 1);
    employee = input.substr(1, length);
    loan = input.substr(1 + length);
  }

  static const auto db = [] {
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      fault("no SQL engine");
    return std::unique_ptr<sqlite3, CloseDatabase>{raw};
  }();
  literal_reads_back(db.get(), employee);
  literal_reads_back(db.get(), loan);
  statement_selects_the_loan(employee, loan);
  return 0;
}
