// SPDX-License-Identifier: Apache-2.0
#include "sqlhost/import.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "host/day_serial.h"
#include "host/text.h"
#include "import/csv.h"

namespace sqlhost {

namespace {

std::string_view trim(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// A value as a message shows it. A text holding a control character (a line
// break, a carriage return) is quoted and escaped, so that the message stays
// on its one line.
std::string show(const Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "NULL";
        } else if constexpr (std::is_same_v<T, std::string>) {
          const bool plain = std::ranges::none_of(v, [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7f;
          });
          return plain ? v : fmt::format("{:?}", v);
        } else {
          return fmt::format("{}", v);
        }
      },
      value);
}

// A number of the whole field, blanks around it allowed.
template <class Number>
std::optional<Number> number(std::string_view text, std::errc& error) {
  Number value{};
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Digits too many for the type, with more after them, are no number at all.
  error = ptr == end ? ec : std::errc::invalid_argument;
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

// The offset of the first byte of `text` that does not begin or continue a
// well-formed UTF-8 character (no overlong form, no surrogate, nothing past
// U+10FFFF); nullopt when the whole text is UTF-8. Both engines keep their
// texts in UTF-8, and PostgreSQL refuses anything else.
std::optional<std::size_t> invalid_utf8(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // overlong below U+10000
      if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
      return i;
    }
    if (i + length > text.size()) return i;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = byte(i + k);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return i;
    }
    i += length;
  }
  return std::nullopt;
}

using Parsed = std::variant<Value, std::string>;  // the value, or why there is none

// A field as its column takes it. Codes lose their trailing blanks, since
// rows are looked up by them with trailing blanks ignored.
Parsed parse_field(const Column& column, bool code, std::string_view field) {
  switch (column.kind) {
    case Kind::kText: {
      const auto text = code ? host::trim_right(field) : field;
      if (text.find('\0') != std::string_view::npos) return std::string{"holds a NUL character"};
      if (const auto at = invalid_utf8(text))
        return fmt::format("byte {} is not UTF-8 (0x{:02X}); the file must be in UTF-8", *at + 1,
                           static_cast<unsigned char>(text[*at]));
      if (text.size() > column.chars)
        return fmt::format("is {} bytes long; at most {} fit", text.size(), column.chars);
      if (column.presence == Presence::kRequired && !host::not_blank(text))
        return std::string{"a value is required"};
      return Value{std::string{text}};
    }
    case Kind::kInteger: {
      const auto text = trim(field);
      if (text.empty()) return std::string{"a whole number is required"};
      std::errc error{};
      const auto value = number<std::int32_t>(text, error);
      if (!value)
        return error == std::errc::result_out_of_range
                   ? fmt::format("{} does not fit a LONG (32 bits)", text)
                   : fmt::format("{:?} is not a whole number", text);
      if (column.positive && *value <= 0) return fmt::format("{} must be greater than 0", *value);
      return Value{std::int64_t{*value}};
    }
    case Kind::kReal: {
      const auto text = trim(field);
      if (text.empty()) return std::string{"a number is required"};
      std::errc error{};
      const auto value = number<double>(text, error);
      // A decimal comma is refused rather than guessed at: "1,234" may be a
      // thousand and more, or one and a bit.
      if (!value || !std::isfinite(*value))
        return fmt::format("{:?} is not a finite number{}", text,
                           text.find(',') != std::string_view::npos
                               ? " (numbers take a decimal point, not a comma)"
                               : "");
      if (column.positive && !(*value > 0)) return fmt::format("{} must be greater than 0", text);
      return Value{*value};
    }
    case Kind::kDate: {
      const auto text = trim(field);
      if (text.empty()) {
        if (column.presence == Presence::kOptional) return Value{};
        return std::string{"a date is required"};
      }
      const auto serial = host::parse_iso_date(text);
      if (!serial) return fmt::format("{:?} is not a date (YYYY-MM-DD)", text);
      return Value{host::format_iso_date(*serial)};
    }
  }
  return std::string{"unknown column kind"};
}

