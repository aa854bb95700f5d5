// SPDX-License-Identifier: Apache-2.0
// The statement the procedure sends for a loan's ledger, and its reading by
// a host that answers it without running it as text.
//
// The statement is the procedure's own text around two SQL literals, the
// employee code and the loan number as the helper library's FNSQLFMT quotes
// them:
//   Select * from LIB  WHERE  LIB.EMPLEADO = 'E100' AND  LIB.N_PRESTAMO = 'P-1' ORDER BY LIB.FECHA
// A host may recognise it and answer it some other way (bound parameters, a
// block read ahead), but only a text that is exactly such a statement: any
// other, even one that differs by a blank or the case of a word, runs as
// sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace deduction {

// The ledger statement of one loan, its codes given as the literals to place
// (FNSQLFMT's, or parameter markers such as "$1" for a host that binds them).
std::string ledger_statement(std::string_view empleado_literal,
                             std::string_view n_prestamo_literal);

// The two codes of a ledger statement, unquoted.
struct LedgerCodes {
  std::string empleado, n_prestamo;
  friend bool operator==(const LedgerCodes&, const LedgerCodes&) = default;
};

// The codes of `statement` when it is exactly ledger_statement() of two
// literals as host::sql_literal writes them; nullopt for any other text.
std::optional<LedgerCodes> ledger_statement_codes(std::string_view statement);

}  // namespace deduction
