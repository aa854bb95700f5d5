// SPDX-License-Identifier: Apache-2.0
#include "case/simulate_case.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "host/record_fields.h"
#include "host/text.h"

namespace cases {

namespace {

// Ordered, so that names are checked, and reported, in the order of the file.
using Json = nlohmann::ordered_json;

std::string message(const std::string& path, std::string_view what) {
  return path.empty() ? std::string{what} : fmt::format("{}: {}", path, what);
}

[[noreturn]] void fail(const std::string& path, std::string_view what) {
  throw CaseError(message(path, what));
}

// A value from the file, quoted and escaped as JSON writes it.
std::string shown(std::string_view text) {
  return Json(std::string{text}).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The path of a member. A name that holds a control character is shown
// quoted and escaped: a newline in it would split the one-line error.
std::string join(const std::string& path, std::string_view key) {
  const bool plain = std::none_of(key.begin(), key.end(), [](unsigned char c) { return c < 0x20; });
  const auto name = plain ? std::string{key} : shown(key);
  return path.empty() ? name : fmt::format("{}.{}", path, name);
}

// --- First pass: the JSON text itself ---------------------------------------

// Walks the text as a stream of events, keeping the path of the value being
// read, so that the faults the parser finds inside a value (a number out of
// range) or that it lets through (a field given twice) name their field.
class SyntaxCheck {
 public:
  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(Json::number_integer_t) { return value(); }
  bool number_unsigned(Json::number_unsigned_t) { return value(); }
  bool number_float(Json::number_float_t, const std::string&) { return value(); }
  bool string(std::string&) { return value(); }
  bool binary(Json::binary_t&) { return value(); }
  bool start_object(std::size_t) {
    frames_.push_back({});
    return true;
  }
  bool key(std::string& name) {
    auto& frame = frames_.back();
    frame.key = name;
    if (!frame.keys.insert(name).second) {
      error_ = fmt::format("{}: given twice", path());
      return false;
    }
    return true;
  }
  bool end_object() {
    frames_.pop_back();
    return value();
  }
  bool start_array(std::size_t) {
    frames_.push_back({});
    frames_.back().in_list = true;
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return value();
  }
  bool parse_error(std::size_t, const std::string& last_token, const nlohmann::json::exception& e) {
    constexpr int kNumberOverflow = 406;
    if (e.id == kNumberOverflow) {
      error_ = fmt::format("{}: number {} is out of range", path(), last_token);
    } else {
      // The parser's own words carry the line and column; its exception tag is noise.
      std::string_view what = e.what();
      if (const auto tag_end = what.find("] "); tag_end != std::string_view::npos)
        what.remove_prefix(tag_end + 2);
      error_ = fmt::format("malformed JSON: {}", what);
    }
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  struct Frame {
    bool in_list = false;
    std::size_t index = 0;  // in a list: the element being read
    std::string key;        // in an object: the member being read
    std::set<std::string> keys;
  };

  // A value is complete: a list moves on to its next element.
  bool value() {
    if (!frames_.empty() && frames_.back().in_list) ++frames_.back().index;
    return true;
  }

  std::string path() const {
    std::string p;
    for (const auto& frame : frames_)
      p = frame.in_list ? fmt::format("{}[{}]", p, frame.index) : join(p, frame.key);
    return p;
  }

  std::vector<Frame> frames_;
  std::string error_;
};

Json parse_json(std::string_view text) {
  SyntaxCheck check;
  if (!Json::sax_parse(text, &check)) throw CaseError(check.error());
  return Json::parse(text);
}

// --- Second pass: values and their fields -----------------------------------

std::string_view kind(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "true or false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "a number";
    case Json::value_t::string:
      return "a text";
    case Json::value_t::array:
      return "a list";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  return "a value of no JSON type";
}

void expect(const Json& j, bool ok, const std::string& path, std::string_view wanted) {
  if (!ok) throw CaseTypeError(message(path, fmt::format("expected {}, got {}", wanted, kind(j))));
}

const std::string& text_value(const Json& j, const std::string& path,
                              std::string_view wanted = "a text") {
  expect(j, j.is_string(), path, wanted);
  const auto& text = j.get_ref<const std::string&>();
  // A record's text ends at its first NUL; a text that holds one would be cut
  // without a word.
  if (text.find('\0') != std::string::npos) fail(path, "a text cannot hold a NUL character");
  return text;
}

void fits(const std::string& text, std::size_t capacity, const std::string& path) {
  if (text.size() > capacity)
    fail(path, fmt::format("text {} is {} bytes long; the field holds {}", shown(text), text.size(),
                           capacity));
}

template <std::size_t N>
void read_field(const Json& j, const std::string& path, host::FixedText<N>& field) {
  const auto& text = text_value(j, path);
  fits(text, N, path);
  field = text;
}

void read_field(const Json& j, const std::string& path, host::OneChar& field) {
  const auto& text = text_value(j, path);
  fits(text, 1, path);
  field = text;
}

double real_value(const Json& j, const std::string& path) {
  expect(j, j.is_number(), path, "a number");
  const auto value = j.get<double>();
  // A JSON text holds no infinity or NaN; records read from elsewhere may.
  if (std::isnan(value)) fail(path, "not a number (NaN)");
  if (!std::isfinite(value)) fail(path, fmt::format("number {} is out of range", value));
  return value;
}

void read_field(const Json& j, const std::string& path, host::Real& field) {
  field = real_value(j, path);
}

[[noreturn]] void not_a_long(const Json& j, const std::string& path) {
  fail(path, fmt::format("number {} does not fit a LONG", j.dump()));
}

void read_field(const Json& j, const std::string& path, host::Long& field) {
  expect(j, j.is_number(), path, "a number");
  using Limits = std::numeric_limits<host::Long>;
  if (j.is_number_unsigned()) {
    const auto n = j.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(Limits::max())) not_a_long(j, path);
    field = static_cast<host::Long>(n);
  } else if (j.is_number_integer()) {
    const auto n = j.get<std::int64_t>();
    if (n < Limits::min() || n > Limits::max()) not_a_long(j, path);
    field = static_cast<host::Long>(n);
  } else {
    const double value = real_value(j, path);
    // A LONG written as 360.0 is still 360; 1.5 is no count of days.
    if (std::trunc(value) != value)
      fail(path, fmt::format("number {} is not a whole number", j.dump()));
    if (value < Limits::min() || value > Limits::max()) not_a_long(j, path);
    field = static_cast<host::Long>(value);
  }
}

bool date_shaped(std::string_view text) {
  if (text.size() != 10) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

void read_field(const Json& j, const std::string& path, host::DateField<host::DaySerial> field) {
  if (j.is_null()) {
    field.serial = 0;
    return;
  }
  const auto& text = text_value(j, path, "a date \"YYYY-MM-DD\", \"\" or null");
  if (text.empty()) {
    field.serial = 0;
    return;
  }
  if (!date_shaped(text))
    fail(path, fmt::format("{} is not a date of the form YYYY-MM-DD", shown(text)));
  const auto serial = host::parse_iso_date(text);
  if (!serial) fail(path, fmt::format("impossible date {}", shown(text)));
  field.serial = *serial;
}

void reject_unknown(const Json& j, const std::string& path,
                    const std::vector<std::string_view>& known, std::string_view what) {
  for (const auto& [name, value] : j.items()) {
    if (std::find(known.begin(), known.end(), name) == known.end())
      fail(path, fmt::format("unknown {} {}", what, shown(name)));
  }
}

template <class Record>
std::vector<std::string_view> field_names() {
  Record r;
  std::vector<std::string_view> names;
  visit_fields(r, [&](std::string_view name, auto&&) { names.push_back(name); });
  return names;
}

// The fields of a record that the object gives; the others keep their start value.
template <class Record>
void read_fields(const Json& j, const std::string& path, Record& record) {
  visit_fields(record, [&](std::string_view name, auto&& field) {
    if (const auto found = j.find(name); found != j.end())
      read_field(*found, join(path, name), field);
  });
}

template <class Record>
Record read_record(const Json& j, const std::string& path) {
  expect(j, j.is_object(), path, "an object");
  reject_unknown(j, path, field_names<Record>(), "field");
  Record record;
  read_fields(j, path, record);
  return record;
}

// Concept codes and loan numbers match with trailing blanks ignored, so two
// keys that differ only in them would name the same thing.
std::string code_key(std::string_view key, const std::set<std::string>& seen,
                     const std::string& path, std::string_view what) {
  std::string trimmed{host::trim_right(key)};
  if (seen.contains(trimmed))
    fail(path, fmt::format("{} names the same {} as an earlier key (trailing blanks are ignored)",
                           shown(key), what));
  return trimmed;
}

std::map<std::string, std::string> read_parameters(const Json& j, const std::string& path) {
  expect(j, j.is_object(), path, "an object");
  std::map<std::string, std::string> parameters;
  for (const auto& [name, value] : j.items())
    parameters[name] = text_value(value, join(path, name));
  return parameters;
}

std::map<std::string, std::map<std::string, std::string>> read_concept_variables(
    const Json& j, const std::string& path) {
  expect(j, j.is_object(), path, "an object");
  std::map<std::string, std::map<std::string, std::string>> variables;
  std::set<std::string> seen;
  for (const auto& [code, by_name] : j.items()) {
    const auto key = code_key(code, seen, path, "concept");
    seen.insert(key);
    variables[key] = read_parameters(by_name, join(path, code));
  }
  return variables;
}

std::map<std::string, std::map<std::string, host::Real>> read_balances(const Json& j,
                                                                       const std::string& path) {
  expect(j, j.is_object(), path, "an object");
  std::map<std::string, std::map<std::string, host::Real>> balances;
  std::set<std::string> loans;
  for (const auto& [loan, by_concept] : j.items()) {
    const auto loan_path = join(path, loan);
    const auto loan_key = code_key(loan, loans, path, "loan");
    loans.insert(loan_key);
    expect(by_concept, by_concept.is_object(), loan_path, "an object");
    std::set<std::string> concepts;
    for (const auto& [code, amount] : by_concept.items()) {
      const auto key = code_key(code, concepts, loan_path, "concept");
      concepts.insert(key);
      balances[loan_key][key] = real_value(amount, join(loan_path, code));
    }
  }
  return balances;
}

// Ledger rows; one that names no loan belongs to the case's loan.
std::vector<host::MemoryHost::LedgerRow> read_ledger(const Json& j, const std::string& path,
                                                     const host::MspRecord& loan) {
  expect(j, j.is_array(), path, "a list");
  auto known = field_names<host::LibRecord>();
  known.insert(known.end(), {"EMPLEADO", "N_PRESTAMO"});
  std::vector<host::MemoryHost::LedgerRow> rows;
  for (std::size_t i = 0; i < j.size(); ++i) {
    const auto& item = j[i];
    const auto row_path = fmt::format("{}[{}]", path, i);
    expect(item, item.is_object(), row_path, "an object");
    reject_unknown(item, row_path, known, "field");
    host::MemoryHost::LedgerRow row{
        std::string{loan.Empleado.view()}, std::string{loan.N_Prestamo.view()}, {}};
    read_fields(item, row_path, row.row);
    if (const auto found = item.find("EMPLEADO"); found != item.end()) {
      const auto field_path = join(row_path, "EMPLEADO");
      row.EMPLEADO = text_value(*found, field_path);
      fits(row.EMPLEADO, host::kEmpleadoChars, field_path);
    }
    if (const auto found = item.find("N_PRESTAMO"); found != item.end()) {
      const auto field_path = join(row_path, "N_PRESTAMO");
      row.N_PRESTAMO = text_value(*found, field_path);
      fits(row.N_PRESTAMO, host::kNPrestamoChars, field_path);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

host::MemoryHost::LedgerFailure read_ledger_failure(const Json& j, const std::string& path) {
  expect(j, j.is_object(), path, "an object");
  reject_unknown(j, path, {"error", "message"}, "field");
  const auto error = j.find("error");
  if (error == j.end()) fail(path, "missing field \"error\"");
  host::MemoryHost::LedgerFailure failure;
  failure.error = text_value(*error, join(path, "error"));
  // The procedure takes an empty error text for success.
  if (!host::not_blank(failure.error))
    fail(join(path, "error"), "the error text of a failed statement cannot be blank");
  if (const auto message = j.find("message"); message != j.end())
    failure.message = text_value(*message, join(path, "message"));
  return failure;
}

host::StopAnswer read_stop_answer(const Json& j, const std::string& path) {
  const auto& answer = text_value(j, path);
  if (answer == "continue") return host::StopAnswer::kContinue;
  if (answer == "end") return host::StopAnswer::kEnd;
  fail(path, fmt::format("{} is neither \"continue\" nor \"end\"", shown(answer)));
}

}  // namespace

void read_records(const Json& records, SimulateCase& c) {
  const auto given = [&](std::string_view name) -> const Json* {
    const auto found = records.find(name);
    return found == records.end() ? nullptr : &*found;
  };
  if (const auto* v = given("MSP")) c.MSP = read_record<host::MspRecord>(*v, "MSP");
  if (const auto* v = given("CMP")) c.CMP = read_record<host::CmpRecord>(*v, "CMP");
  if (const auto* v = given("CPR")) c.CPR = read_record<host::CprRecord>(*v, "CPR");
  if (const auto* v = given("TNM")) c.TNM = read_record<host::TnmRecord>(*v, "TNM");
}

void SimulateCase::load_into(host::MemoryHost& memory, host::ThreadHost& thread) const {
  thread.MSP = MSP;
  thread.CMP = CMP;
  thread.CPR = CPR;
  thread.TNM = TNM;
  memory.parameters = parameters;
  memory.concept_variables = concept_variables;
  memory.balances = balances;
  memory.ledger = ledger;
  memory.ledger_failure = ledger_failure;
  memory.stop_answer = stop_answer;
}

SimulateCase parse_case(std::string_view json_text) {
  const Json j = parse_json(json_text);
  if (!j.is_object()) fail({}, fmt::format("a case is a JSON object, not {}", kind(j)));
  std::vector<std::string_view> names{kCaseRecords.begin(), kCaseRecords.end()};
  names.insert(names.end(), kCaseSections.begin(), kCaseSections.end());
  reject_unknown(j, {}, names, "record or section");

  const auto given = [&](std::string_view name) -> const Json* {
    const auto found = j.find(name);
    return found == j.end() ? nullptr : &*found;
  };
  SimulateCase c;
  read_records(j, c);
  if (const auto* v = given("parameters")) c.parameters = read_parameters(*v, "parameters");
  if (const auto* v = given("concept_variables"))
    c.concept_variables = read_concept_variables(*v, "concept_variables");
  if (const auto* v = given("balances")) c.balances = read_balances(*v, "balances");
  // After MSP: a ledger row that names no loan takes the case's.
  if (const auto* v = given("LIB")) c.ledger = read_ledger(*v, "LIB", c.MSP);
  if (const auto* v = given("LIB_error")) c.ledger_failure = read_ledger_failure(*v, "LIB_error");
  if (const auto* v = given("stop_answer")) c.stop_answer = read_stop_answer(*v, "stop_answer");
  return c;
}

SimulateCase read_case_file(const std::string& path) {
  std::ifstream in{path, std::ios::binary};
  if (!in) throw CaseError(fmt::format("cannot open the file: {}", std::strerror(errno)));
  return read_case(in);
}

SimulateCase read_case(std::istream& in) {
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{});
  } catch (const std::ios_base::failure&) {
    in.setstate(std::ios::badbit);
  }
  // A directory opens like a file but cannot be read.
  if (in.bad()) throw CaseError(fmt::format("cannot read the file: {}", std::strerror(errno)));
  return parse_case(text);
}

}  // namespace cases