// What a record may hold before the import refuses it as it reads, so that
// its memory does not grow with a field's length: no field longer than the
// longest text any column holds (no number needs more), no more fields than
// the widest table has columns and as many again.
CsvLimits import_limits() {
  CsvLimits limits{.field_bytes = 0, .fields = 0};
  for (const auto& table : tables()) {
    limits.fields = std::max(limits.fields, 2 * table.columns.size());
    for (const auto& column : table.columns)
      limits.field_bytes = std::max(limits.field_bytes, column.chars);
  }
  return limits;
}

// A value as the database gives it back as text, for matching the rows a
// lookup found to the rows of the file. No stored text holds a NUL.
std::string raw(const Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return std::string{'\0'};
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else {
          return fmt::format("{}", v);
        }
      },
      value);
}

// A value as a field of COPY's text format: \N for NULL, and the backslash,
// tab and line breaks escaped.
void append_copy_field(std::string& out, const Value& value) {
  if (std::holds_alternative<std::monostate>(value)) {
    out += "\\N";
    return;
  }
  if (const auto* text = std::get_if<std::string>(&value)) {
    for (const char c : *text) {
      switch (c) {
        case '\\':
          out += "\\\\";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          out += c;
      }
    }
    return;
  }
  // Doubles in their shortest form that reads back exactly, as parameters go.
  out += raw(value);
}

// Rows checked and written a batch at a time: the keys and references of a
// batch looked up in one query each, its rows written together.
constexpr std::size_t kBatchRows = 4096;
// Rows of one multi-row INSERT, where the engine has no COPY.
constexpr std::size_t kInsertRows = 100;

struct Problems {
  std::string_view file;
  std::vector<std::string> shown;
  std::size_t more = 0;
  // Called once, before the first problem is noted.
  std::function<void()> before_first = {};

  void add(std::size_t line, std::size_t column, std::string_view reason) {
    if (before_first) std::exchange(before_first, nullptr)();
    if (shown.size() < kProblemsShown)
      shown.push_back(fmt::format("{}:{}:{}: {}", file, line, column, reason));
    else
      ++more;
  }
};

class Importer {
 public:
  Importer(Connection& db, const Table& table, std::string_view file, char delimiter)
      : db_{db}, table_{table}, delimiter_{delimiter}, problems_{.file = file, .shown = {}} {
    // The rows found sound before the first problem were written as they
    // came, so the database's refusal of one of them comes first.
    problems_.before_first = [this] { write_pending(); };
  }
  Importer(const Importer&) = delete;
  Importer& operator=(const Importer&) = delete;
  // The connection is the writer's until it is done with it.
  ~Importer() {
    if (in_flight_.written.valid()) in_flight_.written.wait();
  }

  std::size_t run(std::istream& in) {
    std::vector<CsvRecord> batch;
    try {
      // The reader checks the byte-order mark as it opens the file.
      CsvReader reader{in, import_limits(), delimiter_};
      const auto header = reader.next();
      if (!header) {
        problems_.add(1, 1, "the file is empty; its first row must name the columns");
      } else if (read_header(*header)) {
        while (auto record = reader.next()) {
          batch.push_back(std::move(*record));
          if (batch.size() == kBatchRows) take_batch(batch);
        }
        take_batch(batch);
      }
    } catch (const CsvError& e) {
      // The rows before the one that could not be read are checked first.
      take_batch(batch);
      problems_.add(e.line(), e.field(), e.what());
    }
    settle_in_flight();
    if (!problems_.shown.empty()) throw ImportError(problems_.shown, problems_.more);
    if (!restore_checks_.empty()) {
      // Refused where a row the import found sound names a row that another
      // session removed meanwhile.
      try {
        db_.execute(restore_checks_);
      } catch (const DbError& e) {
        throw DbError(
            fmt::format("{}: the database refused the rows: {}", problems_.file, e.what()));
      }
    }
    return written_;
  }

 private:
  // A reference to another table, by header positions.
  struct Parent {
    const ForeignKey* reference;
    std::vector<std::size_t> at;
    std::unordered_set<std::string> known;  // keys found present, as raw_key gives them
  };

