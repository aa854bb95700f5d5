// SPDX-License-Identifier: Apache-2.0
#include "rows/bulk_rows.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <bit>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

#include "host/day_serial.h"
#include "rows/multi_row.h"

namespace sqlhost {

namespace {

// Throws DbError when `value` cannot travel as a value of `column`: the
// same rule on both engines, whatever either would make of it.
void check_value(std::string_view table, const Column& column, const Value& value) {
  if (std::holds_alternative<std::monostate>(value)) return;  // NULL
  const auto refuse = [&](std::string_view why) {
    return DbError(fmt::format("{}.{}: {}", table, column.name, why));
  };
  switch (column.kind) {
    case Kind::kText: {
      const auto* text = std::get_if<std::string>(&value);
      if (text == nullptr) throw refuse("a text column takes a text");
      if (text->find('\0') != std::string::npos)
        throw refuse("a text value cannot hold a NUL character");
      return;
    }
    case Kind::kInteger: {
      const auto* number = std::get_if<std::int64_t>(&value);
      if (number == nullptr) throw refuse("an integer column takes an integer");
      if (*number < std::numeric_limits<std::int32_t>::min() ||
          *number > std::numeric_limits<std::int32_t>::max())
        throw refuse(fmt::format("{} does not fit in 32 bits", *number));
      return;
    }
    case Kind::kReal:
      if (std::holds_alternative<std::string>(value))
        throw refuse("a number column takes a number");
      return;
    case Kind::kDate: {
      const auto* text = std::get_if<std::string>(&value);
      if (text == nullptr || !host::parse_iso_date(*text))
        throw refuse("a date column takes a date as YYYY-MM-DD");
      return;
    }
  }
}

std::vector<std::string_view> names_of(const std::vector<Column>& columns) {
  std::vector<std::string_view> names;
  for (const auto& c : columns) names.push_back(c.name);
  return names;
}

// SQLite: the rows go out in INSERTs of kMostRows rows, the last ones in
// halves of that, so that a few statement texts serve every flush and each
// stays prepared on the connection. An embedded engine has no round trip to
// save: what a statement of many rows saves is its preparing and stepping.
class InsertRows final : public BulkRows {
 public:
  InsertRows(Connection& db, std::string_view table, std::vector<Column> columns)
      : db_{db}, table_{table}, columns_{std::move(columns)} {}

  void add(std::span<const Value> row) override {
    check_row(table_, columns_, row);
    values_.insert(values_.end(), row.begin(), row.end());
  }
  void add_checked(std::span<Value> values) override {
    values_.insert(values_.end(), std::make_move_iterator(values.begin()),
                   std::make_move_iterator(values.end()));
  }
  std::size_t rows() const override { return values_.size() / columns_.size(); }

  Send take() override {
    // The next rows go into a buffer of the size the last ones needed.
    std::vector<Value> taken;
    taken.reserve(values_.capacity());
    taken.swap(values_);
    const auto bytes = taken.size() * sizeof(Value);
    // The work holds what it uses: it may outlive this.
    return {.run = [&db = db_, texts = texts_, width = columns_.size(),
                    rows = std::move(taken)] { send(db, *texts, width, rows); },
            .bytes = bytes};
  }
  bool worth_sending() const override { return !values_.empty(); }

 private:
  static constexpr std::size_t kMostRows = 64;

  // The statements of kMostRows rows and of its halves, made once: the
  // texts the connection keeps prepared.
  struct Texts {
    std::vector<std::string> by_halving;
  };

  static std::shared_ptr<const Texts> texts_of(std::string_view table,
                                               const std::vector<std::string_view>& names) {
    auto texts = std::make_shared<Texts>();
    for (std::size_t n = kMostRows; n > 0; n /= 2)
      texts->by_halving.push_back(insert_rows_sql(table, names, n));
    return texts;
  }

  static void send(Connection& db, const Texts& texts, std::size_t width,
                   std::span<const Value> values) {
    for (std::size_t n = kMostRows, at = 0; n > 0; n /= 2, ++at) {
      while (values.size() >= n * width) {
        db.execute(texts.by_halving[at], values.first(n * width));
        values = values.subspan(n * width);
      }
    }
  }

  Connection& db_;
  const std::string table_;
  const std::vector<Column> columns_;
  std::vector<Value> values_;
  const std::shared_ptr<const Texts> texts_{texts_of(table_, names_of(columns_))};
};

// PostgreSQL: the rows of a flush are one COPY in the binary format, encoded
// as they are added: no text of a number is made or parsed, and the server
// checks no per-row statement. Each value goes as the column's own type
// (varchar, integer, double precision, date), as the binary format requires.
class CopyRows final : public BulkRows {
 public:
  CopyRows(Connection& db, std::string_view table, std::vector<Column> columns)
      : db_{db},
        table_{table},
        columns_{std::move(columns)},
        copy_{fmt::format("COPY {} ({}) FROM STDIN (FORMAT binary)", table,
                          fmt::join(names_of(columns_), ", "))} {}

