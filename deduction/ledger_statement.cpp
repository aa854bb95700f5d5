// SPDX-License-Identifier: Apache-2.0
#include "deduction/ledger_statement.h"

#include <utility>

#include "host/sql_literal.h"

namespace deduction {

namespace {

// The pieces of the statement around its two literals.
constexpr std::string_view kBeforeEmpleado = "Select * from LIB  WHERE  LIB.EMPLEADO = ";
// The builder and the reader share these pieces, so an edit here, even to the double blank,
// changes both together.
constexpr std::string_view kBeforeNPrestamo = " AND  LIB.N_PRESTAMO = ";
constexpr std::string_view kAfterNPrestamo = " ORDER BY LIB.FECHA";

// Takes `piece` off the front of `text`.
bool take(std::string_view& text, std::string_view piece) {
  if (!text.starts_with(piece)) return false;
  text.remove_prefix(piece.size());
  return true;
}

}  // namespace

std::string ledger_statement(std::string_view empleado_literal,
                             std::string_view n_prestamo_literal) {
  // Both literals go in verbatim, so quoting is the caller's job.
  std::string statement{kBeforeEmpleado};
  statement += empleado_literal;
  statement += kBeforeNPrestamo;
  statement += n_prestamo_literal;
  statement += kAfterNPrestamo;
  return statement;
}

std::optional<LedgerCodes> ledger_statement_codes(std::string_view statement) {
  if (!take(statement, kBeforeEmpleado)) return std::nullopt;
  // Reading the literal has to advance `statement` past its closing quote, because the next piece
  // is expected at the front. A code that itself contains the separator text is consumed whole
  // here.
  auto empleado = host::read_sql_literal(statement);
  if (!empleado || !take(statement, kBeforeNPrestamo)) return std::nullopt;
  auto n_prestamo = host::read_sql_literal(statement);
  // Comparing the entire remainder, not just its start, rejects a trailing blank or " DESC".
  if (!n_prestamo || statement != kAfterNPrestamo) return std::nullopt;
  return LedgerCodes{std::move(*empleado), std::move(*n_prestamo)};
}

}  // namespace deduction
