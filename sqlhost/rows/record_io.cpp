// SPDX-License-Identifier: Apache-2.0
#include "rows/record_io.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <type_traits>

#include "engine/dialect.h"
#include "host/record_fields.h"
#include "host/text.h"
#include "rows/multi_row.h"
#include "schema/field_values.h"

namespace sqlhost {

namespace {

// How a message names a row of each record: what it is, and its key column.
struct RowNaming {
  std::string_view what, key;
};
// A record without a specialization below still compiles, but its messages would name neither the
// row nor its key.
template <class Record>
constexpr RowNaming kNaming{};
template <>
constexpr RowNaming kNaming<host::MspRecord>{"loan", "n_prestamo"};
template <>
constexpr RowNaming kNaming<host::CmpRecord>{"loan class", "clase"};
template <>
constexpr RowNaming kNaming<host::CprRecord>{"payroll period", "periodo"};
template <>
constexpr RowNaming kNaming<host::TnmRecord>{"payroll type", "tipo_nomina"};
template <>
constexpr RowNaming kNaming<host::LibRecord>{"ledger movement of loan", "n_prestamo"};

}  // namespace

// Visits an empty record only for its field names. The positions are kept in visiting order, which
// read() counts on; a field the result lacks throws DbError here, before a row is read.
template <class Record>
RecordColumns<Record>::RecordColumns(const ColumnIndex& at) {
  const Record fields{};
  host::visit_fields(fields, [&](std::string_view name, auto&&) { columns_.push_back(at[name]); });
}

template <class Record>
Record RecordColumns<Record>::read(const Rows& rows) const {
  constexpr auto naming = kNaming<Record>;
  Record record;
  // Steps once for each field visited, so `rows` must have the column layout of the result the
  // positions were found in.
  auto column = columns_.begin();
  host::visit_fields(record, [&](std::string_view, auto&& field) {
    read_field(rows, *column++, field, naming.what, naming.key);
  });
  return record;
}

// The members are defined in this file alone, so each record needs its instantiation here to match
// the extern declaration in the header.
template class RecordColumns<host::MspRecord>;
template class RecordColumns<host::CmpRecord>;
template class RecordColumns<host::CprRecord>;
template class RecordColumns<host::TnmRecord>;
template class RecordColumns<host::LibRecord>;

ColumnIndex::ColumnIndex(const Rows& rows) {
  for (int c = 0; c < rows.column_count(); ++c)
    names_.push_back(host::ascii_lower(rows.column_name(c)));
}

int ColumnIndex::operator[](std::string_view name) const {
  // Names are lower case in this code, which makes the plain comparison hit.
  const auto same = [name](std::string_view column) {
    // The second comparison serves names in mixed case, such as the record's own "N_Prestamo",
    // against the "n_prestamo" kept in names_.
    return column == name || host::equal_ignoring_ascii_case(column, name);
  };
  const auto count = names_.size();
  // `k` counts the columns tried while `column` goes round: with 5 columns and next_ at 3 the
  // order is 3, 4, 0, 1, 2. After a hit on the last column next_ equals the count, and the search
  // starts again at 0.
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
  // Serial 0 stands for no date, so a NULL is not an error here, while a text that does not parse
  // is.
  if (rows.is_null(column)) return 0;
  const auto text = rows.text_view(column);
  const auto serial = host::parse_iso_date(text);
  if (!serial)
    throw DbError(fmt::format("column {}: {:?} is not a date", rows.column_name(column), text));
  return *serial;
}

// Looks up every column again on each call; a loop over many rows should keep one RecordColumns
// instead.
host::MspRecord read_msp(const Rows& rows, const ColumnIndex& at) {
  return RecordColumns<host::MspRecord>{at}.read(rows);
}

host::CmpRecord read_cmp(const Rows& rows, const ColumnIndex& at) {
  return RecordColumns<host::CmpRecord>{at}.read(rows);
}

host::CprRecord read_cpr(const Rows& rows, const ColumnIndex& at) {
  return RecordColumns<host::CprRecord>{at}.read(rows);
}

host::TnmRecord read_tnm(const Rows& rows, const ColumnIndex& at) {
  return RecordColumns<host::TnmRecord>{at}.read(rows);
}

host::LibRecord read_lib(const Rows& rows, const ColumnIndex& at) {
  return RecordColumns<host::LibRecord>{at}.read(rows);
}

Value date_value(host::DaySerial serial) {
  if (!host::holds_date(serial)) return std::monostate{};
  return host::format_iso_date(serial);
}

namespace {

// A record only for its list of fields.
const host::MspRecord kLoanFields{};

// Whether a store writes the field: every field but the loan number, which
// finds the row, and the employee code when it is kept.
bool stored(std::string_view name, EmployeeCode code) {
  // Compares names as the record spells them, before ascii_lower(): a lower-case name would match
  // neither and pass as stored.
  return name != "N_Prestamo" && (code == EmployeeCode::kWritten || name != "Empleado");
}

// A skipped field takes no number, so the parameters have no gaps: three stored fields become $1
// to $3 and the loan number $4, the order in which msp_store_values() gives them.
std::string store_sql(EmployeeCode code) {
  std::string sets;
  std::size_t number = 0;
  host::visit_fields(kLoanFields, [&](std::string_view name, const auto&) {
    if (!stored(name, code)) return;
    sets += fmt::format("{}{} = ${}", number == 0 ? "" : ", ", host::ascii_lower(name), number + 1);
    ++number;
  });
  return fmt::format("UPDATE msp SET {} WHERE n_prestamo = ${}", sets, number + 1);
}

}  // namespace

std::string_view msp_store_sql(EmployeeCode code) {
  // Both texts are built once, on the first call, and stay in place, so the views returned remain
  // valid for later calls.
  static const std::string written = store_sql(EmployeeCode::kWritten);
  static const std::string kept = store_sql(EmployeeCode::kKept);
  return code == EmployeeCode::kKept ? kept : written;
}

std::string msp_store_batch_sql(std::size_t rows, std::string_view changed) {
  // The parameters in the order of msp_store_values: the stored fields the
  // store changed, then the loan number that finds the row.
  const auto& dialect = postgres_dialect();
  std::vector<std::string_view> names;
  std::vector<Kind> kinds;
  std::size_t at = 0;
  host::visit_fields(kLoanFields, [&](std::string_view name, const auto& field) {
    if (!stored(name, EmployeeCode::kKept)) return;
    // With `changed` "101" the first and third stored fields are written; fields past its end are
    // left out. At least one must be marked, since SET needs a column.
    const bool written = changed.empty() || (at < changed.size() && changed[at] == '1');
    // Counts unwritten fields too, which keeps `at` in step with the positions of
    // msp_store_columns().
    ++at;
    if (!written) return;
    names.push_back(name);
    kinds.push_back(fields::TraitsOf<decltype(field)>::kind);
  });
  names.push_back("N_Prestamo");
  kinds.push_back(Kind::kText);
  std::vector<std::string> columns;
  for (const auto name : names) columns.push_back(host::ascii_lower(name));
  std::string sets;
  // Stops before the last column, the loan number, which only finds the row.
  for (std::size_t c = 0; c + 1 < columns.size(); ++c)
    sets += fmt::format("{0}{1} = v.{1}", c == 0 ? "" : ", ", columns[c]);
  // `number` runs on over all the rows while `c` starts again in each, so kinds[c] is the column's
  // kind. PostgreSQL would take untyped parameters of such a VALUES list as text, which does not
  // assign to a number or a date.
  const auto values = parameter_rows(rows, columns.size(), [&](std::size_t number, std::size_t c) {
    return dialect.typed_parameter(number, kinds[c]);
  });
  // If two rows of `v` named one loan, PostgreSQL would apply just one of them, with no say in
  // which; hence the rule of different loans.
  return fmt::format(
      "UPDATE msp SET {} FROM (VALUES {}) AS v ({}) WHERE msp.n_prestamo = v.n_prestamo{}", sets,
      values, fmt::join(columns, ", "), dialect.byte_collation());
}

// Shares stored() and the visiting order with msp_store_values(); the marks of `changed` are
// matched by that order, so the three must change together.
std::vector<std::string> msp_store_columns(EmployeeCode code) {
  std::vector<std::string> columns;
  host::visit_fields(kLoanFields, [&](std::string_view name, const auto&) {
    if (stored(name, code)) columns.push_back(host::ascii_lower(name));
  });
  return columns;
}

std::vector<Value> msp_store_values(const host::MspRecord& r, EmployeeCode code) {
  std::vector<Value> values;
  host::visit_fields(r, [&](std::string_view name, const auto& field) {
    if (stored(name, code)) values.push_back(to_value(field));
  });
  // Last, because both store statements take the loan number after the written fields.
  values.push_back(to_value(r.N_Prestamo));
  return values;
}

}  // namespace sqlhost
