// SPDX-License-Identifier: Apache-2.0
// A record field to and from the database, one overload per kind of field
// (host/record_fields.h): what a read, a store, the loan table's columns and
// the generated payrolls do with each field, in one place.
//
// Thread-safety: pure functions over the caller's rows and fields.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "host/record_fields.h"
#include "host/records.h"
#include "sqlhost/database.h"
#include "sqlhost/schema.h"

namespace sqlhost {

host::DaySerial read_date(const Rows& rows, int column);
Value date_value(host::DaySerial serial);

namespace fields {

template <class Field>
struct Traits;  // kind: the column's kind; chars: a text's capacity in bytes

template <std::size_t N>
struct Traits<host::FixedText<N>> {
  static constexpr Kind kind = Kind::kText;
  static constexpr std::size_t chars = N;
};
template <>
struct Traits<host::OneChar> {
  static constexpr Kind kind = Kind::kText;
  static constexpr std::size_t chars = 1;
};
template <>
struct Traits<host::Real> {
  static constexpr Kind kind = Kind::kReal;
  static constexpr std::size_t chars = 0;
};
template <>
struct Traits<host::Long> {
  static constexpr Kind kind = Kind::kInteger;
  static constexpr std::size_t chars = 0;
};
template <class Serial>
struct Traits<host::DateField<Serial>> {
  static constexpr Kind kind = Kind::kDate;
  static constexpr std::size_t chars = 0;
};

template <class Field>
using TraitsOf = Traits<std::remove_cvref_t<Field>>;

}  // namespace fields

// A field as a statement parameter: a text as held, a one-character code
// trimmed (a blank code is stored as the empty text), a date NULL when it
// holds none.
template <std::size_t N>
Value to_value(const host::FixedText<N>& field) {
  return std::string{field.view()};
}
inline Value to_value(const host::OneChar& field) {
  return std::string{host::trim_right(field.view())};
}
inline Value to_value(host::Real field) { return field; }
inline Value to_value(host::Long field) { return std::int64_t{field}; }
template <class Serial>
Value to_value(host::DateField<Serial> field) {
  return date_value(field.serial);
}

// The row as a message names it: what it is and, when the result has its
// key, which one ("loan n_prestamo = P1").
inline std::string row_name(const Rows& rows, std::string_view what, std::string_view key) {
  const int at = rows.find_column(key);
  if (at < 0) return std::string{what};
  return fmt::format("{} {} = {}", what, key, rows.text(at));
}

// A column into a field of its record; `what` and `key` name the row in a
// message. A text must fit its field whole: a value cut to the field would
// be taken for the row's own, and stored back cut. A one-character field
// holds one byte: a character of more is never taken in part. A LONG must be
// within its range.
template <class Field>
requires(fields::TraitsOf<Field>::kind ==
         Kind::kText) void read_field(const Rows& rows, int column, Field& field,
                                      std::string_view what, std::string_view key) {
  constexpr std::size_t kCapacity = fields::TraitsOf<Field>::chars;
  const auto text = rows.text_view(column);
  if (text.size() > kCapacity)
    throw DbError(fmt::format("{}: column {} holds {} bytes, more than the {} its field holds",
                              row_name(rows, what, key), rows.column_name(column), text.size(),
                              kCapacity));
  field = text;
}
inline void read_field(const Rows& rows, int column, host::Real& field, std::string_view,
                       std::string_view) {
  field = rows.real(column);
}
inline void read_field(const Rows& rows, int column, host::Long& field, std::string_view,
                       std::string_view) {
  const auto value = rows.integer(column);
  if (value < std::numeric_limits<host::Long>::min() ||
      value > std::numeric_limits<host::Long>::max())
    throw DbError(
        fmt::format("column {}: {} does not fit a LONG", rows.column_name(column), value));
  field = static_cast<host::Long>(value);
}
inline void read_field(const Rows& rows, int column, host::DateField<host::DaySerial> field,
                       std::string_view, std::string_view) {
  field.serial = read_date(rows, column);
}

}  // namespace sqlhost
