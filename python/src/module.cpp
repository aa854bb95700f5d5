// SPDX-License-Identifier: Apache-2.0
// tavek._tavek: the procedure for Python programs. The package's Python side
// (tavek/__init__.py) gives it its public form; records travel between the
// two as the JSON texts of `tavek simulate`'s case and result files, so
// that both read and write them one way.
#include <Python.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <vector>

#include "case/run_case.h"
#include "case/simulate_case.h"
#include "case/simulate_result.h"
#include "deduction/procedure.h"
#include "host/commercial_calendar.h"
#include "host/day_serial.h"
#include "host/ledger_rows.h"
#include "host/record_fields.h"
#include "host/sql_literal.h"
#include "host/thread_host.h"
#include "sqlhost/audit.h"
#include "sqlhost/liquidation.h"

namespace py = pybind11;

namespace {

using Json = nlohmann::ordered_json;

// Texts cross as UTF-8; bytes that are not UTF-8 (a code cut at its field's
// width) cross as surrogates and come back as the same bytes.
py::str to_python(std::string_view text) {
  PyObject* decoded =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

std::string from_python(const py::handle& value) {
  const py::str text{value};
  PyObject* encoded = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape");
  if (encoded == nullptr) throw py::error_already_set();
  const auto bytes = py::reinterpret_steal<py::bytes>(encoded);
  return std::string{bytes};
}

// A loan's records from a dict of dicts, read by the rules of a case file,
// which `tavek simulate` reads too: a missing field is 0, blank or no date,
// and a field that does not fit its record is refused with tavek.CaseError
// naming it, tavek.CaseTypeError (also a TypeError) when it is of the wrong
// type.
[[noreturn]] void refuse(const char* error, const std::string& message) {
  PyErr_SetString(py::module_::import("tavek").attr(error).ptr(), message.c_str());
  throw py::error_already_set();
}
// What a refusal names: "loan", a record, or a record's field. Made only
// for a refusal: a loan's fields are read at every call.
struct Where {
  std::string_view record;
  std::string_view field = {};
  std::string str() const {
    return field.empty() ? std::string{record} : std::string{record} + "." + std::string{field};
  }
};
[[noreturn]] void refuse_value(const Where& where, const std::string& why) {
  refuse("CaseError", where.str() + ": " + why);
}
[[noreturn]] void refuse_type(const Where& where, const std::string& why) {
  refuse("CaseTypeError", where.str() + ": " + why);
}

std::string type_name(const py::handle& value) { return Py_TYPE(value.ptr())->tp_name; }

// A text's bytes as from_python gives them; a text that has none (a lone
// surrogate) is refused by name rather than with the codec's words. Most
// texts are UTF-8 as they are, and Python keeps that form at hand.
std::string text_bytes(const py::handle& text, const Where& where) {
  Py_ssize_t size = 0;
  if (const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size))
    return {utf8, static_cast<std::size_t>(size)};
  PyErr_Clear();
  PyObject* encoded = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape");
  if (encoded == nullptr) {
    PyErr_Clear();
    refuse_value(where, "holds a character that UTF-8 cannot encode");
  }
  return std::string{py::reinterpret_steal<py::bytes>(encoded)};
}

// A field's value as a case file would give it. Lists and dicts cross
// without their contents: no field holds one, and the case's rules refuse
// them by kind. A value no case file can give is refused here.
Json field_json(const py::handle& value, const Where& where) {
  if (value.is_none()) return nullptr;
  if (py::isinstance<py::bool_>(value)) return value.cast<bool>();
  if (py::isinstance<py::int_>(value)) {
    int overflow = 0;
    const long long whole = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow == 0) return whole;
    // Beyond 64 bits, as a case file's reader takes it: a REAL near it, or
    // infinite, which the rules refuse.
    const double near = PyLong_AsDouble(value.ptr());
    if (near == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      return overflow * std::numeric_limits<double>::infinity();
    }
    return near;
  }
  if (py::isinstance<py::float_>(value)) return value.cast<double>();
  if (py::isinstance<py::str>(value)) return text_bytes(value, where);
  if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) return Json::array();
  if (py::isinstance<py::dict>(value)) return Json::object();
  refuse_type(where, "expected a text, a number or None, got " + type_name(value));
}

