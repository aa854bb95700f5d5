// SPDX-License-Identifier: Apache-2.0
#include "run/run_shape.h"

#include <fmt/format.h>

#include "period/period.h"

namespace sqlhost {

namespace {

// Loans with the class fields the procedure reads: what a run positions the
// loan and class buffers on.
constexpr std::string_view kLoansWithClass =
    "SELECT msp.*, cmp.cpto_k, cmp.cpto_i, cmp.vlr_i_exc, cmp.cpto_adic, cmp.vlr_min_adic "
    "FROM msp JOIN cmp ON cmp.clase = msp.clase ";

}  // namespace

std::string_view block_sql() {
  // A loan that has ended (paid off, settled, written off) is handed to no
  // procedure.
  static const std::string sql = fmt::format(
      "{}WHERE msp.tipo_nomina = $1 AND msp.n_prestamo > $2 AND {} ORDER BY msp.n_prestamo "
      "LIMIT $3",
      kLoansWithClass, loan_is_active_sql("msp"));
  return sql;
}

std::string_view loan_sql() {
  static const std::string sql = fmt::format("{}WHERE msp.n_prestamo = $1", kLoansWithClass);
  return sql;
}

// Excludes $1 and includes $2, so adjoining ranges share no rows.
std::string_view block_ledger_sql() {
  return "SELECT empleado, n_prestamo, fecha, codigo, valor, valor_menos, referencia FROM lib "
         "WHERE n_prestamo > $1 AND n_prestamo <= $2 "
         "ORDER BY n_prestamo, empleado, fecha, codigo, referencia, valor, valor_menos";
}

std::string_view block_balances_sql() {
  return "SELECT n_prestamo, concepto, saldo FROM saldo WHERE n_prestamo > $1 AND n_prestamo <= $2";
}

std::string entry_insert_sql(std::size_t rows) {
  std::string sql =
      "INSERT INTO liquidacion (periodo, n_prestamo, orden, empleado, concepto, valor) VALUES ";
  for (std::size_t r = 0; r < rows; ++r) {
    // Six parameters a row: r = 1 gives p = 6, so $7 to $12. With `rows` 0 the text would end at
    // VALUES, which is not valid SQL.
    const auto p = r * 6;
    sql += fmt::format("{}(${}, ${}, ${}, ${}, ${}, ${})", r == 0 ? "" : ", ", p + 1, p + 2, p + 3,
                       p + 4, p + 5, p + 6);
  }
  return sql;
}

}  // namespace sqlhost
