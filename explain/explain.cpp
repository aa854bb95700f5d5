// SPDX-License-Identifier: Apache-2.0
// Running one loan traced, and telling its steps from the figures they recorded.
#include "explain/explain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "deduction/procedure.h"

namespace explain {

std::string_view name(StepKind kind) {
  switch (kind) {
    case StepKind::installment:
      return "installment";
    case StepKind::due_check:
      return "due";
    case StepKind::interest:
      return "interest";
    case StepKind::capital:
      return "capital";
    case StepKind::surcharge:
      return "surcharge";
  }
  return "?";
}

std::string_view name(Unit unit) {
  switch (unit) {
    case Unit::amount:
      return "amount";
    case Unit::rate:
      return "rate";
    case Unit::factor:
      return "factor";
    case Unit::days:
      return "days";
    case Unit::count:
      return "count";
    case Unit::date:
      return "date";
  }
  return "?";
}

// --- The tracing helper library ---------------------------------------------

std::string TracingHelpers::VARCPTGEN(std::string_view concept_code, std::string_view create,
                                      std::string_view ask, std::string_view variable,
                                      std::uint8_t option) {
  if (variable == "MSP:TAVEK") return "1";
  std::string answer = ForwardingHelpers::VARCPTGEN(concept_code, create, ask, variable, option);
  if (variable == "MSP:TipInt") answers_.rate_type = answer;
  return answer;
}

host::Real TracingHelpers::O_SLDMSP(std::string_view loan, std::string_view concept_code,
                                    host::BalanceOptions options) {
  const host::Real balance = ForwardingHelpers::O_SLDMSP(loan, concept_code, options);
  answers_.balances.push_back(balance);
  return balance;
}

namespace {

// A table library that keeps the trace lines and passes the rest on.
class GatheringTables final : public host::TableLibrary {
 public:
  explicit GatheringTables(host::TableLibrary& inner) : inner_{inner} {}

  std::vector<std::string> lines;

  void put_msp(const host::MspRecord& record) override { inner_.put_msp(record); }
  void add_rru(const host::RruRecord& record) override {
    lines.emplace_back(host::trim_right(record.line()));
  }
  void send_lib_sql(std::string_view statement) override { inner_.send_lib_sql(statement); }
  bool next_lib(host::LibRecord& buffer) override { return inner_.next_lib(buffer); }
  std::string error() const override { return inner_.error(); }
  std::string file_error() const override { return inner_.file_error(); }

 private:
  host::TableLibrary& inner_;
};

// Puts a thread host's services back as they were, however the call ends.
class ServicesRestored {
 public:
  explicit ServicesRestored(host::ThreadHost& thread)
      : thread_{thread}, tables_{thread.tables}, helpers_{thread.helpers} {}
  ~ServicesRestored() {
    thread_.tables = tables_;
    thread_.helpers = helpers_;
  }
  ServicesRestored(const ServicesRestored&) = delete;
  ServicesRestored& operator=(const ServicesRestored&) = delete;

