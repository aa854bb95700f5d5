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
  std::string hex() const { return fmt::format("{:016x}", hash_); }

 private:
  static constexpr std::uint64_t kPrime = 0x100000001b3;
  std::uint64_t hash_ = 0xcbf29ce484222325;
};

// The digest of the rows `sql` gives; `kinds` are its columns' kinds. Each
// value is tagged and a text carries its length, so that no two different
// row sets hash the same bytes.
std::string digest_of(Connection& db, std::string_view sql, std::span<const Value> params,
                      std::initializer_list<Kind> kinds) {
  Fnv1a hash;
  auto rows = db.query(sql, params);
  std::uint64_t count = 0;
  while (rows->next()) {
    ++count;
    int column = 0;
    for (const auto kind : kinds) {
      const int c = column++;
      if (rows->is_null(c)) {
        hash.number(0);
        continue;
      }
      hash.number(1);
      switch (kind) {
        case Kind::kText:
        case Kind::kDate: {
          // A date is the same text on both engines' reads: ISO.
          const auto text = rows->text_view(c);
          hash.number(text.size());
          hash.bytes(text);
          break;
        }
        case Kind::kInteger:
          hash.number(static_cast<std::uint64_t>(rows->integer(c)));
          break;
        case Kind::kReal:
          hash.number(std::bit_cast<std::uint64_t>(rows->real(c)));
          break;
      }
    }
  }
  hash.number(count);
  return hash.hex();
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
  // The movements in the order of the ledger's index, read from it alone.
  digests.push_back(
      {"huella_lib", "the ledger of the payroll's loans",
       digest_of(db,
                 "SELECT lib.n_prestamo, lib.empleado, lib.fecha, lib.codigo, lib.referencia, "
                 "lib.valor, lib.valor_menos FROM lib JOIN msp ON msp.n_prestamo = lib.n_prestamo "
                 "AND msp.empleado = lib.empleado WHERE msp.tipo_nomina = $1 "
                 "ORDER BY 1, 2, 3, 4, 5, 6, 7",
                 type, {T, T, D, T, T, R, R})});
  digests.push_back({"huella_parametro", "the run parameters of the payroll type",
                     digest_of(db,
                               "SELECT nombre, valor FROM parametro WHERE tipo_nomina = $1 "
                               "ORDER BY nombre",
                               type, {T, T})});
  digests.push_back(
      {"huella_variable", "the concept variables",
       digest_of(db, "SELECT concepto, variable, valor FROM variable_concepto ORDER BY 1, 2", {},
                 {T, T, T})});
  digests.push_back(
      {"huella_cmp", "the classes of the payroll's loans",
       digest_of(db,
                 "SELECT clase, nombre, cpto_k, cpto_i, vlr_i_exc, cpto_adic, vlr_min_adic "
                 "FROM cmp WHERE clase IN (SELECT clase FROM msp WHERE tipo_nomina = $1) "
                 "ORDER BY clase",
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
