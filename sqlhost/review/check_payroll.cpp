// SPDX-License-Identifier: Apache-2.0
// The rules of a payroll's check, as a table, and the reading of what they
// look at: the period, the classes, the settings, and the loans in blocks.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "deduction/trace_switch.h"
#include "host/text.h"
#include "review/loan_calls.h"
#include "review/settings.h"
#include "rows/record_io.h"
#include "run/run_shape.h"
#include "schema/field_values.h"
#include "sqlhost/journal.h"
#include "sqlhost/liquidation.h"
#include "sqlhost/review.h"
#include "sqlhost/schema.h"

namespace sqlhost {

std::string_view name(Severity severity) {
  switch (severity) {
    case Severity::kWarning:
      return "warning";
    case Severity::kError:
      return "error";
  }
  return {};
}

std::string format_finding(const Finding& f) {
  return fmt::format("{}: {} {} {}: {}", name(f.severity), f.table, f.key, f.field, f.message);
}

namespace {

using review::CallOutcome;
using review::LoanCalls;
using review::ReadUnder;
using review::Setting;

// --- What the rules look at --------------------------------------------------

struct PeriodRow {
  std::string id;
  std::string payroll_type;
  host::CprRecord cpr;
  host::TnmRecord tnm;
};

struct ClassRow {
  std::string clase;
  host::CmpRecord cmp;
};

// A row of parametro or variable_concepto: the first part of its key (the
// payroll type, or the concept), the name, the value.
struct SettingRow {
  std::string owner;
  std::string name;
  std::string value;
};

struct Payroll {
  std::optional<PeriodRow> period;  // none: every payroll of the database
  std::vector<ClassRow> classes;    // of the loans looked at
  std::vector<SettingRow> parameters;
  std::vector<SettingRow> variables;  // of the classes' concepts, with a period
  bool trace_requested = false;
  // Entry codes with entries (of the period, or of any) and no account, where
  // the payroll keeps an account map.
  std::set<std::string> without_account;
};

// A loan with its class: whole records for the calls, else only the fields
// the rules on the rows read (read_row_fields()).
struct LoanRow {
  host::MspRecord msp;
  host::CmpRecord cmp;
  bool has_balance = false;  // a row of saldo on the class's capital concept
};

// Hands the findings of one rule to the sink.
class Emit {
 public:
  explicit Emit(const FindingSink& sink) : sink_{sink} {}
  void start(std::string_view rule) { rule_ = rule; }
  void operator()(Severity severity, std::string table, std::string key, std::string field,
                  std::string message) const {
    sink_({severity, std::string{rule_}, std::move(table), std::move(key), std::move(field),
           std::move(message)});
  }