 private:
  host::ThreadHost& thread_;
  host::TableLibrary* tables_;
  host::HelperLibrary* helpers_;
};

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

// A figure the call computed, as the account shows it: a zero its arithmetic
// left negative is plain 0.
double shown(double figure) { return figure == 0 ? 0.0 : figure; }

// A date as the account shows it: 0 for a serial that holds no date.
host::DaySerial shown_date(host::DaySerial serial) { return host::holds_date(serial) ? serial : 0; }

}  // namespace

// --- Plain words for numbers ----------------------------------------------------

namespace {

// Digits with a blank between groups of three: 1234567 is "1 234 567".
std::string grouped(const std::string& number) {
  const auto begin = number.find_first_of("0123456789");
  if (begin == std::string::npos) return number;
  const auto point = std::min(number.find('.'), number.size());
  std::string out = number.substr(0, begin);
  for (auto at = begin; at < point; ++at) {
    if (at > begin && (point - at) % 3 == 0) out += ' ';
    out += number[at];
  }
  return out + number.substr(point);
}

std::string printed(double value, int decimals) {
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string out{text};
  if (out.find('.') != std::string::npos) {
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
  }
  if (out == "-0") out = "0";
  return out;
}

// An amount: a whole amount as it stands, a fraction (a surcharge is kept
// unrounded) to two decimals, or to as many as show its first digits when
// it is smaller than a cent.
std::string amount(double value) {
  if (!std::isfinite(value)) return "?";
  if (value == std::trunc(value) || std::fabs(value) >= 1e15) return grouped(printed(value, 0));
  if (std::fabs(value) >= 0.01) return grouped(printed(value, 2));
  return printed(value, 1 - static_cast<int>(std::floor(std::log10(std::fabs(value)))) + 2);
}

// A plain number: up to 4 significant digits after the point.
std::string plain(double value) {
  if (!std::isfinite(value)) return "?";
  const double magnitude = std::fabs(value);
  const int decimals = magnitude >= 1 || magnitude == 0
                           ? 4
                           : 3 - static_cast<int>(std::floor(std::log10(magnitude)));
  return grouped(printed(value, decimals > 10 ? 10 : decimals));
}

std::string percent(double fraction) { return plain(fraction * 100) + " %"; }

std::string day_text(host::DaySerial serial) {
  if (!host::holds_date(serial)) return "(no date)";
  const auto c = host::civil(serial);
  char text[40];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d", c.day, c.month, c.year);
  return text;
}

std::string whole(double value) {
  return std::isfinite(value) ? printed(value, 0) : std::string{"?"};
}

// --- The steps ----------------------------------------------------------------------

struct Reader {
  const host::ThreadHost& thread;
  const HelperAnswers& answers;
  const host::CallRecord& call;
  const host::CallFigures& figures;

  Step installment() const {
    Step step{StepKind::installment, {}, {}, {}, {}};
    const auto& MSP = thread.MSP;
    if (!call.stored_installment) {
      const double stored = MSP.Cuota;  // the call leaves a stored installment as it is
      step.result = Figure{"installment", Unit::amount, stored};
      step.rule = "an installment greater than 0 stored with the loan is deducted as it stands";
      step.text = "Installment: " + amount(stored) + ", as stored with the loan.";
      return step;
    }
    const auto& computed = figures.installment;
    const double term = MSP.Plazo, grace = MSP.Per_Gr_K, interval = MSP.Amortizacion;
    const double count = shown(computed.count), year_days = shown(computed.year_days);
    const double yearly = shown(MSP.I) / 100, period_days = computed.interest_period;
    const double rate = shown(computed.rate), factor = shown(computed.factor);
    const double loan_value = shown(MSP.Valor), at_loan_date = shown(computed.at_loan_date);
    const double financed = shown(computed.financed);
    const double installment = shown(*call.stored_installment);
    step.inputs = {{"term", Unit::days, term},
                   {"grace on capital", Unit::days, grace},
                   {"days between installments", Unit::days, interval},
                   {"number of installments", Unit::count, count},
                   {"yearly rate", Unit::rate, yearly},
                   {"days of an interest period", Unit::days, period_days},
                   {"days of the interest year", Unit::days, year_days},
                   {"rate per interest period", Unit::rate, rate},
                   {"installment factor", Unit::factor, factor},
                   {"value of the loan", Unit::amount, loan_value},
                   {"ledger movements at the loan date", Unit::amount, at_loan_date},
                   {"value to finance", Unit::amount, financed}};
    step.result = Figure{"installment", Unit::amount, installment};
    step.rule =
        "a loan with no installment (0 or below) gets the level installment that pays the value "
        "less its ledger movements, brought to the loan date, over (term - grace) / interval "
        "installments at the rate per interest period; it is stored with the loan";
    std::string installments = "(" + whole(term) + " days less " + whole(grace) + " grace) / " +
                               whole(interval) + " = " + plain(count) + " installments";
    if (count == 0) installments += ", counted as 1";
    step.text = "Installment: none stored, so computed and stored: " + installments + "; rate " +
                percent(yearly) + " a year for " + whole(period_days) + " days of " +
                whole(year_days) + " = " + percent(rate) + " a period, factor " +
                printed(factor, 8) + "; value " + amount(loan_value) +
                " less ledger movements at the loan date " + amount(at_loan_date) + " = " +
                amount(financed) + ", times the factor = " + amount(installment) + ".";
    return step;
  }