  void add(std::span<const Value> row) override {
    check_row(table_, columns_, row);
    put_row(row);
  }
  void add_checked(std::span<Value> values) override {
    for (const auto width = columns_.size(); !values.empty(); values = values.subspan(width))
      put_row(values.first(width));
  }
  std::size_t rows() const override { return rows_; }

  Send take() override {
    if (rows_ == 0) return {.run = [] {}, .bytes = 0};
    auto data = std::exchange(data_, {});
    data_.reserve(data.capacity());
    rows_ = 0;
    put_to(data, std::int16_t{-1});  // the end of the rows
    data_ += kHeader;                // the start of the next ones
    const auto bytes = data.size();
    // The work holds what it uses: it may outlive this.
    return {.run = [&db = db_, copy = copy_, rows = std::move(data)] { db.copy_from(copy, rows); },
            .bytes = bytes};
  }
  // A COPY's start (its statement, the table opened, its first page) is
  // paid once for a MiB of rows rather than for each block's.
  bool worth_sending() const override { return data_.size() >= kWorthSendingBytes; }

 private:
  static constexpr std::size_t kWorthSendingBytes = std::size_t{1} << 20;
  // The signature, no flags, no header extension.
  static constexpr std::string_view kHeader{"PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0", 19};
  // Days from 0001-01-01 to 2000-01-01, the epoch of a binary date.
  static constexpr std::int32_t kEpochSerial = host::to_serial(std::chrono::year{2000} / 1 / 1);

  template <class Number>
  static void put_to(std::string& out, Number value) {
    using Bits = std::make_unsigned_t<Number>;
    auto bits = static_cast<Bits>(value);
    char bytes[sizeof(Bits)];
    for (std::size_t i = sizeof(Bits); i-- > 0; bits = static_cast<Bits>(bits >> 8))
      bytes[i] = static_cast<char>(bits & 0xff);  // network order: the highest byte first
    out.append(bytes, sizeof bytes);
  }
  void put_row(std::span<const Value> row) {
    put(static_cast<std::int16_t>(columns_.size()));
    for (std::size_t c = 0; c < row.size(); ++c) put_value(columns_[c], row[c]);
    ++rows_;
  }
  template <class Number>
  void put(Number value) {
    put_to(data_, value);
  }

  // A value check_value() took, as the column's binary type.
  void put_value(const Column& column, const Value& value) {
    if (std::holds_alternative<std::monostate>(value)) {
      put(std::int32_t{-1});  // NULL
      return;
    }
    switch (column.kind) {
      case Kind::kText: {
        const auto& text = std::get<std::string>(value);
        put(static_cast<std::int32_t>(text.size()));
        data_ += text;
        return;
      }
      case Kind::kInteger:
        put(std::int32_t{4});
        put(static_cast<std::int32_t>(std::get<std::int64_t>(value)));
        return;
      case Kind::kReal: {
        const auto* d = std::get_if<double>(&value);
        const double real = d ? *d : static_cast<double>(std::get<std::int64_t>(value));
        put(std::int32_t{8});
        put(std::bit_cast<std::uint64_t>(real));
        return;
      }
      case Kind::kDate:
        put(std::int32_t{4});
        put(static_cast<std::int32_t>(*host::parse_iso_date(std::get<std::string>(value)) -
                                      kEpochSerial));
        return;
    }
  }

  Connection& db_;
  const std::string table_;
  const std::vector<Column> columns_;
  const std::string copy_;
  std::string data_{kHeader};  // the rows kept, encoded after the signature
  std::size_t rows_ = 0;
};

}  // namespace

void check_row(std::string_view table, const std::vector<Column>& columns,
               std::span<const Value> row) {
  if (row.size() != columns.size())
    throw DbError(
        fmt::format("a row of {} takes {} values, {} given", table, columns.size(), row.size()));
  for (std::size_t c = 0; c < row.size(); ++c) check_value(table, columns[c], row[c]);
}

std::unique_ptr<BulkRows> bulk_rows(Connection& db, std::string_view table,
                                    std::vector<Column> columns) {
  if (columns.empty()) throw DbError(fmt::format("rows of {} need at least one column", table));
  if (db.engine() == Engine::kPostgres)
    return std::make_unique<CopyRows>(db, table, std::move(columns));
  return std::make_unique<InsertRows>(db, table, std::move(columns));
}

}  // namespace sqlhost