 private:
  const FindingSink& sink_;
  std::string_view rule_;
};

std::string trimmed(std::string_view text) { return std::string{host::trim_right(text)}; }

std::string loan_key(const LoanRow& loan) { return trimmed(loan.msp.N_Prestamo); }

// The concept codes of a class, each with the field that holds it.
std::array<std::pair<std::string_view, std::string>, 3> concept_codes(const host::CmpRecord& cmp) {
  return {{{"cpto_i", trimmed(cmp.Cpto_I)},
           {"cpto_k", trimmed(cmp.Cpto_K)},
           {"cpto_adic", trimmed(cmp.Cpto_Adic)}}};
}

// The field of the class under which a setting is read.
std::string_view role_field(ReadUnder under) {
  return under == ReadUnder::kInterestConcept ? "cpto_i" : "cpto_k";
}

// --- Rules on the settings and classes ----------------------------------------

// The rows that set one of the procedure's settings, in the table it reads
// that setting from, with a value other than the one it passes as default
// (which reads as if the row were not there).
template <class Visit>
void for_each_setting(const Payroll& p, Visit&& visit) {
  const auto rows = [&](const std::vector<SettingRow>& all, std::string_view table, bool params) {
    for (const auto& row : all) {
      const Setting* setting = review::find_setting(row.name);
      if (setting == nullptr || (setting->under == ReadUnder::kPayrollType) != params) continue;
      if (row.value == setting->default_value) continue;
      visit(*setting, row, table);
    }
  };
  rows(p.parameters, "parametro", true);
  rows(p.variables, "variable_concepto", false);
}

std::string row_key(const SettingRow& row) { return fmt::format("{}/{}", row.owner, row.name); }

void variable_cut(const Payroll& p, const Emit& emit) {
  for_each_setting(p, [&](const Setting& s, const SettingRow& row, std::string_view table) {
    if (s.chars == 0 || host::trim_right(row.value).size() <= s.chars) return;
    const auto kept = review::kept(s, row.value);
    emit(Severity::kError, std::string{table}, row_key(row), "valor",
         fmt::format("{:?} is read as {:?}: the procedure keeps only its first {}, which is {}",
                     row.value, kept,
                     s.chars == 1 ? "character" : fmt::format("{} characters", s.chars),
                     s.reads_as(kept)));
  });
}

void variable_value(const Payroll& p, const Emit& emit) {
  for_each_setting(p, [&](const Setting& s, const SettingRow& row, std::string_view table) {
    if (s.chars != 0 && host::trim_right(row.value).size() > s.chars) return;  // variable-cut's
    const auto kept = review::kept(s, row.value);
    if (s.knows(kept)) return;
    emit(Severity::kWarning, std::string{table}, row_key(row), "valor",
         fmt::format("{:?} is not {}: it is read as {}", row.value, s.known, s.reads_as(kept)));
  });
}

void variable_name(const Payroll& p, const Emit& emit) {
  const auto rows = [&](const std::vector<SettingRow>& all, std::string_view table) {
    for (const auto& row : all) {
      if (const Setting* s = review::misspelt_setting(row.name))
        emit(Severity::kError, std::string{table}, row_key(row), "variable",
             fmt::format("{:?} is never read: the procedure asks for {:?}, letter for letter",
                         row.name, s->name));
    }
  };
  rows(p.parameters, "parametro");
  rows(p.variables, "variable_concepto");
}

void variable_unread(const Payroll& p, const Emit& emit) {
  // A run parameter set as a concept variable, or the other way round.
  for (const auto& row : p.parameters) {
    const Setting* s = review::find_setting(row.name);
    if (s != nullptr && s->under != ReadUnder::kPayrollType)
      emit(Severity::kWarning, "parametro", row_key(row), "nombre",
           fmt::format("{} is {}, never a run parameter: this row is not read", s->name,
                       review::where(s->under)));
  }
  for (const auto& row : p.variables) {
    const Setting* s = review::find_setting(row.name);
    if (s == nullptr) continue;
    if (s->under == ReadUnder::kPayrollType) {
      emit(Severity::kWarning, "variable_concepto", row_key(row), "variable",
           fmt::format("{} is {}, never a concept variable: this row is not read", s->name,
                       review::where(s->under)));
      continue;
    }
    // Set on a concept that the classes use, but never in the role the
    // variable is read under.
    const auto field = role_field(s->under);
    std::vector<std::string> uses;
    bool read = false;
    for (const auto& c : p.classes) {
      for (const auto& [role, code] : concept_codes(c.cmp)) {
        if (code != row.owner) continue;
        if (role == field)
          read = true;
        else
          uses.push_back(fmt::format("{} of class {}", role, c.clase));
      }
    }
    if (!read && !uses.empty())
      emit(Severity::kWarning, "variable_concepto", row_key(row), "concepto",
           fmt::format("{} is {}; {} is the {}, so this row is never read", s->name,
                       review::where(s->under), row.owner, fmt::join(uses, " and the ")));
  }
}

void shared_entry_code(const Payroll& p, const Emit& emit) {
  // Entry code -> concept code -> where the classes use it.
  std::map<std::string, std::map<std::string, std::vector<std::string>>> codes;
  std::map<std::string, std::set<std::string>> classes, fields;
  for (const auto& c : p.classes) {
    for (const auto& [field, code] : concept_codes(c.cmp)) {
      if (code.empty()) continue;
      const std::string entry{entry_code(code)};
      codes[entry][code].push_back(fmt::format("{} {}", c.clase, field));
      classes[entry].insert(c.clase);
      fields[entry].insert(std::string{field});
    }
  }
  for (const auto& [entry, by_code] : codes) {
    if (by_code.size() < 2) continue;
    std::vector<std::string> named;
    for (const auto& [code, uses] : by_code)
      named.push_back(fmt::format("{:?} ({})", code, fmt::join(uses, ", ")));
    emit(Severity::kError, "cmp", fmt::format("{}", fmt::join(classes[entry], "/")),
         fmt::format("{}", fmt::join(fields[entry], "/")),
         fmt::format("{} are all booked as {:?}: an entry keeps only the first {} characters of "
                     "its concept, so their entries cannot be told apart",
                     fmt::join(named, " and "), entry, kEntryCodeChars));
  }
}

// The balance is looked up on the capital concept: a class without one has
// no balance to bear interest, and its loans get no interest and no capital.
void no_capital_concept(const Payroll& p, const Emit& emit) {
  for (const auto& c : p.classes) {
    if (host::not_blank(c.cmp.Cpto_K) || !host::not_blank(c.cmp.Cpto_I)) continue;
    emit(Severity::kWarning, "cmp", c.clase, "cpto_k",
         fmt::format("the class has an interest concept, {}, but no capital concept: the balance "
                     "is looked up on the capital concept, so it reads 0 and its loans get no "
                     "interest and no capital",
                     trimmed(c.cmp.Cpto_I)));
  }
}

void no_account(const Payroll& p, const Emit& emit) {
  for (const auto& code : p.without_account) {
    emit(Severity::kWarning, "cuenta_concepto", code, "concepto",
         p.period ? fmt::format("the concept has entries in period {} and no account: its journal "
                                "is refused until it has one",
                                p.period->id)
                  : std::string{"the concept has entries and no account: the journal of their "
                                "periods is refused until it has one"});
  }
}

void trace_off(const Payroll& p, const Emit& emit) {
  if (!p.trace_requested) return;
  std::set<std::string> concepts;
  for (const auto& c : p.classes) {
    if (host::not_blank(c.cmp.Cpto_I)) concepts.insert(trimmed(c.cmp.Cpto_I));
  }
  for (const auto& row : p.variables) {
    if (row.name == "MSP:TAVEK" && concepts.contains(row.owner) &&
        deduction::trace_switch(row.value) != 0)
      return;
  }
  emit(Severity::kWarning, "variable_concepto",
       concepts.empty() ? std::string{"-"} : fmt::format("{}", fmt::join(concepts, "/")),
       "MSP:TAVEK",
       fmt::format("a trace is asked for, but no interest concept of {} has MSP:TAVEK on: no loan "
                   "is traced, and the trace holds at most the lines of day-mode loans whose "
                   "interest is not due",
                   p.period ? fmt::format("the payroll of period {}", p.period->id)
                            : std::string{"the classes"}));
}

// --- Rules on each loan ----------------------------------------------------------

void pay_code(const Payroll&, const LoanRow& loan, const CallOutcome*, const Emit& emit) {
  const char code = loan.msp.Pag_Interes.value();
  if (code == 'A' || code == 'V' || code == ' ') return;
  const std::string text{loan.msp.Pag_Interes.view()};
  emit(Severity::kWarning, "msp", loan_key(loan), "pag_interes",
       code == 'a' || code == 'v'
           ? fmt::format("{:?} is read as no interest: only a capital A or V lets interest be "
                         "computed",
                         text)
           : fmt::format("{:?} is not A, V or blank: it is read as no interest", text));
}

void calendar(const Payroll&, const LoanRow& loan, const CallOutcome*, const Emit& emit) {
  const auto code = trimmed(loan.msp.Calendar);
  if (code.empty() || code == "J" || code == "C" || code == "c") return;
  emit(Severity::kWarning, "msp", loan_key(loan), "calendar",
       code == "j" ? std::string{"\"j\" is read as J by the due check, but as 30/360 for the "
                                 "interest year and the ledger: write J"}
                   : fmt::format("{:?} is not J, C or blank: it is read as 30/360", code));
}

void no_term(const Payroll&, const LoanRow& loan, const CallOutcome*, const Emit& emit) {
  if (loan.msp.Cuota > 0) return;
  const auto left = std::int64_t{loan.msp.Plazo} - loan.msp.Per_Gr_K;
  if (left > 0) return;
  emit(Severity::kError, "msp", loan_key(loan), "plazo",
       left == 0 ? fmt::format("no installment (cuota {}) and no term after the grace (plazo {}, "
                               "per_gr_k {}): the run computes one installment of the whole "
                               "amount and a period's interest",
                               loan.msp.Cuota, loan.msp.Plazo, loan.msp.Per_Gr_K)
                 : fmt::format("no installment (cuota {}), and the grace (per_gr_k {}) is "
                               "longer than the term (plazo {}): the run computes a negative "
                               "installment, and no capital is ever deducted",
                               loan.msp.Cuota, loan.msp.Per_Gr_K, loan.msp.Plazo));
}

void no_balance(const Payroll&, const LoanRow& loan, const CallOutcome*, const Emit& emit) {
  if (loan.has_balance || !host::not_blank(loan.cmp.Cpto_K)) return;
  emit(Severity::kWarning, "saldo", fmt::format("{}/{}", loan_key(loan), trimmed(loan.cmp.Cpto_K)),
       "saldo",
       fmt::format("the loan has no balance row on its capital concept {}: its balance reads 0, "
                   "so it bears no interest and no capital is deducted",
                   trimmed(loan.cmp.Cpto_K)));
}

// Whether the interest would exceed the installment, decided from the call
// itself rather than from a second working of the arithmetic: the loan's
// call runs as the period's run would (nothing written), and its call
// record says what interest it booked; the installment is MSP:Cuota as the
// call left it, the one it computed for a loan that had none. The capital
// part is the installment less the interest, so an interest not below the
// installment deducts no capital. An installment of 0 or below is the
// no-term rule's.
void interest_exceeds_installment(const Payroll&, const LoanRow& loan, const CallOutcome* call,
                                  const Emit& emit) {
  if (call == nullptr) return;
  const auto& outcome = *call;
  if (!outcome.finished || !outcome.call.interest.booked) return;
  const double interest = outcome.call.interest.amount;
  if (!(outcome.installment > 0) || interest < outcome.installment) return;
  emit(Severity::kError, "msp", loan_key(loan), "cuota",
       fmt::format("the interest of the period, {}, {} the installment {}: no capital is "
                   "deducted, and the loan is never paid off",
                   interest, interest > outcome.installment ? "exceeds" : "equals",
                   outcome.installment));
}

void call_failed(const Payroll&, const LoanRow& loan, const CallOutcome* call, const Emit& emit) {
  if (call == nullptr) return;
  const auto& outcome = *call;
  if (!outcome.failure.empty())
    emit(Severity::kError, "msp", loan_key(loan), "-",
         fmt::format("the loan's call fails: {}", outcome.failure));
  for (const auto& stop : outcome.stops)
    emit(Severity::kError, "lib", loan_key(loan), "-",
         fmt::format("the loan's ledger statement fails: {} (statement: {})", stop.message,
                     stop.statement));
}

// --- The table of rules --------------------------------------------------------

struct RuleBody {
  CheckRule rule;
  void (*on_payroll)(const Payroll&, const Emit&) = nullptr;
  void (*on_loan)(const Payroll&, const LoanRow&, const CallOutcome*, const Emit&) = nullptr;
};

const std::array<RuleBody, 14> kRules{{
    {{"variable-cut",
      "a run parameter or concept variable longer than the characters the procedure reads of it",
      false},
     variable_cut},
    {{"variable-value",
      "a run parameter or concept variable (interest mode, rate type, sub-periods, trace, due "
      "check, overdue count) outside the values the procedure knows, and what it is read as",
      false},
     variable_value},
    {{"variable-name",
      "a row whose name differs from a setting the procedure reads only in letter case or "
      "trailing blanks: it is never read",
      false},
     variable_name},
    {{"variable-unread",
      "a setting in the wrong table, or on a concept the classes use only in another role: it "
      "is never read",
      false},
     variable_unread},
    {{"shared-entry-code",
      "concept codes of the classes that share their first four characters: their entries "
      "cannot be told apart",
      false},
     shared_entry_code},
    {{"no-capital-concept",
      "a class with an interest concept but no capital concept: its balance reads 0", false},
     no_capital_concept},
    {{"no-account",
      "a concept with entries and no row in the account map (cuenta_concepto), where the payroll "
      "keeps one: its period's journal is refused",
      false},
     no_account},
    {{"trace-off", "a trace asked for where no interest concept has MSP:TAVEK on", false},
     trace_off},
    {{"pay-code", "a loan's pay code other than A, V or blank, and what it is read as", false},
     nullptr,
     pay_code},
    {{"calendar", "a loan's calendar code other than J, C or blank, and what it is read as", false},
     nullptr,
     calendar},
    {{"no-term", "a loan with no installment and no term to compute one over", false},
     nullptr,
     no_term},
    {{"no-balance", "a loan without a balance row on its class's capital concept", false},
     nullptr,
     no_balance},
    {{"interest-exceeds-installment",
      "a loan whose interest of the period would not be less than its installment: no capital "
      "is deducted",
      true},
     nullptr,
     interest_exceeds_installment},
    {{"call-failed", "a loan whose call fails, or whose ledger statement fails", true},
     nullptr,
     call_failed},
}};

// --- Reading -------------------------------------------------------------------

std::optional<PeriodRow> read_period_row(Connection& db, const std::string& id) {
  const std::array<Value, 1> params{id};
  auto rows = db.query(
      "SELECT cpr.tipo_nomina, cpr.f_ini, cpr.f_fin, tnm.div_adic, tnm.mult_adic, tnm.dias_p "
      "FROM cpr JOIN tnm ON tnm.tipo_nomina = cpr.tipo_nomina WHERE cpr.periodo = $1",
      params);
  if (!rows->next()) return std::nullopt;
  const ColumnIndex at{*rows};
  return PeriodRow{.id = id,
                   .payroll_type = rows->text(at["tipo_nomina"]),
                   .cpr = read_cpr(*rows, at),
                   .tnm = read_tnm(*rows, at)};
}

// Keeps the classes that loans of the payroll type belong to. The loans are
// looked at only until every class has been seen: where the loans use all
// the classes the first few show them, instead of a reading of every loan.
void keep_classes_in_use(Connection& db, const std::string& payroll_type,
                         std::vector<ClassRow>& classes) {
  std::set<std::string, std::less<>> unseen;
  for (const auto& c : classes) unseen.insert(c.clase);
  const std::array<Value, 1> params{payroll_type};
  auto rows = db.scan("SELECT clase FROM msp WHERE tipo_nomina = $1", params);
  while (!unseen.empty() && rows->next()) {
    if (const auto found = unseen.find(rows->text_view(0)); found != unseen.end())
      unseen.erase(found);
  }
  std::erase_if(classes, [&](const ClassRow& c) { return unseen.contains(c.clase); });
}

Payroll read_payroll(Connection& db, const CheckOptions& options) {
  Payroll p;
  p.trace_requested = options.trace_requested;
  std::vector<Value> by_type;
  if (!options.period.empty()) {
    p.period = read_period_row(db, options.period);
    if (!p.period) throw CheckError(fmt::format("the period {:?} does not exist", options.period));
    by_type.emplace_back(p.period->payroll_type);
  }
  const bool all = by_type.empty();
  {
    auto rows = db.query(
        "SELECT clase, cpto_k, cpto_i, vlr_i_exc, cpto_adic, vlr_min_adic FROM cmp ORDER BY clase");
    const ColumnIndex at{*rows};
    while (rows->next()) p.classes.push_back({rows->text(at["clase"]), read_cmp(*rows, at)});
  }
  if (p.period) keep_classes_in_use(db, p.period->payroll_type, p.classes);
  {
    auto rows = db.query(fmt::format("SELECT tipo_nomina, nombre, valor FROM parametro {} "
                                     "ORDER BY tipo_nomina, nombre",
                                     all ? "" : "WHERE tipo_nomina = $1"),
                         by_type);
    while (rows->next()) p.parameters.push_back({rows->text(0), rows->text(1), rows->text(2)});
  }
  std::set<std::string> concepts;
  for (const auto& c : p.classes)
    for (const auto& [field, code] : concept_codes(c.cmp)) concepts.insert(code);
  auto rows = db.query(
      "SELECT concepto, variable, valor FROM variable_concepto ORDER BY concepto, variable");
  while (rows->next()) {
    SettingRow row{trimmed(rows->text_view(0)), rows->text(1), rows->text(2)};
    if (all || concepts.contains(row.owner)) p.variables.push_back(std::move(row));
  }
  // A payroll that keeps no account map does not journal its periods.
  if (!read_account_map(db).empty())
    p.without_account = concepts_without_account(db, options.period);
  return p;
}

// The loans of a block with their classes ($1 the payroll type, then the
// loan number the block comes after and at most how many loans), as the run
// reads them (block_sql()), and without the payroll type for every payroll.
// Without the calls only the columns the loan rules read of the rows are
// read: a rule on the rows that reads another field adds it here and in
// read_row_fields().
std::string loans_sql(bool every_payroll, bool whole_records) {
  return fmt::format(
      "SELECT {} FROM msp JOIN cmp ON cmp.clase = msp.clase WHERE {}msp.n_prestamo > ${} "
      "ORDER BY msp.n_prestamo LIMIT ${}",
      whole_records
          ? "msp.*, cmp.cpto_k, cmp.cpto_i, cmp.vlr_i_exc, cmp.cpto_adic, cmp.vlr_min_adic"
          : "msp.n_prestamo, msp.pag_interes, msp.calendar, msp.cuota, msp.plazo, "
            "msp.per_gr_k, cmp.cpto_k",
      every_payroll ? "" : "msp.tipo_nomina = $1 AND ", every_payroll ? 1 : 2,
      every_payroll ? 2 : 3);
}

// A row of loans_sql(_, false), read as the loan's whole record would be.
LoanRow read_row_fields(const Rows& rows) {
  LoanRow loan;
  int column = 0;
  const auto loan_field = [&](auto& field) {
    read_field(rows, column++, field, "loan", "n_prestamo");
  };
  loan_field(loan.msp.N_Prestamo);
  loan_field(loan.msp.Pag_Interes);
  loan_field(loan.msp.Calendar);
  loan_field(loan.msp.Cuota);
  loan_field(loan.msp.Plazo);
  loan_field(loan.msp.Per_Gr_K);
  read_field(rows, column, loan.cmp.Cpto_K, "loan class", "clase");
  return loan;
}

// Which balance rows a block of loans has, read as the run reads them: the
// keys of every row of the block's range of loan numbers at once, instead of
// a lookup per loan.
class BlockBalances {
 public:
  // The balance rows of the loans whose numbers lie after `after` and up to
  // `last`, both as the database holds them.
  BlockBalances(Connection& db, std::string_view after, std::string_view last) : after_{after} {
    const std::array<Value, 2> range{std::string{after}, std::string{last}};
    // The keys alone, as block_balances_sql() reads the range: whether a
    // row is there is all the rule asks.
    auto rows = db.query(
        "SELECT n_prestamo, concepto FROM saldo WHERE n_prestamo > $1 AND n_prestamo <= $2", range);
    keys_.reserve(kBlockLoans);
    while (rows->next())
      keys_.emplace_back(std::string{rows->text_view(0)}, std::string{rows->text_view(1)});
    // Byte order, whatever order the engine gives them in.
    if (!std::ranges::is_sorted(keys_)) std::ranges::sort(keys_);
  }