  Step due_check() const {
    Step step{StepKind::due_check, {}, {}, {}, {}};
    if (call.due_check == host::DueCheck::off) {
      step.rule =
          "the check runs only when the capital concept's variable Msp:VerificaPag is \"S\"";
      step.text =
          "Due: not checked (Msp:VerificaPag is not \"S\"): the installment is deducted "
          "in every period.";
      return step;
    }
    // The check counts from the last deduction it left in the buffer.
    const host::DaySerial last = shown_date(thread.MSP.F_Ult_Dscto);
    const double interval = thread.MSP.Amortizacion;
    const host::DaySerial limit = figures.due.limit;
    const bool actual_days = host::upper_trimmed(thread.MSP.Calendar) == "J";
    step.inputs = {{"last deduction", Unit::date, static_cast<double>(last)},
                   {"days between installments", Unit::days, interval},
                   {"last day of the period", Unit::date, static_cast<double>(thread.CPR.F_Fin)},
                   {"limit", Unit::date, static_cast<double>(limit)}};
    step.result = Figure{"next installment", Unit::date, static_cast<double>(call.next_deduction)};
    step.rule =
        std::string{
            "an installment is due when the last deduction plus the days between "
            "installments falls on or before the period's last day, counted in "
            "February to the 30th; "} +
        (actual_days ? "calendar J adds actual days"
                     : "the loan's calendar adds days in the 30/360 commercial calendar");
    std::string limit_text = day_text(limit);
    if (limit != thread.CPR.F_Fin)
      limit_text += " (the period's end " + day_text(thread.CPR.F_Fin) + " counted to the 30th)";
    const std::string next = "next installment " + day_text(call.next_deduction) +
                             " (last deduction " + day_text(last) + " + " + whole(interval) +
                             " days)";
    if (call.due_check == host::DueCheck::not_due) {
      step.text = "Not due: " + next + " is after the limit " + limit_text +
                  ": nothing is deducted this period.";
      return step;
    }
    step.text = "Due: " + next + " is on or before the limit " + limit_text + ".";
    const double intervals = figures.due.intervals;
    if (intervals > 1) {
      step.inputs.push_back({"installment intervals run", Unit::count, intervals});
      step.text += " " + whole(intervals) +
                   " installment intervals have run since the last deduction; one installment is "
                   "deducted.";
    }
    return step;
  }

  // The rate of the period, in words.
  std::string rate_words() const {
    const auto& interest = figures.interest;
    const double period_rate = shown(interest.rate);
    const double yearly = shown(thread.MSP.I) / 100;
    switch (interest.rate_rule) {
      case host::RateRule::compound:
        return "rate " + percent(yearly) + " a year, compound over " +
               std::to_string(interest.sub_periods) + " sub-periods = " + percent(period_rate) +
               " for the period";
      case host::RateRule::per_period:
        return "rate " + percent(period_rate) + " for the period, as given";
      case host::RateRule::simple:
        break;
    }
    return "rate " + percent(yearly) + " a year for " + whole(interest.days) + " days of " +
           whole(interest.year_days) + " = " + percent(period_rate) + " for the period";
  }

  std::string rate_rule() const {
    switch (figures.interest.rate_rule) {
      case host::RateRule::compound:
        return "rate type A: the yearly rate compounded over MSP:NPer sub-periods "
               "(2 when not set)";
      case host::RateRule::per_period:
        return "rate type E: the loan's rate per period as it stands";
      case host::RateRule::simple:
        break;
    }
    return "default rate type: the yearly rate for the days of interest in a year of 360 days "
           "(calendar J: the actual year)";
  }

