// SPDX-License-Identifier: Apache-2.0
#include "run_digest.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <numeric>
#include <type_traits>
#include <variant>

#include "host/text.h"
#include "sqlhost/schema.h"

namespace sqlhost {

namespace {

constexpr std::uint64_t kFnvPrime = 0x100000001b3;
constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325;

// kFnvPrime to the powers 0 to 8.
constexpr auto kFnvPowers = [] {
  std::array<std::uint64_t, 9> powers{1};
  for (std::size_t k = 1; k < powers.size(); ++k) powers[k] = powers[k - 1] * kFnvPrime;
  return powers;
}();

void fnv1a(std::uint64_t& hash, std::string_view bytes) {
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= kFnvPrime;
  }
}

// FNV-1a of the eight bytes of `value`, low byte first. A zero byte only
// multiplies by the prime, so the zero bytes above the highest nonzero one
// (all but one for a tag, a length or a small number) come to one product.
void fnv1a_word(std::uint64_t& hash, std::uint64_t value) {
  const auto bytes = static_cast<std::size_t>(std::bit_width(value) + 7) / 8;
  for (std::size_t i = 0; i < bytes; ++i) {
    hash ^= (value >> (8 * i)) & 0xFF;
    hash *= kFnvPrime;
  }
  hash *= kFnvPowers[8 - bytes];
}

class Fnv1a {
 public:
  void bytes(std::string_view text) { fnv1a(hash_, text); }
  void number(std::uint64_t value) { fnv1a_word(hash_, value); }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = kFnvOffset;
};

// Hashes one row's values: each tagged, a text with its length, so that no
// two different rows hash the same bytes.
class RowHash {
 public:
  void null() { hash_.number(0); }
  void text(std::string_view text) {
    hash_.number(1);
    hash_.number(text.size());
    hash_.bytes(text);
  }
  void number(std::uint64_t bits) {
    hash_.number(2);
    hash_.number(bits);
  }
  std::uint64_t value() const { return hash_.value(); }

 private:
  Fnv1a hash_;
};

// The digest of the rows `sql` gives, those that `keep` keeps (by their
// first column); `kinds` are its columns' kinds.
std::string digest_of(Connection& db, std::string_view sql, std::span<const Value> params,
                      std::initializer_list<Kind> kinds,
                      const std::function<bool(std::string_view)>& keep = {}) {
  SetDigest digest;
  std::vector<int> columns(kinds.size());
  std::iota(columns.begin(), columns.end(), 0);
  auto rows = db.query(sql, params);
  while (rows->next()) {
    if (keep && !keep(rows->text_view(0))) continue;
    digest.add(row_hash(*rows, columns, kinds));
  }
  return digest.hex();
}

constexpr DigestColumn kLedgerColumns[] = {{"empleado", Kind::kText},  {"n_prestamo", Kind::kText},
                                           {"fecha", Kind::kDate},     {"codigo", Kind::kText},
                                           {"valor", Kind::kReal},     {"valor_menos", Kind::kReal},
                                           {"referencia", Kind::kText}};
constexpr auto kLedgerKinds = [] {
  std::array<Kind, std::size(kLedgerColumns)> kinds{};
  for (std::size_t c = 0; c < kinds.size(); ++c) kinds[c] = kLedgerColumns[c].kind;
  return kinds;
}();

// The ledger of the payroll's loans. Its columns as the schema makes them,
// read as typed values; a ledger whose columns are not those (the
// procedure's own statement reads Select * from LIB, whatever they are)
// has every column read as text instead. A ledger the host cannot read
// either way is one the run read none of (it went on without the ledger,
// or stopped): its digest says so, and changes to it cannot be told.
std::string ledger_digest(Connection& db, std::span<const Value> type) {
  constexpr std::string_view kJoin =
      "FROM lib JOIN msp ON msp.n_prestamo = lib.n_prestamo AND msp.empleado = lib.empleado "
      "WHERE msp.tipo_nomina = $1";
  try {
    return db.guarded("ledger_digest", [&] {
      std::vector<std::string> selected;
      for (const auto& c : kLedgerColumns) selected.push_back(fmt::format("lib.{}", c.name));
      SetDigest digest;
      std::vector<int> columns(std::size(kLedgerColumns));
      std::iota(columns.begin(), columns.end(), 0);
      auto rows = db.scan(fmt::format("SELECT {} {}", fmt::join(selected, ", "), kJoin), type);
      while (rows->next()) digest.add(row_hash(*rows, columns, kLedgerKinds));
      return digest.hex();
    });
  } catch (const DbError&) {
  }
  try {
    return db.guarded("ledger_digest", [&] {
      SetDigest digest;
      auto rows = db.scan(fmt::format("SELECT lib.* {}", kJoin), type);
      while (rows->next()) {
        RowHash row;
        for (int c = 0; c < rows->column_count(); ++c) {
          if (rows->is_null(c))
            row.null();
          else
            row.text(rows->text_view(c));
        }
        digest.add(row.value());
      }
      return digest.hex();
    });
  } catch (const DbError&) {
    return "unreadable";
  }
}

constexpr DigestColumn kEntryColumns[] = {{"n_prestamo", Kind::kText},
                                          {"orden", Kind::kInteger},
                                          {"empleado", Kind::kText},
                                          {"concepto", Kind::kText},
                                          {"valor", Kind::kReal}};

constexpr std::string_view kPostedColumns[] = {"f_ult_dscto", "f_ult_int", "per_i", "cuota"};

constexpr std::string_view kColumns[] = {"huella_lib", "huella_parametro", "huella_variable",
                                         "huella_cmp", "huella_tnm",       "huella_cpr"};

constexpr auto T = Kind::kText;
constexpr auto R = Kind::kReal;
constexpr auto D = Kind::kDate;

}  // namespace

