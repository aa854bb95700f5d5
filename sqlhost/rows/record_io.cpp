#include "rows/record_io.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <type_traits>

namespace sqlhost {

namespace {

host::Long read_long(const Rows& rows, int column) {
  const auto value = rows.integer(column);
  if (value < std::numeric_limits<host::Long>::min() ||
      value > std::numeric_limits<host::Long>::max())
    throw DbError(
        fmt::format("column {}: {} does not fit a LONG", rows.column_name(column), value));
  return static_cast<host::Long>(value);
}

std::string text_of(const host::OneChar& c) { return std::string{host::trim_right(c.view())}; }

// The row as a message names it: what it is and, when the result has its
// key, which one ("loan n_prestamo = P1").
std::string row_name(const Rows& rows, std::string_view what, std::string_view key) {
  const int at = rows.find_column(key);
  if (at < 0) return std::string{what};
  return fmt::format("{} {} = {}", what, key, rows.text(at));
}

// A text column into a field of its record. The field must hold it whole:
// a value cut to the field would be taken for the row's own, and stored
// back cut. A one-character field holds one byte: a character of more is
// never taken in part.
template <class Field>
void read_text(const Rows& rows, int column, Field& field, std::string_view what,
               std::string_view key) {
  constexpr std::size_t kCapacity = [] {
    if constexpr (std::is_same_v<Field, host::OneChar>)
      return std::size_t{1};
    else
      return Field::capacity;
  }();
  const auto text = rows.text_view(column);
  if (text.size() > kCapacity)
    throw DbError(fmt::format("{}: column {} holds {} bytes, more than the {} its field holds",
                              row_name(rows, what, key), rows.column_name(column), text.size(),
                              kCapacity));
  field = text;
}

}  // namespace

namespace {

std::string lower(std::string_view text) {
  std::string result{text};
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

}  // namespace

ColumnIndex::ColumnIndex(const Rows& rows) {
  for (int c = 0; c < rows.column_count(); ++c) names_.push_back(lower(rows.column_name(c)));
}

int ColumnIndex::operator[](std::string_view name) const {
  // Names are lower case in this code, which makes the plain comparison hit.
  const auto same = [name](std::string_view column) {
    return column == name || std::ranges::equal(column, name, [](char c, char n) {
             return c == std::tolower(static_cast<unsigned char>(n));
           });
  };
  const auto count = names_.size();
  for (std::size_t k = 0, column = next_ < count ? next_ : 0; k < count;
       ++k, column = column + 1 == count ? 0 : column + 1) {
    if (same(names_[column])) {
      next_ = column + 1;
      return static_cast<int>(column);
    }
  }
  throw DbError(fmt::format("the result has no column {}", name));
}

host::DaySerial read_date(const Rows& rows, int column) {
  if (rows.is_null(column)) return 0;
  const auto text = rows.text_view(column);
  const auto serial = host::parse_iso_date(text);
  if (!serial)
    throw DbError(fmt::format("column {}: {:?} is not a date", rows.column_name(column), text));
  return *serial;
}

host::MspRecord read_msp(const Rows& rows, const ColumnIndex& at) {
  host::MspRecord r;
  const auto text = [&](std::string_view column, auto& field) {
    read_text(rows, at[column], field, "loan", "n_prestamo");
  };
  text("empleado", r.Empleado);
  text("n_prestamo", r.N_Prestamo);
  r.F_Prestamo = read_date(rows, at["f_prestamo"]);
  r.Valor = rows.real(at["valor"]);
  r.Plazo = read_long(rows, at["plazo"]);
  r.Amortizacion = read_long(rows, at["amortizacion"]);
  text("pag_interes", r.Pag_Interes);
  r.I = rows.real(at["i"]);
  r.Per_I = read_long(rows, at["per_i"]);
  r.Per_Gr_K = read_long(rows, at["per_gr_k"]);
  r.F_Ult_Dscto = read_date(rows, at["f_ult_dscto"]);
  r.F_Ult_Int = read_date(rows, at["f_ult_int"]);
  r.Cuota = rows.real(at["cuota"]);
  r.Tasa_Adic = rows.real(at["tasa_adic"]);
  text("calendar", r.Calendar);
  r.I_R = rows.real(at["i_r"]);
  return r;
}

host::CmpRecord read_cmp(const Rows& rows, const ColumnIndex& at) {
  host::CmpRecord r;
  const auto text = [&](std::string_view column, auto& field) {
    read_text(rows, at[column], field, "loan class", "clase");
  };
  text("cpto_k", r.Cpto_K);
  text("cpto_i", r.Cpto_I);
  r.Vlr_I_Exc = rows.real(at["vlr_i_exc"]);
  text("cpto_adic", r.Cpto_Adic);
  r.Vlr_Min_Adic = rows.real(at["vlr_min_adic"]);
  return r;
}

host::CprRecord read_cpr(const Rows& rows, const ColumnIndex& at) {
  return {.F_Ini = read_date(rows, at["f_ini"]), .F_Fin = read_date(rows, at["f_fin"])};
}

host::TnmRecord read_tnm(const Rows& rows, const ColumnIndex& at) {
  return {.Div_Adic = rows.real(at["div_adic"]),
          .Mult_Adic = rows.real(at["mult_adic"]),
          .Dias_P = rows.real(at["dias_p"])};
}

host::LibRecord read_lib(const Rows& rows, const ColumnIndex& at) {
  host::LibRecord r;
  r.FECHA = read_date(rows, at["fecha"]);
  const auto text = [&](std::string_view column, auto& field) {
    read_text(rows, at[column], field, "ledger movement of loan", "n_prestamo");
  };
  text("codigo", r.CODIGO);
  r.VALOR = rows.real(at["valor"]);
  r.VALOR_MENOS = rows.real(at["valor_menos"]);
  text("referencia", r.REFERENCIA);
  return r;
}

Value date_value(host::DaySerial serial) {
  if (!host::holds_date(serial)) return std::monostate{};
  return host::format_iso_date(serial);
}

std::string_view msp_store_sql(EmployeeCode code) {
  if (code == EmployeeCode::kKept)
    return "UPDATE msp SET f_prestamo = $1, valor = $2, plazo = $3, amortizacion = $4, "
           "pag_interes = $5, i = $6, per_i = $7, per_gr_k = $8, f_ult_dscto = $9, "
           "f_ult_int = $10, cuota = $11, tasa_adic = $12, calendar = $13, i_r = $14 "
           "WHERE n_prestamo = $15";
  return "UPDATE msp SET empleado = $1, f_prestamo = $2, valor = $3, plazo = $4, "
         "amortizacion = $5, pag_interes = $6, i = $7, per_i = $8, per_gr_k = $9, "
         "f_ult_dscto = $10, f_ult_int = $11, cuota = $12, tasa_adic = $13, calendar = $14, "
         "i_r = $15 WHERE n_prestamo = $16";
}

std::string msp_store_batch_sql(std::size_t rows) {
  // The parameters' types, in the order of msp_store_values.
  constexpr std::array<std::string_view, 15> kTypes{
      "date", "float8", "integer", "integer", "varchar", "float8", "integer", "integer",
      "date", "date",   "float8",  "float8",  "varchar", "float8", "varchar"};
  std::string sql =
      "UPDATE msp SET f_prestamo = v.f_prestamo, valor = v.valor, plazo = v.plazo, "
      "amortizacion = v.amortizacion, pag_interes = v.pag_interes, i = v.i, per_i = v.per_i, "
      "per_gr_k = v.per_gr_k, f_ult_dscto = v.f_ult_dscto, f_ult_int = v.f_ult_int, "
      "cuota = v.cuota, tasa_adic = v.tasa_adic, calendar = v.calendar, i_r = v.i_r FROM (VALUES ";
  for (std::size_t r = 0; r < rows; ++r) {
    sql += r == 0 ? "(" : ", (";
    for (std::size_t c = 0; c < kTypes.size(); ++c)
      sql += fmt::format("{}${}::{}", c == 0 ? "" : ", ", r * kTypes.size() + c + 1, kTypes[c]);
    sql += ")";
  }
  sql +=
      ") AS v (f_prestamo, valor, plazo, amortizacion, pag_interes, i, per_i, per_gr_k, "
      "f_ult_dscto, f_ult_int, cuota, tasa_adic, calendar, i_r, n_prestamo) "
      "WHERE msp.n_prestamo = v.n_prestamo COLLATE \"C\"";
  return sql;
}

std::vector<Value> msp_store_values(const host::MspRecord& r, EmployeeCode code) {
  std::vector<Value> values{std::string{r.Empleado.view()},
                            date_value(r.F_Prestamo),
                            r.Valor,
                            std::int64_t{r.Plazo},
                            std::int64_t{r.Amortizacion},
                            text_of(r.Pag_Interes),  // a blank code is stored as the empty text
                            r.I,
                            std::int64_t{r.Per_I},
                            std::int64_t{r.Per_Gr_K},
                            date_value(r.F_Ult_Dscto),
                            date_value(r.F_Ult_Int),
                            r.Cuota,
                            r.Tasa_Adic,
                            std::string{r.Calendar.view()},
                            r.I_R,
                            std::string{r.N_Prestamo.view()}};
  if (code == EmployeeCode::kKept) values.erase(values.begin());
  return values;
}

}  // namespace sqlhost