  Step interest() const {
    Step step{StepKind::interest, {}, {}, {}, {}};
    const auto& figure = figures.interest;
    step.result = Figure{"interest", Unit::amount, call.interest.amount};
    if (call.interest_step == host::InterestStep::skipped) {
      const bool has_concept = host::not_blank(thread.CMP.Cpto_I);
      step.rule =
          "interest is charged only when the loan class has an interest concept and the "
          "loan's pay code is A or V (capital letters)";
      const std::string pay_code{host::trim_right(thread.MSP.Pag_Interes.view())};
      step.text = !has_concept       ? "Interest: none: the loan class has no interest concept."
                  : pay_code.empty() ? "Interest: none: the loan has no pay code (A or V)."
                                     : "Interest: none: the loan's pay code \"" + pay_code +
                                           "\" is not A or V (capital letters).";
      return step;
    }
    const double base = shown(figure.balance);
    const double balance = answers.balances.empty() ? kMissing : answers.balances.front();
    const double exempt = thread.CMP.Vlr_I_Exc;
    const std::string balance_text =
        "balance " + amount(balance) + " less " + amount(exempt) + " exempt = " + amount(base);
    step.inputs = {{"balance", Unit::amount, balance},
                   {"exempt part", Unit::amount, exempt},
                   {"balance bearing interest", Unit::amount, base}};

    if (call.interest_step == host::InterestStep::days_not_due) {
      // The last interest date and the interest period as the step left them in the buffer.
      const host::DaySerial from = shown_date(thread.MSP.F_Ult_Int);
      const double period = thread.MSP.Per_I;
      const double allowance = figure.allowance;
      step.inputs.push_back({"last interest date", Unit::date, static_cast<double>(from)});
      step.inputs.push_back({"days of an interest period", Unit::days, period});
      step.rule =
          "day mode: interest is charged only when the loan's interest period, counted "
          "from its last interest date, ends by the period's last day (in February "
          "counted to the 30th)";
      std::string end = day_text(thread.CPR.F_Fin);
      if (allowance > 0) end += " + " + whole(allowance) + " days";
      step.text = "Interest (day mode): none: the interest period of " + whole(period) +
                  " days from " + day_text(from) + " ends after the period's end " + end + ".";
      return step;
    }

    const double final_interest = shown(figure.amount);
    const double rate = shown(figure.rate);
    const double days = shown(figure.days), year_days = shown(figure.year_days);
    if (call.interest_step == host::InterestStep::normal) {
      const double computed = shown(figure.computed);
      const double before_cap = shown(figure.installment);
      const double capped = shown(figure.installment_capped);
      const double floored = shown(figure.floored);
      step.inputs.push_back({"days of interest", Unit::days, days});
      step.inputs.push_back({"days of the year", Unit::days, year_days});
      step.inputs.push_back({"rate for the period", Unit::rate, rate});
      step.rule = rate_rule() +
                  "; normal mode (MSP:TpCalcInt \"N\"): interest for the days of the payroll "
                  "period, rounded to a whole unit";
      std::string text = "Interest (normal mode): " + balance_text + "; " + rate_words() + "; " +
                         amount(base) + " x " + percent(rate) + " = " + amount(computed);
      if (figure.days != figure.period_days)
        text += " (calendar C: the payroll type's " + whole(days) + " days)";
      if (!(computed > 0)) text += ", not above 0, so none";
      if (capped < before_cap)
        text += "; the installment " + amount(before_cap) +
                " is more than the balance plus interest, so it is cut to " + amount(capped);
      if (final_interest != floored) {
        text += "; pay code V: less " + percent(rate) + " on the capital part " +
                amount(capped - floored) + " = " + amount(floored - final_interest) + ", leaves " +
                amount(final_interest);
        step.rule += "; pay code V: interest on the balance left after this installment's capital";
      }
      step.text = text + ".";
      return step;
    }

    // Day mode.
    const host::DaySerial from = thread.MSP.F_Ult_Int;
    step.inputs.push_back({"last interest date", Unit::date, static_cast<double>(from)});
    step.inputs.push_back({"cut-off date", Unit::date, static_cast<double>(call.interest_to)});
    step.inputs.push_back({"days of interest", Unit::days, days});
    step.inputs.push_back({"days of the year", Unit::days, year_days});
    step.inputs.push_back({"rate for the period", Unit::rate, rate});
    step.rule = rate_rule() +
                "; day mode: interest for the days from the last interest date to the cut-off "
                "date (calendar J: actual days, otherwise 30/360), rounded to a whole unit";
    std::string text = "Interest (day mode, " + day_text(from) + " to " +
                       day_text(call.interest_to) + "): " + balance_text;
    if (thread.MSP.Pag_Interes.value() == 'V') {
      text += ", less this installment " + amount(shown(figure.installment)) + " (pay code V)";
      step.rule += "; pay code V: on the balance less this installment";
    }
    text += "; " + rate_words() + "; interest " + amount(final_interest);
    if (!(final_interest > 0)) text += " (none: not above 0)";
    step.text = text + ".";
    return step;
  }