std::span<const std::string_view> run_digest_columns() { return kColumns; }

std::span<const DigestColumn> ledger_digest_columns() { return kLedgerColumns; }

std::span<const DigestColumn> entry_digest_columns() { return kEntryColumns; }

std::uint64_t entry_hash(std::span<const Value> row) {
  RowDigest digest;
  for (const auto& value : row.subspan(1, std::size(kEntryColumns))) digest.add(value);
  return digest.bits();
}

std::uint64_t entry_hash(const Rows& rows) {
  RowDigest digest;
  for (std::size_t c = 0; c < std::size(kEntryColumns); ++c)
    digest.add(rows, static_cast<int>(c), kEntryColumns[c].kind);
  return digest.bits();
}

void SetDigest::add(std::uint64_t row_hash) {
  sum_ += row_hash;
  ++count_;
}

void SetDigest::add(const SetDigest& other) {
  sum_ += other.sum_;
  count_ += other.count_;
}

std::string SetDigest::hex() const {
  Fnv1a hash;
  hash.number(sum_);
  hash.number(count_);
  return digest_hex(hash.value());
}

std::uint64_t row_hash(const Rows& rows, std::span<const int> columns,
                       std::span<const Kind> kinds) {
  RowHash row;
  for (std::size_t at = 0; at < columns.size(); ++at) {
    const int c = columns[at];
    if (rows.is_null(c)) {
      row.null();
      continue;
    }
    switch (kinds[at]) {
      case Kind::kText:
      case Kind::kDate:
        // A date reads as the same ISO text on both engines.
        row.text(rows.text_view(c));
        break;
      case Kind::kInteger:
        row.number(static_cast<std::uint64_t>(rows.integer(c)));
        break;
      case Kind::kReal:
        row.number(std::bit_cast<std::uint64_t>(rows.real(c)));
        break;
    }
  }
  return row.value();
}

void RowDigest::text(std::string_view text) {
  number(1, text.size());
  fnv1a(hash_, text);
}

void RowDigest::number(std::uint64_t tag, std::uint64_t bits) {
  fnv1a_word(hash_, tag);
  fnv1a_word(hash_, bits);
}

void RowDigest::add_real(double value) {
  number(2, std::bit_cast<std::uint64_t>(value == 0 ? 0.0 : value));
}