  // Whether the loan has a balance row on the concept, both codes without
  // their trailing blanks, as the payroll's balance lookup finds them.
  bool has(Connection& db, std::string_view n_prestamo, std::string_view concept_code) const {
    const auto loan = host::trim_right(n_prestamo);
    const auto code = host::trim_right(concept_code);
    // Without its blanks a loan number can sort before the block (its
    // number is the previous block's last one but for blanks): asked alone.
    if (loan <= std::string_view{after_}) {
      const std::array<Value, 2> params{std::string{loan}, std::string{code}};
      auto rows =
          db.query("SELECT count(*) FROM saldo WHERE n_prestamo = $1 AND concepto = $2", params);
      return rows->next() && rows->integer(0) > 0;
    }
    const auto found = std::ranges::lower_bound(keys_, std::pair{loan, code}, {}, [](const Key& k) {
      return std::pair<std::string_view, std::string_view>{k.first, k.second};
    });
    return found != keys_.end() && found->first == loan && found->second == code;
  }

 private:
  using Key = std::pair<std::string, std::string>;  // loan number, concept
  std::string after_;
  std::vector<Key> keys_;  // in byte order
};

// The loans looked at, a block at a time in loan-number order, each with its
// class and whether it has a balance row on the class's capital concept.
// A block is read as a run reads it: its loans by their range of numbers,
// then its balances in one read of that range.
class LoanBlocks {
 public:
  LoanBlocks(Connection& db, const Payroll& p, bool whole_records)
      : db_{db}, p_{p}, whole_records_{whole_records}, sql_{loans_sql(!p.period, whole_records)} {
    block_.reserve(kBlockLoans);
  }