  Step capital() const {
    Step step{StepKind::capital, {}, {}, {}, {}};
    step.result = Figure{"capital", Unit::amount, call.capital.amount};
    if (!host::not_blank(thread.CMP.Cpto_K)) {
      step.rule = "capital is deducted only when the loan class has a capital concept";
      step.text = "Capital: none: the loan class has no capital concept.";
      return step;
    }
    const auto& figure = figures.capital;
    const double installment = shown(figure.installment);
    const double interest = shown(figures.interest.amount);
    const double part = shown(figure.part);
    const double base = shown(figure.balance), movements = shown(figure.movements);
    step.inputs = {{"installment", Unit::amount, installment},
                   {"interest", Unit::amount, interest},
                   {"installment less interest", Unit::amount, part},
                   {"balance", Unit::amount, base},
                   {"ledger movements", Unit::amount, movements}};
    step.rule =
        "the installment less the interest, no more than the balance less the loan's "
        "ledger movements; nothing when that is not above 0";
    const std::string first = "Capital: installment " + amount(installment) + " less interest " +
                              amount(interest) + " = " + amount(part);
    const std::string limit = "the balance less ledger movements " + amount(base) + " - " +
                              amount(movements) + " = " + amount(base - movements);
    if (movements > base - part) {
      step.text = first + ", more than " + limit + ", so " +
                  (call.capital.booked ? amount(call.capital.amount) : "none") + ".";
    } else if (call.capital.booked) {
      step.text = first + ", within " + limit + ".";
    } else {
      step.text = first + ", not above 0, so none.";
    }
    return step;
  }

