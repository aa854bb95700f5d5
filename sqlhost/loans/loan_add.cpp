// SPDX-License-Identifier: Apache-2.0
#include "sqlhost/loan_add.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <map>

#include "host/records.h"
#include "host/text.h"
#include "import/csv.h"
#include "sqlhost/loan_write.h"

namespace sqlhost {

namespace {

// Where a refusal is: the loan, and its line in a CSV file.
std::string where(const NewLoan& loan) {
  if (loan.line == 0) return fmt::format("loan {}", loan.number);
  if (loan.number.empty()) return fmt::format("line {}", loan.line);
  return fmt::format("line {}: loan {}", loan.line, loan.number);
}

// Being [[noreturn]], it may end a function that returns a value, as class_payroll_type() does,
// and code after a failed test can rely on the test having passed.
[[noreturn]] void refuse(const NewLoan& loan, std::string_view why) {
  throw LoanRefused(fmt::format("{}: {}", where(loan), why));
}

void check_text(const NewLoan& loan, std::string_view what, std::string_view text,
                std::size_t chars, bool required) {
  // PostgreSQL text cannot hold a NUL, so it is refused here with the field's name rather than at
  // the INSERT.
  if (text.find('\0') != std::string_view::npos) refuse(loan, fmt::format("{} holds a NUL", what));
  if (required && !host::not_blank(text)) refuse(loan, fmt::format("{} is required", what));
  // The limit is compared with bytes, not letters: in UTF-8 an accented letter uses up two of
  // them.
  if (text.size() > chars)
    refuse(loan,
           fmt::format("{} {:?} is {} bytes long; at most {} fit", what, text, text.size(), chars));
}

host::DaySerial today() {
  // system_clock counts in UTC, so this is the UTC day, which near midnight can differ from the
  // local one.
  const std::chrono::year_month_day day{
      std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  return host::to_serial(day);
}

// The payroll type the class's loans are on, or the only one there is.
std::string class_payroll_type(Connection& db, const NewLoan& loan) {
  const std::array<Value, 1> params{loan.clase};
  // DISTINCT gives one row per type however many loans the class has, so a single row means that
  // all its loans agree.
  auto rows = db.query("SELECT DISTINCT tipo_nomina FROM msp WHERE clase = $1 ORDER BY 1", params);
  std::vector<std::string> types;
  while (rows->next()) types.push_back(rows->text(0));
  rows.reset();
  if (types.size() == 1) return types.front();
  if (types.size() > 1)
    refuse(loan, fmt::format("the loans of class {} are on payroll types {}: give --type",
                             loan.clase, fmt::join(types, ", ")));
  // Reached only when the class has no loans, so `types` is still empty here and can be reused for
  // the whole of tnm. With several types there, or none, the clerk has to name one.
  auto all = db.query("SELECT tipo_nomina FROM tnm ORDER BY 1");
  while (all->next()) types.push_back(all->text(0));
  if (types.size() == 1) return types.front();
  refuse(loan, fmt::format("class {} has no loans to take the payroll type from, and there are "
                           "{} payroll types: give --type",
                           loan.clase, types.size()));
}

bool exists(Connection& db, std::string_view sql, std::span<const Value> params) {
  // Fetching the first row is enough; the result is released at the end of this statement, leaving
  // the connection free for the next one.
  return db.query(sql, params)->next();
}

}  // namespace

AddedLoan add_new_loan(Connection& db, const NewLoan& given) {
  // Defaults are settled in this copy, never in `given`, and the copy is returned, so the caller
  // sees the values as written. Every refusal below comes before the first INSERT.
  AddedLoan added{.loan = given, .interest_every = 0, .capital_concept = {}};
  auto& loan = added.loan;
  // Codes are looked up with their trailing blanks ignored, and stored
  // without them, as an import stores them.
  loan.employee = std::string{host::trim_right(loan.employee)};
  loan.number = std::string{host::trim_right(loan.number)};
  loan.clase = std::string{host::trim_right(loan.clase)};
  loan.payroll_type = std::string{host::trim_right(loan.payroll_type)};
  loan.calendar = std::string{host::trim_right(loan.calendar)};
  // Lengths are tested after the trim, so trailing blanks neither count against a limit nor
  // satisfy a required field. The payroll type alone may be empty: it is looked up further down.
  check_text(loan, "the loan number", loan.number, host::kNPrestamoChars, true);
  check_text(loan, "the employee", loan.employee, host::kEmpleadoChars, true);
  check_text(loan, "the class", loan.clase, 6, true);
  check_text(loan, "the payroll type", loan.payroll_type, 4, false);

  const auto finite = [&](std::string_view what, double value, bool positive) {
    // This has to come before the range test: every comparison with NaN is false, so NaN would
    // pass both `value <= 0` and `value < 0`. from_chars reads "nan" and "inf" as numbers, so a
    // CSV field can bring them here.
    if (!std::isfinite(value)) refuse(loan, fmt::format("{} must be a finite number", what));
    if (positive ? value <= 0 : value < 0)
      refuse(loan,
             fmt::format("{} {} must be {}", what, value, positive ? "above 0" : "0 or more"));
  };
  finite("the amount", loan.amount, true);
  finite("the rate", loan.rate, false);
  finite("the installment", loan.installment, false);
  finite("the surcharge rate", loan.surcharge, false);
  const auto days = [&](std::string_view what, long value, bool positive) {
    // The upper bound is the largest signed 32-bit integer. With term and grace both between 0 and
    // it, the subtraction `loan.term - loan.grace` below cannot overflow.
    if (value < (positive ? 1 : 0) || value > 2147483647L)
      refuse(loan, fmt::format("{} {} must be a whole number of days {}", what, value,
                               positive ? "above 0" : "of 0 or more"));
  };
  // A term of 0 passes here because a loan with its own installment needs none. Without one, the
  // days left after the grace decide: term 90 and grace 90 leave 0 and are refused, term 360 and
  // grace 90 leave 270 and pass.
  days("the term", loan.term, false);
  days("the installment interval", loan.every, true);
  days("the grace", loan.grace, false);
  // The run reads anything else as 30/360 or as no interest; a new loan says
  // what it means.
  if (loan.calendar != "" && loan.calendar != "J" && loan.calendar != "C")
    refuse(loan, fmt::format("the calendar {:?} is not J (actual days), C (the period's days) or "
                             "blank (30/360)",
                             loan.calendar));
  // Only an absent code takes the default: rate 24 gives "A", rate 0 gives blank. A blank given
  // explicitly stays blank whatever the rate.
  if (!loan.pay_interest) loan.pay_interest = loan.rate > 0 ? "A" : "";
  if (*loan.pay_interest != "" && *loan.pay_interest != "A" && *loan.pay_interest != "V")
    refuse(loan,
           fmt::format("the pay code {:?} is not A, V or blank (no interest)", *loan.pay_interest));
  // As `tavek check` finds it: the run would compute an installment of the
  // whole amount, or a negative one.
  if (loan.installment <= 0 && loan.term - loan.grace <= 0)
    refuse(loan, fmt::format("no installment and no term after the grace (term {}, grace {}): "
                             "give a term longer than the grace, or an installment",
                             loan.term, loan.grace));

  const std::array<Value, 1> number{loan.number};
  if (exists(db, "SELECT 1 FROM msp WHERE n_prestamo = $1", number))
    refuse(loan, "the loan number is in use (table msp)");
  const std::array<Value, 1> clase{loan.clase};
  auto cmp = db.query("SELECT cpto_k FROM cmp WHERE clase = $1", clase);
  // Tested before the payroll type is looked up, so that a mistyped class is reported as such and
  // not as a class without loans.
  if (!cmp->next()) refuse(loan, fmt::format("there is no class {:?} (table cmp)", loan.clase));
  // Copied into a string of its own, since the result it is read from is released on the next
  // line.
  added.capital_concept = std::string{host::trim_right(cmp->text_view(0))};
  cmp.reset();
  if (added.capital_concept.empty())
    refuse(loan, fmt::format("class {} has no capital concept (cmp.cpto_k): its loans would have "
                             "no balance to deduct",
                             loan.clase));
  if (loan.payroll_type.empty()) loan.payroll_type = class_payroll_type(db, loan);
  const std::array<Value, 1> type{loan.payroll_type};
  // A type taken from the class's other loans is tested as well, not only one the clerk gave.
  if (!exists(db, "SELECT 1 FROM tnm WHERE tipo_nomina = $1", type))
    refuse(loan, fmt::format("there is no payroll type {:?} (table tnm)", loan.payroll_type));
  if (loan.date == 0) loan.date = today();
  // Interest is charged over each installment's interval.
  added.interest_every = loan.every;

  // The values stand in the order of the INSERT's column list, $1 to $15. A new column has to be
  // added at the same place in both, with its placeholder and the array's size.
  const std::array<Value, 15> row{loan.employee,
                                  loan.number,
                                  loan.clase,
                                  loan.payroll_type,
                                  host::format_iso_date(loan.date),
                                  loan.amount,
                                  std::int64_t{loan.term},
                                  std::int64_t{loan.every},
                                  *loan.pay_interest,
                                  loan.rate,
                                  std::int64_t{added.interest_every},
                                  std::int64_t{loan.grace},
                                  loan.installment,
                                  loan.surcharge,
                                  loan.calendar};
  db.execute(
      "INSERT INTO msp (empleado, n_prestamo, clase, tipo_nomina, f_prestamo, valor, plazo, "
      "amortizacion, pag_interes, i, per_i, per_gr_k, cuota, tasa_adic, calendar) VALUES ($1, $2, "
      "$3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15)",
      row);
  // The loan starts out owing its whole amount: a loan of 1200 gets a balance of 1200. Should this
  // INSERT fail, the msp row is already in, and the caller's rollback is what removes it.
  const std::array<Value, 3> balance{loan.number, added.capital_concept, loan.amount};
  db.execute("INSERT INTO saldo (n_prestamo, concepto, saldo) VALUES ($1, $2, $3)", balance);
  return added;
}

namespace {

template <class Number>
Number parsed(const NewLoan& loan, std::string_view column, std::string_view field) {
  // from_chars skips no leading blanks, so they are cut first. For a field of blanks only,
  // find_first_not_of gives npos; min() turns that into the field's size, and substr() yields an
  // empty text instead of throwing.
  const auto text =
      host::trim_right(field.substr(std::min(field.find_first_not_of(' '), field.size())));
  Number value{};
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The whole text must be used up, so "1,000" and "12x" are refused, and so is "30.0" for a whole
  // number, where reading stops at the point.
  if (text.empty() || ec != std::errc{} || ptr != end)
    refuse(loan, fmt::format("{} {:?} is not a {}", column, field,
                             std::is_integral_v<Number> ? "whole number" : "number"));
  return value;
}

}  // namespace

std::vector<NewLoan> read_new_loans(std::istream& in, std::string_view file) {
  // A valid header cannot come near the limit of 64 fields, as it may name each of the 14 known
  // columns only once.
  CsvReader reader{in, {.field_bytes = 4096, .fields = 64}};
  std::vector<NewLoan> loans;
  try {
    const auto header = reader.next();
    if (!header) throw LoanRefused(fmt::format("{} is empty: it needs a header row", file));
    constexpr std::array<std::string_view, 14> kColumns{
        "employee", "loan",        "class",    "amount", "rate",  "term",      "every",
        "type",     "installment", "calendar", "date",   "grace", "surcharge", "pay-interest"};
    // Maps each column name to its position, so columns may come in any order. std::less<> allows
    // lookups by string_view without building a string.
    std::map<std::string, std::size_t, std::less<>> at;
    for (std::size_t i = 0; i < header->fields.size(); ++i) {
      // Case and trailing blanks do not matter: "Amount " is the column amount.
      const auto name = host::ascii_lower(host::trim_right(header->fields[i]));
      // An unknown name is refused rather than ignored; otherwise a misspelt optional column would
      // quietly leave every loan on its default.
      if (std::ranges::find(kColumns, name) == kColumns.end())
        throw LoanRefused(fmt::format("{}: line {}: there is no column {:?}; the columns are {}",
                                      file, header->line, header->fields[i],
                                      fmt::join(kColumns, ", ")));
      if (!at.emplace(name, i).second)
        throw LoanRefused(
            fmt::format("{}: line {}: the column {} is named twice", file, header->line, name));
    }
    for (const auto required : {"employee", "loan", "class", "amount", "rate", "term", "every"}) {
      if (!at.contains(required))
        throw LoanRefused(
            fmt::format("{}: line {}: the column {} is required", file, header->line, required));
    }
    while (auto record = reader.next()) {
      NewLoan loan{};
      loan.line = record->line;
      const auto field = [&](std::string_view name) -> std::optional<std::string_view> {
        const auto found = at.find(name);
        // A row shorter than the header is read as if the fields it lacks were absent, so optional
        // ones keep their defaults and required ones are refused below.
        if (found == at.end() || found->second >= record->fields.size()) return std::nullopt;
        return record->fields[found->second];
      };
      // Set before any number is parsed, so that a refusal can name the loan as well as the line.
      // Blank codes are let through here; add_new_loan() refuses them.
      loan.number = field("loan").value_or("");
      loan.employee = field("employee").value_or("");
      loan.clase = field("class").value_or("");
      const auto number = [&](std::string_view name, auto& target) {
        const auto text = field(name);
        if (!text || !host::not_blank(*text)) return;
        // The target's type picks the parser: double for amounts and rates, long for days. A blank
        // field never gets this far and leaves the default.
        target = parsed<std::decay_t<decltype(target)>>(loan, name, *text);
      };
      for (const auto required : {"amount", "rate", "term", "every"}) {
        const auto text = field(required);
        if (!text || !host::not_blank(*text))
          refuse(loan, fmt::format("the column {} needs a value", required));
      }
      number("amount", loan.amount);
      number("rate", loan.rate);
      number("term", loan.term);
      number("every", loan.every);
      number("installment", loan.installment);
      number("grace", loan.grace);
      number("surcharge", loan.surcharge);
      loan.payroll_type = field("type").value_or("");
      loan.calendar = field("calendar").value_or("");
      // A blank field leaves the code unset, so add_new_loan() derives it from the rate.
      if (const auto code = field("pay-interest"); code && host::not_blank(*code))
        loan.pay_interest = std::string{host::trim_right(*code)};
      // A blank date stays 0, which add_new_loan() turns into today.
      if (const auto date = field("date"); date && host::not_blank(*date)) {
        const auto day = host::parse_iso_date(host::trim_right(*date));
        if (!day) refuse(loan, fmt::format("date {:?} is not a date YYYY-MM-DD", *date));
        loan.date = *day;
      }
      loans.push_back(std::move(loan));
    }
  } catch (const CsvError& e) {
    // Only the reader's own errors are reworded here; a LoanRefused thrown inside the try passes
    // through unchanged. Either way no list is returned, so one bad row refuses the whole file.
    throw LoanRefused(
        fmt::format("{}: line {}, field {}: {}", file, e.line(), e.field(), e.what()));
  }
  if (loans.empty()) throw LoanRefused(fmt::format("{} has no loans under its header", file));
  return loans;
}

}  // namespace sqlhost