  // A row of the file as its fields parse, with why each field that does
  // not is refused.
  struct Row {
    std::size_t line = 0;
    std::vector<Value> values;
    std::vector<std::pair<std::size_t, std::string>> refused;  // header position, reason
    bool sound() const { return refused.empty(); }
  };

  // A concept code and the row that has it.
  struct Concept {
    std::string code;
    std::string owner;  // the row's key, as messages show it
  };

  bool read_header(const CsvRecord& header) {
    for (std::size_t i = 0; i < header.fields.size(); ++i) {
      const auto name = host::ascii_lower(trim(header.fields[i]));
      const auto* column = table_.find(name);
      if (column == nullptr) {
        std::vector<std::string_view> names;
        for (const auto& c : table_.columns) names.push_back(c.name);
        problems_.add(header.line, i + 1,
                      fmt::format("table {} has no column {:?}; its columns are {}", table_.name,
                                  name, fmt::join(names, ", ")));
      } else if (std::ranges::find(columns_, column) != columns_.end()) {
        problems_.add(header.line, i + 1, fmt::format("column {} is named twice", name));
      }
      columns_.push_back(column);
    }
    for (const auto& c : table_.columns) {
      if (c.presence == Presence::kRequired && position(c.name) == std::nullopt)
        problems_.add(
            header.line, 1,
            fmt::format("the header must name column {}: {} has no default", c.name, table_.what));
    }
    if (!problems_.shown.empty()) return false;

    std::vector<std::string_view> names;
    for (const auto* c : columns_) names.push_back(c->name);
    insert_ = insert_sql(table_, names);
    names_ = std::move(names);
    for (const auto* c : columns_) codes_.push_back(table_.is_code(c->name));
    for (const auto k : table_.key) key_at_.push_back(*position(k));
    started_empty_ = !db_.query(fmt::format("SELECT 1 FROM {} LIMIT 1", table_.name))->next();
    for (const auto& r : table_.foreign_keys) {
      Parent parent{.reference = &r, .at = {}, .known = {}};
      for (const auto c : r.columns) parent.at.push_back(*position(c));
      parents_.push_back(std::move(parent));
    }
    if (table_.date_order)
      date_order_ = {*position(table_.date_order->first), *position(table_.date_order->second)};
    for (const auto c : table_.concept_codes) {
      if (const auto at = position(c)) concept_at_.push_back(*at);
    }
    if (!concept_at_.empty()) read_concepts();
    return true;
  }

  // The concept codes the table holds already, by their entry codes.
  void read_concepts() {
    auto rows = db_.query(fmt::format("SELECT {}, {} FROM {}", table_.key.front(),
                                      fmt::join(table_.concept_codes, ", "), table_.name));
    while (rows->next()) {
      for (int c = 1; c < rows->column_count(); ++c) take_concept(rows->text(c), rows->text(0));
    }
  }

  // Notes concept `code` of the row whose key shows as `owner`; the concept
  // already noted under the same entry code when it is another one.
  std::optional<Concept> take_concept(std::string_view code, std::string_view owner) {
    const auto concept_code = host::trim_right(code);
    if (concept_code.empty()) return std::nullopt;
    const auto [found, inserted] = concepts_.try_emplace(
        std::string{entry_code(concept_code)},
        Concept{.code = std::string{concept_code}, .owner = std::string{owner}});
    if (inserted || found->second.code == concept_code) return std::nullopt;
    return found->second;
  }

  // An entry keeps the first characters of its concept code: two concepts
  // that share them would be booked, and totalled, as one.
  bool concepts_apart(std::size_t line, const std::vector<Value>& values) {
    if (concept_at_.empty()) return true;
    const auto owner = show(values[key_at_.front()]);
    for (const auto i : concept_at_) {
      const auto* code = std::get_if<std::string>(&values[i]);
      if (code == nullptr) continue;
      if (const auto other = take_concept(*code, owner)) {
        problems_.add(line, i + 1,
                      fmt::format("{}: concept {} would be booked as {}, as concept {} of {} {} "
                                  "is: an entry keeps {} characters of its concept, so the two "
                                  "could not be told apart",
                                  columns_[i]->name, host::trim_right(*code), entry_code(*code),
                                  other->code, table_.what, other->owner, kEntryCodeChars));
        return false;
      }
    }
    return true;
  }

