// SPDX-License-Identifier: Apache-2.0
#include "import/csv.h"

#include <fmt/format.h>

#include "sqlhost/import.h"

namespace sqlhost {

namespace {

// Parses delimited text by pulling bytes one at a time from the stream's buffer, with one byte of
// lookahead. The constructor checks the delimiter and consumes a byte-order mark; next() then
// skips blank lines and calls read_field() until its result says that no delimiter followed. The
// line counter moves as line breaks are consumed, inside quotes too, so records and errors can
// name their place.
constexpr int kEnd = std::char_traits<char>::eof();

}  // namespace

bool usable_csv_delimiter(char c) { return c != '"' && c != '\r' && c != '\n' && c != '\0'; }

CsvReader::CsvReader(std::istream& in, CsvLimits limits, char delimiter)
    : in_{*in.rdbuf()},
      limits_{limits},
      delimiter_{std::char_traits<char>::to_int_type(delimiter)} {
  if (!usable_csv_delimiter(delimiter))
    throw std::invalid_argument{
        fmt::format("{:?} cannot separate the fields of a CSV file", std::string(1, delimiter))};
  // A byte-order mark is not part of the first column's name.
  if (peek() != 0xEF) return;
  get();
  // Input that ends right after 0xEF is refused here too, since end of file equals neither byte.
  if (get() != 0xBB || get() != 0xBF)
    throw CsvError(1, 1, "the file starts with a broken UTF-8 byte-order mark");
}

int CsvReader::get() { return in_.sbumpc(); }
int CsvReader::peek() { return in_.sgetc(); }

std::optional<CsvRecord> CsvReader::next() {
  // Empty lines hold no record.
  for (;;) {
    if (peek() == '\n') {
      get();
      ++line_;
    } else if (peek() == '\r') {
      get();
      // Between records a CR alone counts as a line break; inside an unquoted field it is kept as
      // data unless an LF follows.
      if (peek() == '\n') get();
      ++line_;
    } else {
      break;
    }
  }
  if (peek() == kEnd) return std::nullopt;
  CsvRecord record{.line = line_, .fields = {}};
  // A delimiter promises another field even when nothing follows it, so ",x," gives three fields,
  // the last one empty.
  bool more = true;
  while (more) {
    // Checked before the next field is read, so a row with exactly the permitted number of fields
    // passes.
    if (record.fields.size() == limits_.fields)
      throw CsvError(line_, record.fields.size() + 1,
                     fmt::format("the row has more than {} fields", limits_.fields));
    std::string field;
    more = read_field(field, record.fields.size() + 1);
    record.fields.push_back(std::move(field));
  }
  return record;
}

bool CsvReader::read_field(std::string& field, std::size_t number) {
  // Returns at the field's end: true for a delimiter, false for the end of
  // the record (its line break is taken).
  const auto end_of_field = [&](int c) -> std::optional<bool> {
    if (c == delimiter_) return true;
    if (c == kEnd) return false;
    if (c == '\n') {
      ++line_;
      return false;
    }
    if (c == '\r' && peek() == '\n') {
      get();
      ++line_;
      return false;
    }
    return std::nullopt;
  };
  const auto take = [&](int c) {
    if (field.size() == limits_.field_bytes)
      throw CsvError(line_, number,
                     fmt::format("the field is longer than {} bytes", limits_.field_bytes));
    field.push_back(static_cast<char>(c));
  };

  if (peek() != '"') {
    for (;;) {
      const int c = get();
      if (const auto delimited = end_of_field(c)) return *delimited;
      if (c == '"') throw CsvError(line_, number, "a quote inside a field that is not quoted");
      take(c);
    }
  }
  // Kept because line_ moves on through a multi-line field, while an unclosed quote is reported
  // where it was opened.
  const auto opened = line_;
  get();  // the opening quote
  for (;;) {
    const int c = get();
    if (c == kEnd) throw CsvError(opened, number, "the quoted field is never closed");
    if (c == '"') {
      // A quote followed by another is one quote of data: "say ""hi""" yields say "hi". Any other
      // quote closes the field.
      if (peek() == '"') {
        take(get());
        continue;
      }
      const int after = get();
      if (const auto delimited = end_of_field(after)) return *delimited;
      throw CsvError(line_, number, "text after the closing quote of a field");
    }
    // A CRLF inside quotes is stored unchanged and counted once, at its LF.
    if (c == '\n') ++line_;
    take(c);
  }
}

}  // namespace sqlhost