  // The next block; an empty one once every loan has been read.
  const std::vector<LoanRow>& next() {
    block_.clear();
    if (done_) return block_;
    std::vector<Value> params;
    if (p_.period) params.emplace_back(p_.period->payroll_type);
    params.emplace_back(after_);
    params.emplace_back(static_cast<std::int64_t>(kBlockLoans));
    std::string last;
    {
      auto rows = db_.query(sql_, params);
      const ColumnIndex at{*rows};
      const int n_prestamo = at["n_prestamo"];
      if (whole_records_) {
        const RecordColumns<host::MspRecord> msp{at};
        const RecordColumns<host::CmpRecord> cmp{at};
        while (rows->next()) {
          block_.push_back({.msp = msp.read(*rows), .cmp = cmp.read(*rows)});
          last.assign(rows->text_view(n_prestamo));
        }
      } else {
        while (rows->next()) {
          block_.push_back(read_row_fields(*rows));
          last.assign(rows->text_view(n_prestamo));
        }
      }
    }
    done_ = block_.size() < kBlockLoans;
    if (block_.empty()) return block_;
    const BlockBalances balances{db_, after_, last};
    for (auto& loan : block_)
      loan.has_balance = balances.has(db_, loan.msp.N_Prestamo.view(), loan.cmp.Cpto_K.view());
    after_ = std::move(last);
    return block_;
  }

