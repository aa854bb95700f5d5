// SPDX-License-Identifier: Apache-2.0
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
#include <functional>
#include <optional>
#include <set>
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
  // The same as add() of a value of that kind, without making the value.
  void add_null() { number(0, 0); }
  void add_text(std::string_view value) { text(value); }
  void add_real(double value);
  void add_integer(std::int64_t value) { number(3, static_cast<std::uint64_t>(value)); }
  std::string hex() const;
  std::uint64_t bits() const { return hash_; }

 private:
  void text(std::string_view text);
  void number(std::uint64_t tag, std::uint64_t bits);

  std::uint64_t hash_ = 0xcbf29ce484222325;  // FNV-1a
};

// A digest's 64 bits as the 16 lowercase hexadecimal digits it is stored as.
std::string digest_hex(std::uint64_t bits);
// The bits of a digest so stored; nullopt for a text that is not one.
std::optional<std::uint64_t> digest_bits(std::string_view hex);

// The digest of a set of rows, whatever their order: the sum of the rows'
// hashes (row_hash), with their count.
class SetDigest {
 public:
  void add(std::uint64_t row_hash);
  void add(const SetDigest& other);
  std::string hex() const;

 private:
  std::uint64_t sum_ = 0, count_ = 0;
};

// The hash of a row of a set: of its `columns`, read as their `kinds` (a
// text or a date as its text, a number by its bits), each tagged, a text
// with its length. Throws DbError for a value that does not read as its
// kind.
std::uint64_t row_hash(const Rows& rows, std::span<const int> columns, std::span<const Kind> kinds);

// The columns of the ledger its digest covers, in the order row_hash()
// takes them.
struct DigestColumn {
  std::string_view name;
  Kind kind;
};
std::span<const DigestColumn> ledger_digest_columns();

// A loan's entries' digest (contabilizacion.huella_asientos) is the sum of
// a hash of each of its entries, taken of the columns below (all but the
// period), so that the entries of a period, read in any order, add up to
// the sum of its loans' digests. The hash of an entry as a run writes it
// (its row of liquidacion's columns, the period first) and as it is read
// back (the columns below, in order, from column 0) is the same.
std::span<const DigestColumn> entry_digest_columns();
std::uint64_t entry_hash(std::span<const Value> row);
std::uint64_t entry_hash(const Rows& rows);

// What a run already read that it can take digests from instead of reading
// it again: the digest of the ledger of the payroll's loans, from the rows
// its blocks read, and the classes of those loans (by clase).
struct RunReads {
  std::optional<SetDigest> ledger;
  std::optional<std::set<std::string, std::less<>>> classes;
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
                                   std::string_view payroll_type, const RunReads& read = {});

}  // namespace sqlhost