  Row parse_row(const CsvRecord& record) const {
    Row row{.line = record.line, .values = {}, .refused = {}};
    if (record.fields.size() != columns_.size()) {
      row.refused.emplace_back(std::min(record.fields.size(), columns_.size()),
                               fmt::format("the row has {} fields; the header names {}",
                                           record.fields.size(), columns_.size()));
      return row;
    }
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      const auto& column = *columns_[i];
      auto parsed = parse_field(column, codes_[i], record.fields[i]);
      if (const auto* why = std::get_if<std::string>(&parsed)) {
        row.refused.emplace_back(i, fmt::format("{}: {}", column.name, *why));
        row.values.emplace_back();
      } else {
        row.values.push_back(std::get<Value>(std::move(parsed)));
      }
    }
    return row;
  }

  // Checks the rows of `batch` in file order, each as if alone, and sends
  // the sound ones while no row has been refused; empties `batch`.
  void take_batch(std::vector<CsvRecord>& batch) {
    std::vector<Row> rows;
    rows.reserve(batch.size());
    for (const auto& record : batch) rows.push_back(parse_row(record));
    batch.clear();
    look_up(rows);
    for (const auto& row : rows) take_row(row);
    send_pending(std::move(rows));
  }

  void take_row(const Row& row) {
    for (const auto& [at, why] : row.refused) problems_.add(row.line, at + 1, why);
    const auto& values = row.values;
    if (!row.sound() || !dates_in_order(row.line, values) || !key_is_new(row.line, values) ||
        !concepts_apart(row.line, values) || !parents_exist(row.line, values))
      return;
    // Once a row is refused nothing more is written; the rest is still checked.
    if (!problems_.shown.empty()) return;
    pending_.push_back(&row);
  }

  // The keys of the batch's sound rows that the table holds already, and
  // the rows they refer to that are there, in one query each.
  void look_up(const std::vector<Row>& rows) {
    held_keys_.clear();
    if (refused_by_database_) return;
    if (!key_at_.empty() && !started_empty_)
      held_keys_ = present(rows, key_at_, table_.name, table_.key, {});
    for (auto& parent : parents_) {
      auto found =
          present(rows, parent.at, parent.reference->table, parent.reference->target, parent.known);
      parent.known.merge(found);
    }
  }

  // Which of the keys at `at` of the sound rows, less those in `skip`, table
  // `table` holds in its columns `by`.
  std::unordered_set<std::string> present(const std::vector<Row>& rows,
                                          const std::vector<std::size_t>& at,
                                          std::string_view table,
                                          const std::vector<std::string_view>& by,
                                          const std::unordered_set<std::string>& skip) {
    std::unordered_set<std::string> asked;
    std::vector<Value> params;
    for (const auto& row : rows) {
      if (!row.sound()) continue;
      auto key = raw_key(at, row.values);
      if (skip.contains(key) || !asked.insert(std::move(key)).second) continue;
      for (const auto i : at) params.push_back(row.values[i]);
    }
    std::unordered_set<std::string> found;
    if (asked.empty()) return found;
    // As many keys as the next power of two, the last one repeated: few
    // texts of the query, each prepared once.
    std::size_t slots = 1;
    while (slots < asked.size()) slots *= 2;
    const std::vector<Value> last{params.end() - static_cast<std::ptrdiff_t>(at.size()),
                                  params.end()};
    for (std::size_t k = asked.size(); k < slots; ++k)
      params.insert(params.end(), last.begin(), last.end());
    auto& sql = lookups_[fmt::format("{} {} {}", table, fmt::join(by, ","), slots)];
    if (sql.empty()) sql = in_sql(table, by, slots);
    // The connection is free once the rows on their way are in; after a
    // refused row the database is asked nothing more.
    settle_in_flight();
    if (refused_by_database_) return found;
    auto result = db_.query(sql, params);
    while (result->next()) {
      std::string key;
      for (int c = 0; c < result->column_count(); ++c) {
        if (c > 0) key += '\x1f';
        key += result->is_null(c) ? std::string{'\0'} : result->text(c);
      }
      found.insert(std::move(key));
    }
    return found;
  }

  std::string raw_key(const std::vector<std::size_t>& at, const std::vector<Value>& values) const {
    std::string key;
    for (std::size_t n = 0; n < at.size(); ++n) {
      if (n > 0) key += '\x1f';
      key += raw(values[at[n]]);
    }
    return key;
  }

  // Writes the rows found sound and not yet written, unless a row has been
  // refused meanwhile.
  void write_pending() {
    send_pending();
    settle_in_flight();
  }

  // Sends the rows found sound and not yet written, unless a row has been
  // refused meanwhile, on a thread of their own: the next batch is read and
  // checked while the database takes them. `rows` holds the rows pending
  // points into, kept until they are written; none where they outlive the
  // call anyway.
  void send_pending(std::vector<Row> rows = {}) {
    settle_in_flight();
    auto sent = std::exchange(pending_, {});
    if (refused_by_database_ || !problems_.shown.empty() || sent.empty()) return;
    if (++batches_sent_ == 2 && started_empty_ && db_.engine() == Engine::kPostgres)
      hold_reference_checks();
    in_flight_.rows = std::move(rows);
    in_flight_.sent = std::move(sent);
    in_flight_.written =
        std::async(std::launch::async, [this, rows = std::span<const Row* const>{in_flight_.sent}] {
          return write_together(rows);
        });
  }

  // A table that held no row when the import began, and takes more than a
  // batch, has its references checked once for all its rows as the import
  // ends, rather than by a query for each row as it is written (that query,
  // not the writing, is most of what a large load costs the server). The
  // import has found every row's references itself already; the database's
  // own check, on the state committed by then, still refuses a row whose
  // class or payroll type another session removed meanwhile. Until the
  // import commits, the tables referred to are held for it: where a session
  // reads or writes one just then, or the role may not alter the table, each
  // row keeps its check rather than waiting.
  void hold_reference_checks() {
    auto statements = db_.query(
        "SELECT 'LOCK TABLE ' || quote_ident($1) || ', ' || string_agg(DISTINCT "
        "confrelid::regclass::text, ', ') || ' IN ACCESS EXCLUSIVE MODE NOWAIT', "
        "'ALTER TABLE ' || quote_ident($1) || string_agg(' DROP CONSTRAINT ' || "
        "quote_ident(conname), ','), 'ALTER TABLE ' || quote_ident($1) || "
        "string_agg(' ADD CONSTRAINT ' || quote_ident(conname) || ' ' || "
        "pg_get_constraintdef(oid), ',') FROM pg_constraint "
        "WHERE conrelid = $1::regclass AND contype = 'f'",
        std::vector<Value>{std::string{table_.name}});
    if (!statements->next() || statements->is_null(0)) return;
    const auto lock = statements->text(0);
    const auto drop = statements->text(1);
    auto restore = statements->text(2);
    try {
      db_.guarded("import_checks", [&] {
        db_.execute(lock);
        db_.execute(drop);
      });
      restore_checks_ = std::move(restore);
    } catch (const DbError&) {
      // Undone under the savepoint: each row keeps its check.
    }
  }

  // Waits for the rows on their way; those of a part the database refused
  // go again one by one, to tell which it refuses.
  void settle_in_flight() {
    if (!in_flight_.written.valid()) return;
    auto from = in_flight_.written.get();
    const auto flight = std::exchange(in_flight_, {});
    const std::span rows{flight.sent};
    written_ += from;
    while (from < rows.size()) {
      // The part at `from` went together and none of it was written.
      const auto part = rows.subspan(from, std::min(chunk_rows(), rows.size() - from));
      if (!write_one_by_one(part)) return;
      from += part.size();
      const auto more = write_together(rows.subspan(from));
      written_ += more;
      from += more;
    }
  }

  // Writes `rows` a part at a time, each part together; how many were
  // written before a part the database refused (none of which was).
  std::size_t write_together(std::span<const Row* const> rows) {
    const bool copy = db_.engine() == Engine::kPostgres;
    std::size_t from = 0;
    for (; from < rows.size(); from += chunk_rows()) {
      const auto part = rows.subspan(from, std::min(chunk_rows(), rows.size() - from));
      try {
        db_.guarded("import_rows", [&] { copy ? copy_rows(part) : insert_rows(part); });
      } catch (const DbError&) {
        break;
      }
    }
    return std::min(from, rows.size());
  }

  // The rows of one statement: a whole batch by COPY, where the engine has it.
  std::size_t chunk_rows() const {
    return db_.engine() == Engine::kPostgres ? kBatchRows : kInsertRows;
  }

  void copy_rows(std::span<const Row* const> rows) {
    std::string data;
    for (const auto* row : rows) {
      for (std::size_t i = 0; i < row->values.size(); ++i) {
        if (i > 0) data += '\t';
        append_copy_field(data, row->values[i]);
      }
      data += '\n';
    }
    db_.copy_from(fmt::format("COPY {} ({}) FROM STDIN", table_.name, fmt::join(names_, ", ")),
                  data);
  }

  void insert_rows(std::span<const Row* const> rows) {
    std::vector<Value> params;
    for (const auto* row : rows)
      params.insert(params.end(), row->values.begin(), row->values.end());
    auto& sql = inserts_[rows.size()];
    if (sql.empty()) {
      std::vector<std::string> tuples;
      for (std::size_t r = 0; r < rows.size(); ++r) {
        std::vector<std::string> numbers;
        for (std::size_t i = 1; i <= names_.size(); ++i)
          numbers.push_back(fmt::format("${}", r * names_.size() + i));
        tuples.push_back(fmt::format("({})", fmt::join(numbers, ", ")));
      }
      sql = fmt::format("INSERT INTO {} ({}) VALUES {}", table_.name, fmt::join(names_, ", "),
                        fmt::join(tuples, ", "));
    }
    db_.execute(sql, params);
  }

  // False once the database refuses a row.
  bool write_one_by_one(std::span<const Row* const> rows) {
    for (const auto* row : rows) {
      try {
        db_.execute(insert_, row->values);
        ++written_;
      } catch (const DbError& e) {
        // A transaction with a failed statement may take no more (so it is
        // on one engine): after a refused row nothing more is sent, on
        // either.
        refused_by_database_ = true;
        problems_.add(row->line, 1, fmt::format("the database refused the row: {}", e.what()));
        return false;
      }
    }
    return true;
  }

  bool dates_in_order(std::size_t line, const std::vector<Value>& values) {
    if (!date_order_) return true;
    const auto& [first, second] = *date_order_;
    const auto* a = std::get_if<std::string>(&values[first]);
    const auto* b = std::get_if<std::string>(&values[second]);
    if (a == nullptr || b == nullptr || *a <= *b) return true;  // ISO dates sort as texts
    problems_.add(line, second + 1,
                  fmt::format("{} {} is before {} {}", columns_[second]->name, *b,
                              columns_[first]->name, *a));
    return false;
  }

  bool key_is_new(std::size_t line, const std::vector<Value>& values) {
    if (key_at_.empty()) return true;
    auto key = raw_key(key_at_, values);
    const auto [seen, inserted] = keys_seen_.try_emplace(key, line);
    if (!inserted) {
      problems_.add(line, key_at_.front() + 1,
                    fmt::format("duplicate key {}: line {} has it too", key_of(key_at_, values),
                                seen->second));
      return false;
    }
    if (held_keys_.contains(key)) {
      // The rows before it are written first: the database may refuse one.
      write_pending();
      if (!refused_by_database_) {
        problems_.add(line, key_at_.front() + 1,
                      fmt::format("the database already holds a {} with {}", table_.what,
                                  key_of(key_at_, values)));
        return false;
      }
    }
    return true;
  }

  bool parents_exist(std::size_t line, const std::vector<Value>& values) {
    for (auto& parent : parents_) {
      if (parent.known.contains(raw_key(parent.at, values))) continue;
      write_pending();
      if (refused_by_database_) continue;
      const auto* target = find_table(parent.reference->table);
      problems_.add(line, parent.at.front() + 1,
                    fmt::format("there is no {} ({}) with {}", target->what, target->name,
                                key_of(parent.at, values)));
      return false;
    }
    return true;
  }

  // "name = value", or "(a, b) = (x, y)", as messages show a key.
  std::string key_of(const std::vector<std::size_t>& at, const std::vector<Value>& values) const {
    std::vector<std::string_view> names;
    std::vector<std::string> shown;
    for (const auto i : at) {
      names.push_back(columns_[i]->name);
      shown.push_back(show(values[i]));
    }
    if (at.size() == 1) return fmt::format("{} = {}", names[0], shown[0]);
    return fmt::format("({}) = ({})", fmt::join(names, ", "), fmt::join(shown, ", "));
  }

  // The rows of `table` whose columns `by` hold one of `keys` keys, given as
  // parameters key after key.
  static std::string in_sql(std::string_view table, const std::vector<std::string_view>& by,
                            std::size_t keys) {
    std::vector<std::string> tuples;
    for (std::size_t k = 0; k < keys; ++k) {
      std::vector<std::string> numbers;
      for (std::size_t i = 1; i <= by.size(); ++i)
        numbers.push_back(fmt::format("${}", k * by.size() + i));
      tuples.push_back(by.size() == 1 ? numbers.front()
                                      : fmt::format("({})", fmt::join(numbers, ", ")));
    }
    const auto columns = fmt::format("{}", fmt::join(by, ", "));
    return fmt::format("SELECT {} FROM {} WHERE {} IN ({})", columns, table,
                       by.size() == 1 ? columns : "(" + columns + ")", fmt::join(tuples, ", "));
  }

  std::optional<std::size_t> position(std::string_view name) const {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (columns_[i] != nullptr && columns_[i]->name == name) return i;
    }
    return std::nullopt;
  }

  Connection& db_;
  const Table& table_;
  char delimiter_;
  Problems problems_;
  std::vector<const Column*> columns_;   // in header order
  std::vector<std::string_view> names_;  // the columns' names, in header order
  std::vector<bool> codes_;              // whether each column holds a code
  // The texts of the statements of many rows, by their rows, and of the
  // lookups, by table, columns and keys.
  std::map<std::size_t, std::string> inserts_;
  std::map<std::string, std::string> lookups_;
  std::string insert_;
  std::vector<std::size_t> key_at_;
  std::unordered_set<std::string> held_keys_;  // of the batch's rows, as raw_key gives them
  // The table held no row when the import began: no key needs looking up.
  bool started_empty_ = false;
  std::unordered_map<std::string, std::size_t> keys_seen_;  // raw_key -> line
  std::vector<Parent> parents_;
  std::optional<std::pair<std::size_t, std::size_t>> date_order_;
  std::vector<std::size_t> concept_at_;                // header positions of concept codes
  std::unordered_map<std::string, Concept> concepts_;  // by entry code
  std::vector<const Row*> pending_;                    // sound rows of the batch, not yet written
  // The sound rows of the last batch, on their way to the database.
  struct InFlight {
    std::vector<Row> rows;  // the rows `sent` points into, where the batch is gone
    std::vector<const Row*> sent;
    std::future<std::size_t> written;  // how many were written before a refused part
  };
  InFlight in_flight_;
  std::size_t batches_sent_ = 0;
  // What puts back the references' checks held for the import; empty when
  // none were.
  std::string restore_checks_;
  std::size_t written_ = 0;
  bool refused_by_database_ = false;  // the database refused a row: send no more
};

}  // namespace

ImportError::ImportError(std::vector<std::string> problems, std::size_t more)
    : std::runtime_error{[&] {
        std::string message = fmt::format("{}", fmt::join(problems, "\n"));
        if (more > 0) message += fmt::format("\n... and {} more", more);
        return message;
      }()},
      problems_{std::move(problems)} {}

std::size_t import_csv(Connection& connection, const Table& table, std::istream& in,
                       std::string_view file, char delimiter,
                       const std::function<void()>& committing) {
  connection.begin_write();
  Transaction transaction{connection};
  const auto written = Importer{connection, table, file, delimiter}.run(in);
  if (committing) committing();
  transaction.commit();
  settle_loaded_table(connection, table.name);
  return written;
}

}  // namespace sqlhost