 private:
  Connection& db_;
  const Payroll& p_;
  const bool whole_records_;
  const std::string sql_;
  std::string after_;  // the last loan number of the block before
  bool done_ = false;
  std::vector<LoanRow> block_;
};

// Every rule on one loan, in table order; those on its call only with the
// call's outcome, and the others only with its row (rows_too).
void check_loan(const Payroll& p, const LoanRow& loan, const CallOutcome* call, bool rows_too,
                Emit& emit) {
  for (const auto& body : kRules) {
    if (body.on_loan == nullptr || (!rows_too && !body.rule.needs_calls)) continue;
    emit.start(body.rule.name);
    body.on_loan(p, loan, call, emit);
  }
}

// The loans' calls on the caller's connection, one after another.
void check_loans_one_by_one(Connection& db, const Payroll& p, bool run_calls, Emit& emit) {
  std::optional<review::LoanCalls> calls;
  if (p.period && run_calls)
    calls.emplace(db, p.period->payroll_type, p.period->cpr, p.period->tnm);
  // The calls need the loans' whole records; the rules on the rows, a few fields.
  LoanBlocks blocks{db, p, calls.has_value()};
  for (const auto* block = &blocks.next(); !block->empty(); block = &blocks.next()) {
    for (const auto& loan : *block) {
      const CallOutcome* call = calls ? &calls->run(loan.msp, loan.cmp) : nullptr;
      check_loan(p, loan, call, true, emit);
    }
  }
}

// What a loan's call in the run did, as the rules on calls look at it.
CallOutcome outcome_of(const LoanResult& result) {
  return {.finished = result.call.record.finished && result.failure.empty(),
          .call = result.call.record,
          // A computed installment is always stored: the last store holds it.
          .installment =
              result.call.stores.empty() ? result.loan.Cuota : result.call.stores.back().Cuota,
          .failure = result.failure,
          .stops = result.call.ledger_stops};
}

// The run's loans in loan-number order, each met with its row from the pass
// of the rules on the rows, read on the check's connection beside it. Both
// come in the byte order of the loan numbers: a loan of the rows the run did
// not call gets the rules on its row alone, one the rows do not hold (written
// between the two reads) those on its call alone.
class CallFindings final : public LiquidationObserver {
 public:
  CallFindings(Connection& db, const Payroll& p, Emit& emit)
      : p_{p}, emit_{emit}, rows_{db, p, false} {}

