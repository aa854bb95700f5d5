#include "run_digest.h"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cstdint>
#include <initializer_list>

#include "sqlhost/schema.h"

namespace sqlhost {

namespace {

class Fnv1a {
 public:
  void bytes(std::string_view text) {
    for (const char c : text) {
      hash_ ^= static_cast<unsigned char>(c);
      hash_ *= kPrime;
    }
  }
  void number(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
      hash_ ^= (value >> (8 * i)) & 0xFF;
      hash_ *= kPrime;
    }
  }
  std::uint64_t value() const { return hash_; }

 private:
  static constexpr std::uint64_t kPrime = 0x100000001b3;
  std::uint64_t hash_ = 0xcbf29ce484222325;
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

// The digest of a set of rows: the sum of the rows' hashes and their count.
class SetDigest {
 public:
  void add(const RowHash& row) {
    sum_ += row.value();
    ++count_;
  }
  std::string hex() const {
    Fnv1a hash;
    hash.number(sum_);
    hash.number(count_);
    return fmt::format("{:016x}", hash.value());
  }

 private:
  std::uint64_t sum_ = 0, count_ = 0;
};

// The digest of the rows `sql` gives; `kinds` are its columns' kinds.
std::string digest_of(Connection& db, std::string_view sql, std::span<const Value> params,
                      std::initializer_list<Kind> kinds) {
  SetDigest digest;
  auto rows = db.query(sql, params);
  while (rows->next()) {
    RowHash row;
    int column = 0;
    for (const auto kind : kinds) {
      const int c = column++;
      if (rows->is_null(c)) {
        row.null();
        continue;
      }
      switch (kind) {
        case Kind::kText:
        case Kind::kDate:
          // A date reads as the same ISO text on both engines.
          row.text(rows->text_view(c));
          break;
        case Kind::kInteger:
          row.number(static_cast<std::uint64_t>(rows->integer(c)));
          break;
        case Kind::kReal:
          row.number(std::bit_cast<std::uint64_t>(rows->real(c)));
          break;
      }
    }
    digest.add(row);
  }
  return digest.hex();
}

// The ledger of the payroll's loans, every column as the procedure's own
// statement (Select * from LIB ...) reads it, whatever columns the table
// has. A ledger the host cannot read this way is one the run read none of
// (it went on without the ledger, or stopped): its digest says so, and
// changes to it cannot be told.
std::string ledger_digest(Connection& db, std::span<const Value> type) {
  try {
    return db.guarded("ledger_digest", [&] {
      SetDigest digest;
      auto rows = db.query(
          "SELECT lib.* FROM lib JOIN msp ON msp.n_prestamo = lib.n_prestamo "
          "AND msp.empleado = lib.empleado WHERE msp.tipo_nomina = $1",
          type);
      while (rows->next()) {
        RowHash row;
        for (int c = 0; c < rows->column_count(); ++c) {
          if (rows->is_null(c))
            row.null();
          else
            row.text(rows->text_view(c));
        }
        digest.add(row);
      }
      return digest.hex();
    });
  } catch (const DbError&) {
    return "unreadable";
  }
}

constexpr std::string_view kColumns[] = {"huella_lib", "huella_parametro", "huella_variable",
                                         "huella_cmp", "huella_tnm",       "huella_cpr"};

constexpr auto T = Kind::kText;
constexpr auto R = Kind::kReal;
constexpr auto D = Kind::kDate;

}  // namespace

std::span<const std::string_view> run_digest_columns() { return kColumns; }

std::vector<RunDigest> run_digests(Connection& db, std::string_view period,
                                   std::string_view payroll_type) {
  const std::array<Value, 1> type{std::string{payroll_type}};
  const std::array<Value, 1> code{std::string{period}};
  std::vector<RunDigest> digests;
  digests.push_back({"huella_lib", "the ledger of the payroll's loans", ledger_digest(db, type)});
  digests.push_back(
      {"huella_parametro", "the run parameters of the payroll type",
       digest_of(db, "SELECT nombre, valor FROM parametro WHERE tipo_nomina = $1", type, {T, T})});
  digests.push_back(
      {"huella_variable", "the concept variables",
       digest_of(db, "SELECT concepto, variable, valor FROM variable_concepto", {}, {T, T, T})});
  digests.push_back(
      {"huella_cmp", "the classes of the payroll's loans",
       digest_of(db,
                 "SELECT clase, nombre, cpto_k, cpto_i, vlr_i_exc, cpto_adic, vlr_min_adic "
                 "FROM cmp WHERE clase IN (SELECT clase FROM msp WHERE tipo_nomina = $1)",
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