void RowDigest::add(const Value& value) {
  std::visit(
      [this](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>)
          add_null();
        else if constexpr (std::is_same_v<V, std::string>)
          add_text(v);
        else if constexpr (std::is_same_v<V, double>)
          add_real(v);
        else
          add_integer(v);
      },
      value);
}

void RowDigest::add(const Rows& rows, int column, Kind kind) {
  if (rows.is_null(column)) return add_null();
  switch (kind) {
    case Kind::kText:
    case Kind::kDate:
      return add_text(rows.text_view(column));
    case Kind::kReal:
      return add_real(rows.real(column));
    case Kind::kInteger:
      return add_integer(rows.integer(column));
  }
}

std::string RowDigest::hex() const { return digest_hex(hash_); }

std::string digest_hex(std::uint64_t bits) {
  // A digest for every loan a run posts: written out by hand, not formatted.
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string hex(16, '0');
  for (auto at = hex.rbegin(); at != hex.rend(); ++at, bits >>= 4) *at = kDigits[bits & 0xF];
  return hex;
}

std::optional<std::uint64_t> digest_bits(std::string_view hex) {
  if (hex.size() != 16) return std::nullopt;
  std::uint64_t bits = 0;
  for (const char c : hex) {
    const auto digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    bits = bits << 4 | static_cast<std::uint64_t>(digit);
  }
  return bits;
}

bool is_posted(std::string_view field) {
  return std::ranges::any_of(kPostedColumns, [field](std::string_view posted) {
    return host::equal_ignoring_ascii_case(field, posted);
  });
}

std::vector<std::string_view> digested_loan_columns() {
  std::vector<std::string_view> columns;
  for (const auto& column : find_table("msp")->columns) {
    if (!is_posted(column.name)) columns.push_back(column.name);
  }
  return columns;
}

std::vector<RunDigest> run_digests(Connection& db, std::string_view period,
                                   std::string_view payroll_type, const RunReads& read) {
  const std::array<Value, 1> type{std::string{payroll_type}};
  const std::array<Value, 1> code{std::string{period}};
  std::vector<RunDigest> digests;
  digests.push_back({"huella_lib", "the ledger of the payroll's loans",
                     read.ledger ? read.ledger->hex() : ledger_digest(db, type)});
  digests.push_back(
      {"huella_parametro", "the run parameters of the payroll type",
       digest_of(db, "SELECT nombre, valor FROM parametro WHERE tipo_nomina = $1", type, {T, T})});
  digests.push_back(
      {"huella_variable", "the concept variables",
       digest_of(db, "SELECT concepto, variable, valor FROM variable_concepto", {}, {T, T, T})});
  // The classes the run read come with its loans; anyone else finds them
  // among the payroll's loans, a pass over them.
  constexpr std::string_view kClasses =
      "SELECT clase, nombre, cpto_k, cpto_i, vlr_i_exc, cpto_adic, vlr_min_adic FROM cmp";
  digests.push_back(
      {"huella_cmp", "the classes of the payroll's loans",
       read.classes
           ? digest_of(db, kClasses, {}, {T, T, T, T, R, T, R},
                       [&](std::string_view clase) { return read.classes->contains(clase); })
           : digest_of(
                 db,
                 fmt::format("{} WHERE clase IN (SELECT clase FROM msp WHERE tipo_nomina = $1)",
                             kClasses),
                 type, {T, T, T, T, R, T, R})});
  digests.push_back({"huella_tnm", "the payroll type",
                     digest_of(db,
                               "SELECT tipo_nomina, nombre, div_adic, mult_adic, dias_p FROM tnm "
                               "WHERE tipo_nomina = $1",
                               type, {T, T, R, R, R})});
  digests.push_back(
      {"huella_cpr", "the period's payroll type or dates",
       digest_of(db, "SELECT periodo, tipo_nomina, f_ini, f_fin FROM cpr WHERE periodo = $1", code,
                 {T, T, D, D})});
  return digests;
}

}  // namespace sqlhost