  Step surcharge() const {
    Step step{StepKind::surcharge, {}, {}, {}, {}};
    const auto& MSP = thread.MSP;
    const auto& CMP = thread.CMP;
    const auto& TNM = thread.TNM;
    step.result = Figure{"surcharge", Unit::amount, call.surcharge.amount};
    step.rule =
        "a loan worth more than its class's limit and with a balance above 0 pays the "
        "surcharge rate on its value for the period's days, times the payroll type's "
        "multiplier, divided by its divisor in thousands; kept unrounded";
    if (!host::not_blank(CMP.Cpto_Adic)) {
      step.text = "Surcharge: none: the loan class has no surcharge concept.";
      return step;
    }
    if (!(MSP.Tasa_Adic > 0)) {
      step.text = "Surcharge: none: the loan has no surcharge rate.";
      return step;
    }
    step.inputs = {{"surcharge rate", Unit::rate, MSP.Tasa_Adic / 100},
                   {"value of the loan", Unit::amount, MSP.Valor},
                   {"limit of the class", Unit::amount, CMP.Vlr_Min_Adic}};
    if (!(MSP.Valor > CMP.Vlr_Min_Adic)) {
      step.text = "Surcharge: none: the loan's value " + amount(MSP.Valor) +
                  " is not above the class's limit " + amount(CMP.Vlr_Min_Adic) + ".";
      return step;
    }
    // The surcharge asks the balance last of the call's questions.
    const double balance = answers.balances.empty() ? kMissing : answers.balances.back();
    step.inputs.push_back({"balance", Unit::amount, balance});
    if (!(balance > 0)) {
      step.text = "Surcharge: none: the loan's balance " + amount(balance) + " is not above 0.";
      return step;
    }
    const double days = figures.surcharge.days;
    step.inputs.push_back({"days of the period", Unit::days, days});
    step.inputs.push_back({"multiplier", Unit::factor, TNM.Mult_Adic});
    step.inputs.push_back({"divisor, in thousands", Unit::factor, TNM.Div_Adic});
    step.text = "Surcharge: " + percent(MSP.Tasa_Adic / 100) + " of the value " +
                amount(MSP.Valor) + " for " + whole(days) + " days x " + plain(TNM.Mult_Adic) +
                " / (" + plain(TNM.Div_Adic) + " x 1000) = " +
                (call.surcharge.booked ? amount(call.surcharge.amount) : "not above 0, so none") +
                ".";
    return step;
  }
};

}  // namespace

Account read_account(const host::ThreadHost& thread, const std::vector<std::string>& trace,
                     const HelperAnswers& answers, std::vector<Entry> entries) {
  Account account;
  account.employee = std::string{host::trim_right(thread.MSP.Empleado.view())};
  account.loan = std::string{host::trim_right(thread.MSP.N_Prestamo.view())};
  account.period_from = thread.CPR.F_Ini;
  account.period_to = thread.CPR.F_Fin;
  account.entries = std::move(entries);
  account.call = thread.call;
  for (const auto& line : trace) account.trace.emplace_back(host::trim_right(line));
  if (!thread.call.finished) return account;

  Reader reader{thread, answers, account.call, thread.figures};
  account.steps.push_back(reader.installment());
  account.steps.push_back(reader.due_check());
  if (account.call.due_check == host::DueCheck::not_due) return account;
  account.steps.push_back(reader.interest());
  account.steps.push_back(reader.capital());
  account.steps.push_back(reader.surcharge());
  return account;
}

Account explain_call(host::ThreadHost& thread) {
  TracingHelpers helpers{*thread.helpers};
  GatheringTables tables{*thread.tables};
  {
    const ServicesRestored restored{thread};
    thread.helpers = &helpers;
    thread.tables = &tables;
    const host::ThreadBinding binding{thread};
    TAVEK();
  }
  std::vector<Entry> entries;
  for (const auto& entry : thread.queue->take(&thread))
    entries.push_back({std::string{entry.concept_code()}, entry.value()});
  Account account = read_account(thread, tables.lines, helpers.answers(), std::move(entries));
  if (thread.failure)
    account.failure = host::describe_failure(thread.failure);
  else if (thread.ended_by_user)
    account.failure = "ended by the user at a stop message";
  return account;
}

// --- Rendering ------------------------------------------------------------------------

std::string render_text(const Account& account) {
  std::string text = "Loan " + account.loan + " of employee " + account.employee + ", period " +
                     day_text(account.period_from) + " to " + day_text(account.period_to) + "\n";
  for (const auto& step : account.steps) text += step.text + "\n";
  if (!account.failure.empty()) text += "The call did not finish: " + account.failure + "\n";
  text += "Entries:";
  if (account.entries.empty()) text += " none";
  for (std::size_t i = 0; i < account.entries.size(); ++i)
    text += std::string{i == 0 ? " " : "; "} + account.entries[i].concept_code + " " +
            amount(account.entries[i].amount);
  return text + "\n";
}

}  // namespace explain