bool one_of(std::string_view name, const auto& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The records of `loan`; the sections of a case it may also hold are what
// the host answers by its own methods, and are left alone.
cases::SimulateCase read_loan(const py::handle& loan) {
  if (!py::isinstance<py::dict>(loan))
    refuse_type({"loan"}, "expected a dict of records, got " + type_name(loan));
  Json records = Json::object();
  for (const auto& [key, value] : py::reinterpret_borrow<py::dict>(loan)) {
    if (!py::isinstance<py::str>(key))
      refuse_type({"loan"}, "a record's name is a text, got " + type_name(key));
    const auto name = text_bytes(key, {"loan"});
    if (one_of(name, cases::kCaseSections)) continue;
    if (!one_of(name, cases::kCaseRecords))
      refuse_value({"loan"}, "unknown record " + std::string{py::repr(key)} +
                                 " (the records are MSP, CMP, CPR and TNM)");
    if (!py::isinstance<py::dict>(value))
      refuse_type({name}, "expected a dict of fields, got " + type_name(value));
    Json& fields = records[name] = Json::object();
    for (const auto& [field, field_value] : py::reinterpret_borrow<py::dict>(value)) {
      if (!py::isinstance<py::str>(field))
        refuse_type({name}, "a field's name is a text, got " + type_name(field));
      const auto field_name = text_bytes(field, {name});
      fields[field_name] = field_json(field_value, {name, field_name});
    }
  }
  cases::SimulateCase read;
  try {
    cases::read_records(records, read);
  } catch (const cases::CaseTypeError& e) {
    refuse("CaseTypeError", e.what());
  } catch (const cases::CaseError& e) {
    refuse("CaseError", e.what());
  }
  return read;
}

// A loan record as a dict of a result file's forms.
py::dict msp_dict(const host::MspRecord& record) {
  py::dict out;
  host::visit_fields(record, [&](std::string_view name, const auto& field) {
    using Field = std::decay_t<decltype(field)>;
    const py::str key{std::string{name}};
    if constexpr (std::is_same_v<Field, host::Real> || std::is_same_v<Field, host::Long>) {
      out[key] = field;
    } else if constexpr (std::is_same_v<Field, host::DateField<const host::DaySerial>>) {
      if (host::holds_date(field.serial))
        out[key] = host::format_iso_date(field.serial);
      else
        out[key] = py::none();
    } else {
      out[key] = to_python(field.view());
    }
  });
  return out;
}

// What a callback of the host gave back, checked for the form the procedure
// takes: a wrong one fails the call with a TypeError (ValueError for a
// number that is no amount) that names the callback, rather than a cast's
// words or a text made of whatever came.
// `what` says where the value came: "Host.balance returned".
[[noreturn]] void wrong_answer(const std::string& what, const py::handle& value,
                               std::string_view wanted) {
  throw py::type_error(what + " " + std::string{py::repr(value)} + " (" + type_name(value) +
                       "), not " + std::string{wanted});
}

std::string text_answer(const std::string& what, const py::handle& value) {
  if (!py::isinstance<py::str>(value)) wrong_answer(what, value, "a str");
  return from_python(value);
}

// An amount: a float, an int or any number that converts to a float (a
// Decimal of a database's NUMERIC column), but not a bool, and finite: NaN
// or infinity would reach the entries.
double amount_answer(const std::string& what, const py::handle& value) {
  if (py::isinstance<py::bool_>(value) || py::isinstance<py::str>(value) ||
      py::isinstance<py::bytes>(value))
    wrong_answer(what, value, "a number");
  const double amount = PyFloat_AsDouble(value.ptr());
  if (amount == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    wrong_answer(what, value, "a number");
  }
  if (!std::isfinite(amount))
    throw py::value_error(what + " " + std::string{py::repr(value)} + ", not a finite amount");
  return amount;
}

// A ledger row from Python: a dict with the LIB fields, FECHA as
// "YYYY-MM-DD"; a field missing or None (a NULL column) is blank, 0 or no
// date.
host::LibRecord lib_row(const py::handle& row, std::size_t number) {
  const auto where = [&](std::string_view field) {
    return "Host.ledger returned row " + std::to_string(number) + " with " + std::string{field};
  };
  if (!py::isinstance<py::dict>(row))
    wrong_answer("Host.ledger returned row " + std::to_string(number) + " as", row,
                 "a dict of the LIB fields");
  const auto fields = py::reinterpret_borrow<py::dict>(row);
  const auto given = [&](const char* field) -> py::object {
    if (!fields.contains(field)) return py::none();
    return fields[field];
  };
  host::LibRecord r;
  if (const auto fecha = given("FECHA"); !fecha.is_none()) {
    const auto text = text_answer(where("FECHA"), fecha);
    const auto serial = host::parse_iso_date(text);
    if (!serial && !text.empty())
      throw py::value_error(where("FECHA") + " \"" + text + "\", not a date");
    r.FECHA = serial.value_or(0);
  }
  if (const auto codigo = given("CODIGO"); !codigo.is_none())
    r.CODIGO = text_answer(where("CODIGO"), codigo);
  if (const auto valor = given("VALOR"); !valor.is_none())
    r.VALOR = amount_answer(where("VALOR"), valor);
  if (const auto menos = given("VALOR_MENOS"); !menos.is_none())
    r.VALOR_MENOS = amount_answer(where("VALOR_MENOS"), menos);
  if (const auto referencia = given("REFERENCIA"); !referencia.is_none())
    r.REFERENCIA = text_answer(where("REFERENCIA"), referencia);
  return r;
}

// The procedure's host services, answered by the methods of a tavek.Host.
// The GIL is held for the whole call: every service is Python code.
class PythonHost final : public host::TableLibrary,
                         public host::HelperLibrary,
                         public host::Runtime {
 public:
  explicit PythonHost(py::object self)
      : self_{std::move(self)}, ledger_error_{py::module_::import("tavek").attr("LedgerError")} {}

  void put_msp(const host::MspRecord& record) override {
    self_.attr("store_loan")(msp_dict(record));
  }
  void add_rru(const host::RruRecord& record) override {
    self_.attr("trace")(to_python(host::trim_right(record.line())));
  }

  // A LedgerError raised by the host's ledger() is the failed statement of
  // the procedure's own rules; any other exception fails the call.
  void send_lib_sql(std::string_view statement) override {
    ledger_.clear();
    try {
      const py::object rows = self_.attr("ledger")(to_python(statement));
      if (!py::isinstance<py::iterable>(rows) || py::isinstance<py::str>(rows) ||
          py::isinstance<py::dict>(rows))
        wrong_answer("Host.ledger returned", rows, "the rows (an iterable of dicts)");
      std::size_t number = 0;
      for (const auto& row : rows) ledger_.add(lib_row(row, ++number));
    } catch (py::error_already_set& e) {
      if (!e.matches(ledger_error_)) throw;
      const py::tuple args = e.value().attr("args");
      ledger_.fail(args.size() > 0 ? from_python(args[0]) : std::string{},
                   args.size() > 1 ? from_python(args[1]) : std::string{});
    }
  }
  bool next_lib(host::LibRecord& buffer) override { return ledger_.next(buffer); }
  std::string error() const override { return ledger_.error(); }
  std::string file_error() const override { return ledger_.file_error(); }

  std::string LEERVSV(std::string_view name, std::uint8_t, std::string_view, std::string_view,
                      std::string_view default_value) override {
    return text_answer("Host.run_parameter returned",
                       self_.attr("run_parameter")(to_python(name), to_python(default_value)));
  }
  std::string VARCPTGEN(std::string_view concept_code, std::string_view create, std::string_view,
                        std::string_view variable, std::uint8_t) override {
    return text_answer("Host.concept_variable returned",
                       self_.attr("concept_variable")(to_python(concept_code), to_python(variable),
                                                      to_python(create)));
  }
  host::Real O_SLDMSP(std::string_view loan, std::string_view concept_code,
                      host::BalanceOptions) override {
    return amount_answer("Host.balance returned",
                         self_.attr("balance")(to_python(loan), to_python(concept_code)));
  }
  host::DaySerial O_FCHCOMERCIAL(host::DaySerial date, host::Long days,
                                 std::string_view operation) override {
    return host::commercial_date(date, days, operation);
  }
  std::string FNSQLFMT(std::string_view value) override { return host::sql_literal(value); }

  // The answer is "end" or "continue" exactly, as a case's stop_answer: any
  // other ("END", None, "maybe") is no word of the user's, and going on at
  // it could book what the user meant to end, so it fails the call.
  host::StopAnswer stop(std::string_view message) override {
    const py::object answer = self_.attr("stop")(to_python(message));
    if (py::isinstance<py::str>(answer)) {
      if (answer.equal(py::str{"end"})) return host::StopAnswer::kEnd;
      if (answer.equal(py::str{"continue"})) return host::StopAnswer::kContinue;
    }
    throw py::value_error("Host.stop returned " + std::string{py::repr(answer)} +
                          "; it answers \"end\" or \"continue\"");
  }
  void set_clipboard(std::string_view text) override { self_.attr("clipboard")(to_python(text)); }

 private:
  py::object self_;
  py::object ledger_error_;
  host::LedgerRows ledger_;
};

// One call for `loan` (the records MSP, CMP, CPR and TNM) against `self`:
// the entries, the loan buffer after the call, and whether the user ended it
// at a stop message. An exception a callback raised comes back out as it
// was.
py::dict run_on_host(py::object self, const py::handle& loan) {
  PythonHost services{self};
  host::ResultQueue queue;
  host::ThreadHost thread;
  thread.tables = &services;
  thread.helpers = &services;
  thread.runtime = &services;
  thread.queue = &queue;
  const auto records = read_loan(loan);
  thread.MSP = records.MSP;
  thread.CMP = records.CMP;
  thread.CPR = records.CPR;
  thread.TNM = records.TNM;
  {
    const host::ThreadBinding binding{thread};
    TAVEK();
  }
  if (thread.failure) std::rethrow_exception(thread.failure);
  py::list entries;
  for (const auto& entry : queue.entries()) {
    py::dict e;
    e["Concepto"] = to_python(entry.concept_code());
    e["Valor"] = entry.value();
    entries.append(e);
  }
  py::dict result;
  result["entries"] = entries;
  result["MSP"] = msp_dict(thread.MSP);
  result["ended"] = thread.ended_by_user;
  return result;
}

// `tavek simulate` on a case's JSON text: ("ok", result JSON), or
// ("bad_case" | "ended" | "failed", message).
py::tuple simulate_json(std::string_view case_json) {
  cases::SimulateCase the_case;
  try {
    the_case = cases::parse_case(case_json);
  } catch (const cases::CaseError& e) {
    return py::make_tuple("bad_case", e.what());
  }
  std::unique_ptr<cases::CaseRun> run;
  {
    const py::gil_scoped_release unlocked;
    run = cases::run_case(the_case);
  }
  if (run->thread.ended_by_user) {
    const auto& messages = run->memory.stop_messages;
    return py::make_tuple("ended", messages.empty() ? std::string{} : messages.back());
  }
  if (run->thread.failure)
    return py::make_tuple("failed", host::describe_failure(run->thread.failure));
  const auto result = cases::simulation_result(run->entries, run->memory, run->thread);
  return py::make_tuple("ok", result.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The entries of a liquidation, as its observer sees them.
struct EntryCollector final : sqlhost::LiquidationObserver {
  struct Row {
    std::string empleado, n_prestamo, concepto;
    double valor;
  };
  std::vector<Row> rows;
  void loan_done(const sqlhost::LoanResult& result) override {
    for (const auto& entry : result.entries)
      rows.push_back({std::string{result.loan.Empleado.view()},
                      std::string{result.loan.N_Prestamo.view()}, std::string{entry.concept_code()},
                      entry.value()});
  }
};

// The reference host's liquidation of a period, as `tavek liquidate` runs
// it. Raises RuntimeError (tavek.LiquidationError on the Python side) when
// the run wrote nothing.
py::dict liquidate(const std::string& db, const std::string& period, unsigned threads, bool dry_run,
                   const std::string& on_ledger_error) {
  // As --threads: 0 (no count given) is one per core; the package has
  // checked a count given.
  sqlhost::LiquidationOptions options;
  options.db = db;
  options.period = period;
  options.threads = sqlhost::liquidation_threads(threads);
  options.dry_run = dry_run;
  if (on_ledger_error == "continue")
    options.on_ledger_error = sqlhost::LedgerErrorPolicy::kContinue;
  else if (on_ledger_error != "stop")
    throw py::value_error("on_ledger_error is \"stop\" or \"continue\", not \"" + on_ledger_error +
                          "\"");
  EntryCollector entries;
  sqlhost::LiquidationSummary summary;
  std::exception_ptr failure;
  {
    const py::gil_scoped_release unlocked;
    try {
      summary = sqlhost::liquidate(options, entries);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      throw std::runtime_error(e.what());
    }
  }
  // A run that wrote is recorded as the program records it, once committed:
  // a record that cannot be added leaves the run done, and says so.
  if (!dry_run) {
    const nlohmann::json given{{"db", sqlhost::display_name(db)},
                               {"period", period},
                               {"threads", options.threads},
                               {"from", "python"}};
    try {
      sqlhost::record_audit(db, {.command = "liquidate",
                                 .options = given.dump(),
                                 .loan = {},
                                 .period = summary.period,
                                 .changes = nlohmann::json{{"loans", summary.loans},
                                                           {"entries", summary.entries},
                                                           {"loans_stored", summary.stored}}
                                                .dump()});
    } catch (const std::exception& e) {
      const auto warning =
          "period " + summary.period +
          " was written, but the record of who wrote it could not be added: " + e.what();
      if (PyErr_WarnEx(PyExc_RuntimeWarning, warning.c_str(), 1) != 0)
        throw py::error_already_set();
    }
  }
  py::list listed;
  for (const auto& row : entries.rows) {
    py::dict e;
    e["empleado"] = to_python(row.empleado);
    e["n_prestamo"] = to_python(row.n_prestamo);
    e["concepto"] = to_python(row.concepto);
    e["valor"] = row.valor;
    listed.append(e);
  }
  py::dict result;
  result["period"] = summary.period;
  result["loans"] = summary.loans;
  result["not_due"] = summary.not_due;
  result["stored"] = summary.stored;
  result["entries"] = listed;
  return result;
}

}  // namespace

PYBIND11_MODULE(_tavek, m) {
  m.doc() = "The loan-deduction procedure; use it through the tavek package.";
  m.attr("version") = TAVEK_VERSION;
  m.def("run_on_host", &run_on_host, py::arg("host"), py::arg("loan"));
  m.def("simulate_json", &simulate_json, py::arg("case_json"));
  m.def("liquidate", &liquidate, py::arg("db"), py::arg("period"), py::arg("threads"),
        py::arg("dry_run"), py::arg("on_ledger_error"));
}