  void loan_done(const LoanResult& result) override {
    const std::string_view number = result.loan.N_Prestamo.view();
    const LoanRow* row = peek();
    for (; row != nullptr && row->msp.N_Prestamo.view() < number; row = peek()) {
      check_loan(p_, *row, nullptr, true, emit_);
      ++at_;
    }
    const auto call = outcome_of(result);
    if (row != nullptr && row->msp.N_Prestamo.view() == number) {
      check_loan(p_, *row, &call, true, emit_);
      ++at_;
    } else {
      LoanRow unread;
      unread.msp = result.loan;
      check_loan(p_, unread, &call, false, emit_);
    }
  }

  // The loans of the rows after the run's last.
  void finish() {
    for (const LoanRow* row = peek(); row != nullptr; row = peek()) {
      check_loan(p_, *row, nullptr, true, emit_);
      ++at_;
    }
  }

 private:
  const LoanRow* peek() {
    if (block_ == nullptr || at_ == block_->size()) {
      block_ = &rows_.next();
      at_ = 0;
    }
    return at_ < block_->size() ? &(*block_)[at_] : nullptr;
  }

  const Payroll& p_;
  Emit& emit_;
  LoanBlocks rows_;
  const std::vector<LoanRow>* block_ = nullptr;
  std::size_t at_ = 0;
};

// The loans' calls made by a run of the period that only looks (a dry run
// on connections of its own), at the run's speed: its block reads and its
// threads. A failed ledger statement is a finding, and the run goes on, as
// it does past a failed call.
void check_loans_in_a_run(Connection& db, const Payroll& p, const CheckOptions& options,
                          Emit& emit) {
  LiquidationOptions run;
  run.db = options.db;
  run.period = p.period->id;
  run.threads = std::max(options.threads, 1U);
  run.dry_run = true;
  run.look_only = true;
  run.on_ledger_error = LedgerErrorPolicy::kContinue;
  try {
    CallFindings findings{db, p, emit};
    liquidate(run, findings);
    findings.finish();
  } catch (const LookOutdated&) {
    // A writer committed as the run's connections opened, before any loan
    // was looked at: the calls are made one by one on the check's own
    // connection, which reads one state throughout.
    check_loans_one_by_one(db, p, true, emit);
  }
}

}  // namespace

std::span<const CheckRule> check_rules() {
  static const auto rules = [] {
    std::vector<CheckRule> all;
    for (const auto& body : kRules) all.push_back(body.rule);
    return all;
  }();
  return rules;
}

void check_payroll(Connection& db, const CheckOptions& options, const FindingSink& sink) {
  db.begin_snapshot({});
  const Transaction read_only{db};  // rolled back: the calls' stores stay in their records
  const Payroll payroll = read_payroll(db, options);
  Emit emit{sink};
  for (const auto& body : kRules) {
    if (body.on_payroll == nullptr) continue;
    emit.start(body.rule.name);
    body.on_payroll(payroll, emit);
  }
  if (payroll.period && options.run_calls && !options.db.empty())
    check_loans_in_a_run(db, payroll, options, emit);
  else
    check_loans_one_by_one(db, payroll, options.run_calls, emit);
}

}  // namespace sqlhost
