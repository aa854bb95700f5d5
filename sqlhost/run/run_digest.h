// Digests of what a liquidation reads besides its loans and their balances:
// the ledger of the payroll's loans, its run parameters, the concept
// variables, the classes of its loans, its payroll type and the period's
// dates. Taken when a period is liquidated and again when it is closed: a
// digest that differs means the entries were computed from rows that are no
// longer there, and the period must be liquidated again before it is posted.
//
// A digest is 64 bits, as hexadecimal text: the sum of a hash (FNV-1a) of
// each row, so that it does not depend on the order the rows come in, with
// their count. A row's values are read as typed values (a REAL by its
// bits); a ledger whose columns are not the schema's has every column read
// as text. It tells changes apart from none, not one change from another.
//
// Thread-safety: uses the caller's connection on the calling thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sqlhost/database.h"
#include "sqlhost/schema.h"

namespace sqlhost {

struct RunDigest {
  std::string_view column;  // its column of liquidacion_corrida
  std::string_view what;    // what it covers, for a message: "the ledger of the payroll's loans"
  std::string value;
};

// A digest of one row's values, taken the same from the values a run writes
// and from the row read back: a text or a date as its text, a number by its
// bits (0 for -0, which an engine may store as either), NULL as itself.
class RowDigest {
 public:
  void add(const Value& value);
  void add(const Rows& rows, int column, Kind kind);
  std::string hex() const;

 private:
  void text(std::string_view text);
  void number(std::uint64_t tag, std::uint64_t bits);

  std::uint64_t hash_ = 0xcbf29ce484222325;  // FNV-1a
};

// The columns of msp whose values a loan's digest (contabilizacion.huella)
// covers: every one but those a close writes, which are kept one by one.
std::vector<std::string_view> digested_loan_columns();
// Whether a loan field or column (either case) is one a close writes.
bool is_posted(std::string_view field);

// The digest columns of liquidacion_corrida, in order.
std::span<const std::string_view> run_digest_columns();

// The digests of `period` of `payroll_type`, in the order of
// run_digest_columns().
std::vector<RunDigest> run_digests(Connection& db, std::string_view period,
                                   std::string_view payroll_type);

}  // namespace sqlhost
