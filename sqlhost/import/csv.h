// SPDX-License-Identifier: Apache-2.0
// Comma-separated records (RFC 4180): fields separated by commas, records by
// CRLF or LF. A field in double quotes may hold commas, line breaks and
// quotes, a quote written twice. Another delimiter may take the comma's
// place (a semicolon, as spreadsheets write CSV where the decimal mark is a
// comma; a tab). A UTF-8 byte-order mark at the start is
// skipped, and so are empty lines.
//
// Thread-safety: a reader belongs to one thread, with its stream.
#pragma once

#include <cstddef>
#include <istream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sqlhost {

struct CsvRecord {
  std::size_t line = 0;  // the line the record starts on, from 1
  std::vector<std::string> fields;
};

// A record that is not well-formed, at a line and a field (both from 1).
class CsvError : public std::runtime_error {
 public:
  CsvError(std::size_t line, std::size_t field, const std::string& reason)
      : std::runtime_error{reason}, line_{line}, field_{field} {}
  std::size_t line() const { return line_; }
  std::size_t field() const { return field_; }

 private:
  std::size_t line_;
  std::size_t field_;
};

// How much of a record the reader holds before it refuses it, so that a
// stray byte (a quote never closed, a binary file) cannot make it read a
// whole file into memory.
struct CsvLimits {
  std::size_t field_bytes = std::numeric_limits<std::size_t>::max();
  std::size_t fields = std::numeric_limits<std::size_t>::max();
};

class CsvReader {
 public:
  // Throws std::invalid_argument for a delimiter that could not be told
  // from a quote or the end of a record (see usable_csv_delimiter).
  explicit CsvReader(std::istream& in, CsvLimits limits = {}, char delimiter = ',');

  // The next record; nullopt at the end of the input. Throws CsvError.
  std::optional<CsvRecord> next();

 private:
  int get();
  int peek();
  // Reads one field; true when a delimiter follows it.
  bool read_field(std::string& field, std::size_t number);

  std::streambuf& in_;
  CsvLimits limits_;
  int delimiter_;  // as get() returns it
  std::size_t line_ = 1;
};

}  // namespace sqlhost
