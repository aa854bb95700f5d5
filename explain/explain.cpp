// SPDX-License-Identifier: Apache-2.0
// Running one loan traced, and telling its steps from the figures they recorded.
#include "explain/explain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "deduction/procedure.h"

namespace explain {

// The switch has no default, so a compiler with switch warnings on can point out a StepKind added
// without a word here. A value outside the enumeration falls through to "?". The views point at
// string literals, so they stay valid for the whole run.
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

// Built like name(StepKind): a new Unit needs its own case, or it is shown as "?".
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
  // Answered here without asking the wrapped library, so the call sees "1" whatever that library
  // would have said. This test has to stay ahead of the forwarding.
  if (variable == "MSP:TAVEK") return "1";
  std::string answer = ForwardingHelpers::VARCPTGEN(concept_code, create, ask, variable, option);
  // Keeps a copy of the answer and still returns it unchanged. If the variable is asked for again,
  // the later answer replaces the earlier one.
  if (variable == "MSP:TipInt") answers_.rate_type = answer;
  return answer;
}

// The balance goes on to the caller untouched; a copy is appended in the order of asking. That
// order matters: interest() and capital() read the first balance and surcharge() reads the last,
// so a question added or moved in the call changes which figure they show.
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
  // Holds a reference and owns nothing, so the wrapped library must outlive this object.
  explicit GatheringTables(host::TableLibrary& inner) : inner_{inner} {}

  // Public because explain_call() reads it once the run is over.
  std::vector<std::string> lines;

  // The rows of the last ledger statement, as the call read them.
  std::vector<host::LibRecord> ledger;

  // Passed straight through: a loan record written during a traced run reaches the wrapped library
  // just as in an untraced one.
  void put_msp(const host::MspRecord& record) override { inner_.put_msp(record); }
  // Unlike put_msp(), this is not forwarded. The record's line is kept in memory, without its
  // trailing blanks, and the wrapped library does not receive it.
  void add_rru(const host::RruRecord& record) override {
    lines.emplace_back(host::trim_right(record.line()));
  }
  void send_lib_sql(std::string_view statement) override {
    // Cleared before the statement is sent, so rows of an earlier statement cannot mix with those
    // of the last one, even if sending throws.
    ledger.clear();
    inner_.send_lib_sql(statement);
  }
  bool next_lib(host::LibRecord& buffer) override {
    // The end of the rows returns before the copy, so a buffer that was not filled is not kept as
    // a movement.
    if (!inner_.next_lib(buffer)) return false;
    ledger.push_back(buffer);
    return true;
  }
  std::string error() const override { return inner_.error(); }
  std::string file_error() const override { return inner_.file_error(); }

 private:
  host::TableLibrary& inner_;
};

// Puts a thread host's services back as they were, however the call ends.
class ServicesRestored {
 public:
  // Copies the two pointers at construction, so the object has to be created before they are
  // replaced. Created later, it would put the replacements back.
  explicit ServicesRestored(host::ThreadHost& thread)
      : thread_{thread}, tables_{thread.tables}, helpers_{thread.helpers} {}
  // Runs on a normal exit and while an exception unwinds. Without it the thread would keep
  // pointers to explain_call()'s local objects after they are gone.
  ~ServicesRestored() {
    thread_.tables = tables_;
    thread_.helpers = helpers_;
  }
  // A copy would restore the pointers a second time, at a moment nobody chose.
  ServicesRestored(const ServicesRestored&) = delete;
  ServicesRestored& operator=(const ServicesRestored&) = delete;

 private:
  host::ThreadHost& thread_;
  host::TableLibrary* tables_;
  host::HelperLibrary* helpers_;
};

// Stands for a balance that was not asked for. amount() prints it as "?", and since no ordering
// comparison with NaN holds, a test written as !(balance > 0) takes the branch for nothing left.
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
  // Starting at the first digit keeps a sign out of the grouping: "-1234567.50" becomes "-1 234
  // 567.50". Text without a digit comes back as it is.
  const auto begin = number.find_first_of("0123456789");
  if (begin == std::string::npos) return number;
  // find() returns npos when there is no point; the minimum turns that into the end of the text,
  // so a whole number is grouped up to its last digit.
  const auto point = std::min(number.find('.'), number.size());
  std::string out = number.substr(0, begin);
  for (auto at = begin; at < point; ++at) {
    // Counts the digits left before the point. The test on begin stops a blank in front of the
    // first group: "123456" is "123 456", without a leading blank.
    if (at > begin && (point - at) % 3 == 0) out += ' ';
    out += number[at];
  }
  return out + number.substr(point);
}

// `value` with `decimals` decimals; "-0" and its like are plain 0.
std::string fixed(double value, int decimals) {
  // Large enough for the longest finite double, about 309 digits before the point, with the few
  // decimals asked for it, and for the more than 300 decimals amount() can request for the tiniest
  // fractions. snprintf would cut a longer text instead of overrunning.
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string out{text};
  // Looks at the printed digits, not at the value: -0.004 to 2 decimals prints as "-0.00", which
  // holds no digit from 1 to 9, so the sign is dropped and "0.00" remains.
  if (out.find_first_of("123456789") == std::string::npos && out.front() == '-') out.erase(0, 1);
  return out;
}

// Like fixed(), but without trailing zeros: 12.50 becomes "12.5" and 3.00 becomes "3". Zeros are
// stripped only when there is a point, otherwise 100 would shrink to "1".
std::string printed(double value, int decimals) {
  std::string out = fixed(value, decimals);
  if (out.find('.') != std::string::npos) {
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
  }
  return out;
}

// An amount: a whole amount as it stands, a fraction (a surcharge is kept
// unrounded) to two decimals, or to as many as show its first digits when
// it is smaller than a cent.
std::string amount(double value) {
  if (!std::isfinite(value)) return "?";
  // From 1e15 on, a double has too few digits left for meaningful cents, so the fraction is not
  // printed. Zero counts as whole and returns here, which keeps it away from the logarithm below.
  if (value == std::trunc(value) || std::fabs(value) >= 1e15) return grouped(printed(value, 0));
  // Since printed() drops trailing zeros, 12.5 is shown as "12.5" and not as "12.50".
  if (std::fabs(value) >= 0.01) return grouped(printed(value, 2));
  // The logarithm finds the first digit that is not zero. For 0.00123 its floor is -3, so 1 + 3 +
  // 2 = 6 decimals are used: 0.001230, shown as "0.00123".
  return printed(value, 1 - static_cast<int>(std::floor(std::log10(std::fabs(value)))) + 2);
}

// A plain number: up to 4 significant digits after the point.
std::string plain(double value) {
  if (!std::isfinite(value)) return "?";
  const double magnitude = std::fabs(value);
  // Zero is tested apart because its logarithm is minus infinity, which cannot be converted to an
  // int. For 0.0123 the floor is -2, so 3 + 2 = 5 decimals give 0.01230, shown as "0.0123".
  const int decimals = magnitude >= 1 || magnitude == 0
                           ? 4
                           : 3 - static_cast<int>(std::floor(std::log10(magnitude)));
  // The cap of 10 decimals means that a value such as 1e-12 is shown as "0".
  return grouped(printed(value, decimals > 10 ? 10 : decimals));
}

// A rate or a factor with the 8 decimals the arithmetic carries: 0.01933333.
std::string eight(double value) {
  // Uses fixed() and not printed(), so the trailing zeros stay and 0.01 reads "0.01000000".
  return std::isfinite(value) ? grouped(fixed(value, 8)) : std::string{"?"};
}

// The loan's yearly rate MSP:I, in percent as it is given.
std::string yearly_percent(double percent_value) {
  // Takes the percent figure itself, not the fraction: 12.5 gives "12.5 %". Callers holding a
  // fraction use eight().
  return std::isfinite(percent_value) ? printed(percent_value, 8) + " %" : std::string{"?"};
}

std::string day_text(host::DaySerial serial) {
  // Tested before host::civil() is called, so that a serial without a date is told in words and is
  // not broken into day, month and year.
  if (!host::holds_date(serial)) return "(no date)";
  const auto c = host::civil(serial);
  char text[40];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d", c.day, c.month, c.year);
  return text;
}

// For day counts and the like: no decimals and no blanks between groups. A fraction is rounded by
// the printing, not cut off.
std::string whole(double value) {
  return std::isfinite(value) ? printed(value, 0) : std::string{"?"};
}

// "800 000 x 0.01000000 = 8 000": an amount times a rate, and the whole
// amount the call rounded the product to; the product with its cents when
// the rounding changed it.
std::string times(double base, double rate, double rounded) {
  const double product = base * rate;
  std::string text = amount(base) + " x " + eight(rate) + " = ";
  // Half a cent is the smallest difference that matters in two decimals. 812 345 x 0.01 is 8
  // 123.45 against 8 123, so both are shown; 800 000 x 0.01 equals its rounded amount and is shown
  // once.
  if (std::isfinite(product) && std::fabs(product - rounded) >= 0.005)
    return text + grouped(fixed(product, 2)) + ", rounded to " + amount(rounded);
  return text + amount(rounded);
}

// Days February lacks to reach the 30th when the period ends on its 28th
// or 29th: the due check and the day-mode interest count the period to
// the 30th.
int february_allowance(host::DaySerial period_end) {
  if (!host::holds_date(period_end)) return 0;
  const auto c = host::civil(period_end);
  // The 28th gives 2 and the 29th gives 1. The year is not looked at, so the 28th of a leap year
  // also gives 2. Other days and months give 0.
  return c.month == 2 && c.day >= 28 ? 30 - static_cast<int>(c.day) : 0;
}

// --- The steps ----------------------------------------------------------------------

struct Reader {
  // The members are references, so a Reader must not outlive the thread, the answers or the
  // account it was built from. Its methods are const and build steps from these figures without
  // changing them.
  const host::ThreadHost& thread;
  const HelperAnswers& answers;
  const host::CallRecord& call;
  const host::CallFigures& figures;
  const std::vector<Movement>& ledger;

  // One line per ledger movement, with its net amount and whether it
  // counted and why. The run counts a movement whatever its date; where it
  // falls beside the period is told for the clerk who looks for it.
  // With `at_loan_date`, each counted movement also as the installment
  // computation brought it to the loan date.
  std::vector<std::string> movement_lines(bool at_loan_date = false) const {
    std::vector<std::string> lines;
    // Holds figures for counted movements only, while the ledger holds the uncounted ones too. The
    // two lists are therefore walked with separate positions.
    const auto& brought = figures.installment.movements;
    std::size_t next = 0;  // the next counted movement's figures
    for (const auto& movement : ledger) {
      std::string line = "ledger movement " + day_text(movement.date);
      if (!movement.code.empty()) line += " code " + movement.code;
      if (!movement.reference.empty()) line += " reference " + movement.reference;
      line += ": " + amount(movement.amount);
      if (movement.less != 0)
        line += " less " + amount(movement.less) + " = " + amount(movement.amount - movement.less);
      // Leaves before `next` can advance, so an uncounted movement does not use up the figures of
      // the next counted one.
      if (!movement.counted) {
        lines.push_back(line + ", not counted: it has neither a code nor a reference.");
        continue;
      }
      line += ", counted (it has a ";
      // A counted movement has at least one of the two, so an empty code means that the reference
      // made it count, and the other way round.
      line += movement.code.empty()        ? "reference"
              : movement.reference.empty() ? "code"
                                           : "code and a reference";
      line += ")";
      const auto from = thread.CPR.F_Ini, to = thread.CPR.F_Fin;
      // Both ends belong to the period: a movement dated on its first or last day is "in the
      // period". A movement without a date is still counted, but gets no remark about when.
      if (host::holds_date(movement.date)) {
        const char* when = movement.date < from ? "before the period"
                           : movement.date > to ? "after the period"
                                                : "in the period";
        line += std::string{"; dated "} + when + ", which does not matter: every movement counts";
      }
      // The size test stops the reading if fewer figures were recorded than movements counted;
      // such a line then goes without its loan date part.
      if (at_loan_date && next < brought.size()) {
        const auto& figure = brought[next++];
        const bool actual_days = thread.MSP.Calendar.view() == "J";
        line += "; " + whole(figure.days) +
                (actual_days ? " actual days" : " days of the 30/360 count") +
                " from the loan date " + day_text(thread.MSP.F_Prestamo) + " / " +
                whole(thread.MSP.Amortizacion) + " = " + plain(figure.periods) +
                " installment periods; factor (1 + " + eight(figures.installment.rate) + ")^" +
                plain(figure.periods) + " = " + eight(figure.factor) + "; " +
                amount(movement.amount - movement.less) + " / " + eight(figure.factor) + " = ";
        // Divides again to see what the recorded amount was before rounding. With a factor of
        // 1.02, 10 000 gives 9 803.92, shown next to the rounded 9 804. A quotient that is not
        // finite is left out and the recorded amount stands alone.
        const double exact = (movement.amount - movement.less) / figure.factor;
        line += std::isfinite(exact) && std::fabs(exact - figure.at_loan_date) >= 0.005
                    ? grouped(fixed(exact, 2)) + ", rounded to " + amount(figure.at_loan_date)
                    : amount(figure.at_loan_date);
        line += " at the loan date";
      }
      lines.push_back(line + ".");
    }
    return lines;
  }

  // Two accounts are possible: an installment stored with the loan is quoted, and one worked out
  // by the call is told with its whole arithmetic. The results come from the recorded figures and
  // are not computed again.
  Step installment() const {
    Step step{StepKind::installment, {}, {}, {}, {}, {}};
    const auto& MSP = thread.MSP;
    // Empty when the call computed no installment. The dereference further down depends on this
    // early return.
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
    // MSP.I is a percentage while the step's inputs carry fractions, hence the division: 24
    // becomes 0.24. The text prints the percentage itself.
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
    // Used only for the formula in words. The input "number of installments" keeps the 0, and the
    // text adds "counted as 1" so that the reader can follow the step from one to the other.
    const double n = count == 0 ? 1 : count;
    std::string installments = "(" + whole(term) + " days less " + whole(grace) + " grace) / " +
                               whole(interval) + " = " + plain(count) + " installments";
    if (count == 0) installments += ", counted as 1";
    // With a rate of 0 the annuity formula would be 0 / 0, so the plain share is told: 12
    // installments give 1 / 12 = 0.08333333. With i 0.02 and n 12 the formula gives 0.09455960.
    const std::string factor_rule =
        rate == 0 ? "1 / " + plain(n)
                  : "i x (1 + i)^n / ((1 + i)^n - 1) with i " + eight(rate) + " and n " + plain(n);
    std::string text = "Installment: none stored, so computed and stored: " + installments +
                       "; rate " + yearly_percent(shown(MSP.I)) + " / 100 x " + whole(period_days) +
                       " days / " + whole(year_days) + " = " + eight(rate) +
                       " an interest period (to 8 decimals); factor " + factor_rule + " = " +
                       eight(factor) + "; value " + amount(loan_value);
    // Tests the whole ledger, counted or not: a ledger with nothing but uncounted movements still
    // gets its detail lines, which say why each was left out.
    if (ledger.empty()) {
      text += " (no ledger movements)";
    } else {
      text += " less the ledger movements brought to the loan date " + amount(at_loan_date) +
              " = " + amount(financed);
      step.details = movement_lines(true);
    }
    step.text =
        text + "; " + amount(financed) + " x " + eight(factor) + " = " + amount(installment) + ".";
    return step;
  }

  // Tells one of three outcomes: check off, not due, or due. read_account() ends the account after
  // this step when the outcome is not due, since no later part was reached.
  Step due_check() const {
    Step step{StepKind::due_check, {}, {}, {}, {}, {}};
    // Returns without inputs or a result, because with the check off there are no dates to
    // compare.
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
    const host::DaySerial end = thread.CPR.F_Fin;
    // The calendar goes through host::upper_trimmed() before the comparison here, while
    // movement_lines() and the day mode of interest() compare the field as it stands. Keep each
    // test in line with the part of the call it describes.
    const bool actual_days = host::upper_trimmed(thread.MSP.Calendar) == "J";
    step.inputs = {{"last deduction", Unit::date, static_cast<double>(last)},
                   {"days between installments", Unit::days, interval},
                   {"last day of the period", Unit::date, static_cast<double>(end)},
                   {"limit", Unit::date, static_cast<double>(limit)}};
    step.result = Figure{"next installment", Unit::date, static_cast<double>(call.next_deduction)};
    step.rule =
        std::string{
            "an installment is due when the last deduction plus the days between "
            "installments falls on or before the period's last day, counted in "
            "February to the 30th; "} +
        (actual_days ? "calendar J adds actual days"
                     : "the loan's calendar adds days in the 30/360 commercial calendar, where "
                       "a day February lacks falls on its last day");
    std::string limit_text = day_text(limit);
    // A period ending on 28 February is told with "+ 2 days", one ending on the 29th with "+ 1
    // day". For other ends the limit stands without a remark.
    if (const int allowance = february_allowance(end); allowance > 0) {
      limit_text += " (the period's end " + day_text(end) + " + " + std::to_string(allowance) +
                    (allowance == 1 ? " day" : " days") + " to the 30th of February";
      limit_text += actual_days ? ")" : ", which the 30/360 calendar puts on February's last day)";
    }
    const std::string next = "next installment " + day_text(call.next_deduction) +
                             " (last deduction " + day_text(last) + " + " + whole(interval) +
                             (actual_days ? " days)" : " days of the 30/360 calendar)");
    if (call.due_check == host::DueCheck::not_due) {
      step.text = "Not due: " + next + " is after the limit " + limit_text +
                  ": nothing is deducted this period.";
      return step;
    }
    step.text = "Due: " + next + " is on or before the limit " + limit_text + ".";
    const double intervals = figures.due.intervals;
    // One interval is the ordinary case and gets no remark. With more, the sentence makes clear
    // that the missed installments are not collected together.
    if (intervals > 1) {
      step.inputs.push_back({"installment intervals run", Unit::count, intervals});
      step.text += " " + whole(intervals) +
                   " installment intervals have run since the last deduction; one installment is "
                   "deducted.";
    }
    return step;
  }

  // The rate of the period, with the digits its rule used.
  std::string rate_words() const {
    const auto& interest = figures.interest;
    const double period_rate = shown(interest.rate);
    switch (interest.rate_rule) {
      // For example, 21 % over 2 sub-periods is 1.21^(1/2) - 1 = 0.10000000 for the period.
      case host::RateRule::compound: {
        // The yearly rate is taken to 8 decimals before it is compounded.
        const double yearly = std::round(shown(thread.MSP.I) / 100 * 1e8) / 1e8;
        const auto n = std::to_string(interest.sub_periods);
        return "rate " + yearly_percent(shown(thread.MSP.I)) + " a year = " + eight(yearly) +
               ", compound over " + n + " sub-periods: (1 + " + eight(yearly) + ")^(1/" + n +
               ") - 1 = " + eight(period_rate) + " for the period";
      }
      case host::RateRule::per_period:
        return "rate " + eight(period_rate) + " for the period, as given (MSP:I_R)";
      // Leaves the switch for the return below it, so the simple rule also serves as the wording
      // for a value with no case of its own.
      case host::RateRule::simple:
        break;
    }
    // For example, 24 % / 100 / 360 days x 15 days = 0.01000000.
    return "rate " + yearly_percent(shown(thread.MSP.I)) + " / 100 / " + whole(interest.year_days) +
           " days x " + whole(interest.days) + " days = " + eight(period_rate) + " for the period";
  }

  // The general rule in words, where rate_words() gives the loan's own numbers. Both switch on the
  // same recorded rule, so a new rate rule needs a case in each.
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

  // Follows the outcome recorded in call.interest_step: skipped, days not due, normal mode, and
  // otherwise day mode. Inputs are added along the way, so a step that ends early lists just the
  // figures it reached.
  Step interest() const {
    Step step{StepKind::interest, {}, {}, {}, {}, {}};
    const auto& figure = figures.interest;
    step.result = Figure{"interest", Unit::amount, call.interest.amount};
    if (call.interest_step == host::InterestStep::skipped) {
      const bool has_concept = host::not_blank(thread.CMP.Cpto_I);
      step.rule =
          "interest is charged only when the loan class has an interest concept and the "
          "loan's pay code is A or V (capital letters)";
      const std::string pay_code{host::trim_right(thread.MSP.Pag_Interes.view())};
      // The order picks the first reason that applies: a missing concept is told even when the pay
      // code is also wrong, and an empty pay code is told apart from an unsuitable one, which is
      // quoted.
      step.text = !has_concept       ? "Interest: none: the loan class has no interest concept."
                  : pay_code.empty() ? "Interest: none: the loan has no pay code (A or V)."
                                     : "Interest: none: the loan's pay code \"" + pay_code +
                                           "\" is not A or V (capital letters).";
      return step;
    }
    const double base = shown(figure.balance);
    const double balance = answers.balances.empty() ? kMissing : answers.balances.front();
    const double exempt = thread.CMP.Vlr_I_Exc;
    std::string balance_text = "balance " + amount(balance);
    // The exempt part is told only when there is one: a balance of 800 000 with 100 000 exempt
    // reads "less 100 000 exempt = 700 000".
    if (exempt != 0) balance_text += " less " + amount(exempt) + " exempt = " + amount(base);
    step.inputs = {{"balance", Unit::amount, balance},
                   {"exempt part", Unit::amount, exempt},
                   {"balance bearing interest", Unit::amount, base}};
    const double final_interest = shown(figure.amount);
    // Nothing bears interest, and nothing was charged: said in words, since
    // the figures the arithmetic went through are below 0.
    const bool nothing_bears = !(base > 0) && final_interest == 0;
    // Shared by normal and day mode. It separates a loan with no balance from one whose balance
    // lies wholly within the exempt part, because both leave a base that is not above 0.
    const auto nothing_to_charge = [&](const std::string& mode) {
      if (!(balance > 0)) return "Interest (" + mode + "): no balance left: nothing to charge.";
      return "Interest (" + mode + "): balance " + amount(balance) + ", all of it within the " +
             amount(exempt) + " exempt: nothing to charge.";
    };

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
      // Adds the February days to the period's end, so that the comparison in the sentence matches
      // the one the rule describes.
      if (allowance > 0) end += " + " + whole(allowance) + " days";
      step.text = "Interest (day mode): none: the interest period of " + whole(period) +
                  " days from " + day_text(from) + " ends after the period's end " + end + ".";
      return step;
    }

    const double rate = shown(figure.rate);
    const double days = shown(figure.days), year_days = shown(figure.year_days);
    if (call.interest_step == host::InterestStep::normal) {
      // The same interest at successive stages: as computed, floored, and final in final_interest.
      // The text below explains a stage only where the figure changed, which is why they are kept
      // apart.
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
      if (nothing_bears) {
        step.text = nothing_to_charge("normal mode");
        return step;
      }
      std::string text = "Interest (normal mode): " + balance_text + "; " + rate_words();
      // Compares the days used with the period's own days; a difference is what makes the remark
      // about calendar C necessary.
      if (figure.days != figure.period_days)
        text += " (calendar C: the payroll type's " + whole(days) + " days)";
      text += "; " + times(base, rate, computed);
      if (!(computed > 0)) text += ", not above 0, so none";
      // For example, a balance of 50 000 with interest of 500 cannot take an installment of 60
      // 000, so it is cut to 50 500.
      if (capped < before_cap)
        text += "; the installment " + amount(before_cap) +
                " is more than the balance plus interest " + amount(base) + " + " +
                amount(floored) + ", so it is cut to " + amount(capped);
      // Interest on the capital being repaid is taken off again. With 800 000 at 0.01 the interest
      // is 8 000; an installment of 108 000 repays 100 000, so 1 000 comes off and 7 000 is left,
      // the interest on 700 000.
      if (final_interest != floored) {
        text += "; pay code V: less " + times(capped - floored, rate, floored - final_interest) +
                " on this installment's capital, leaves " + amount(floored) + " - " +
                amount(floored - final_interest) + " = " + amount(final_interest);
        step.rule += "; pay code V: interest on the balance left after this installment's capital";
      }
      step.text = text + ".";
      return step;
    }

    // Day mode.
    const host::DaySerial from = thread.MSP.F_Ult_Int;
    const bool actual_days = thread.MSP.Calendar.view() == "J";
    step.inputs.push_back({"last interest date", Unit::date, static_cast<double>(from)});
    step.inputs.push_back({"cut-off date", Unit::date, static_cast<double>(call.interest_to)});
    step.inputs.push_back({"days of interest", Unit::days, days});
    step.inputs.push_back({"days of the year", Unit::days, year_days});
    step.inputs.push_back({"rate for the period", Unit::rate, rate});
    step.rule = rate_rule() +
                "; day mode: interest for the days from the last interest date to the cut-off "
                "date (calendar J: actual days, otherwise 30/360), rounded to a whole unit";
    if (nothing_bears) {
      step.text = nothing_to_charge("day mode");
      return step;
    }
    std::string text = "Interest (day mode, " + day_text(from) + " to " +
                       day_text(call.interest_to) + ": " + whole(days) +
                       (actual_days ? " actual days" : " days of the 30/360 count") +
                       "): " + balance_text;
    // The amount the rate is applied to. It is the base unless pay code V lowers it below, and
    // times() must get this figure for the printed product to agree with the interest.
    double bearing = base;
    if (thread.MSP.Pag_Interes.value() == 'V') {
      const double installment = shown(figure.installment);
      // Here the whole installment comes off before the rate is applied, while normal mode
      // computes the interest first and then takes off the part on the capital.
      bearing = base - installment;
      step.rule += "; pay code V: on the balance less this installment";
      if (!(bearing > 0) && final_interest == 0) {
        step.text = text + ", less this installment " + amount(installment) +
                    " (pay code V), leaves nothing bearing interest: none.";
        return step;
      }
      text +=
          ", less this installment " + amount(installment) + " (pay code V) = " + amount(bearing);
    }
    text += "; " + rate_words() + "; " + times(bearing, rate, final_interest);
    // Needed because times() may print a product below 0 next to a result of 0; the remark ties
    // the two together.
    if (!(final_interest > 0)) text += " (none: not above 0)";
    step.text = text + ".";
    return step;
  }

  // Runs through the reasons for no capital first: no concept, no balance to deduct from, nothing
  // left after interest. What remains is compared with the balance less the ledger movements.
  Step capital() const {
    Step step{StepKind::capital, {}, {}, {}, {}, {}};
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
    step.details = movement_lines();
    // What the balance can still take once the ledger movements are held back. It may be 0 or
    // negative, which is told separately below.
    const double room = base - movements;
    // The booked test comes first, so a call that did book capital is not described as having
    // none, whatever the balance figure says.
    if (!call.capital.booked && !(base > 0)) {
      // Told in words: the figures the cap went through are below 0.
      const double balance = answers.balances.empty() ? kMissing : answers.balances.front();
      const double exempt = thread.CMP.Vlr_I_Exc;
      if (!(balance > 0))
        step.text = "Capital: no balance left: nothing to deduct.";
      else if (exempt >= balance)
        step.text = "Capital: none: the balance " + amount(balance) +
                    " is all within its exempt part " + amount(exempt) +
                    ", which leaves nothing to deduct from.";
      else
        step.text = "Capital: none: the balance " + amount(balance) +
                    " less its exempt part and this installment (pay code V) leaves nothing to "
                    "deduct from.";
      return step;
    }
    const std::string first =
        "Capital: installment " + amount(installment) + " less interest " + amount(interest);
    if (!call.capital.booked && !(part > 0)) {
      step.text = first + " leaves nothing for capital: none.";
      return step;
    }
    // The cap compares with the balance as the interest step left it: less
    // its exempt part (and, in the day mode under pay code V, this installment).
    const double stored = answers.balances.empty() ? kMissing : answers.balances.front();
    std::string limit = "the balance less ledger movements " + amount(base) + " - " +
                        amount(movements) + " = " + amount(room);
    // Explains why the balance here differs from the one the call was given. An unknown balance is
    // not finite and gets no such remark.
    if (std::isfinite(stored) && base != stored)
      limit += " (" + amount(base) + " of the balance " + amount(stored) +
               " is left after the interest step)";
    // The installment's capital part exceeds the room. With a part of 100 000, a balance of 90 000
    // and movements of 20 000, the room is 70 000 and the part does not fit within it. Equality
    // fits and goes to the last branch.
    if (movements > base - part) {
      // Movements that use up the whole balance get their own sentence, since a limit of 0 or
      // below would say little to the reader.
      if (!(room > 0)) {
        step.text = first + " = " + amount(part) + "; the ledger movements " + amount(movements) +
                    " hold back the whole balance " + amount(base) + ", so none.";
      } else {
        step.text = first + " = " + amount(part) + ", more than " + limit + ", so " +
                    (call.capital.booked ? amount(call.capital.amount) : "none") + ".";
      }
    } else {
      step.text = first + " = " + amount(part) + ", within " + limit + ".";
    }
    return step;
  }

  // The conditions are tested one after another and the first that fails ends the step with its
  // reason. Inputs are added as the tests are passed, so a refused surcharge shows only the
  // figures that were looked at.
  Step surcharge() const {
    Step step{StepKind::surcharge, {}, {}, {}, {}, {}};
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
    // Written as "not above 0", so a rate that is 0, negative or not a number ends here.
    if (!(MSP.Tasa_Adic > 0)) {
      step.text = "Surcharge: none: the loan has no surcharge rate.";
      return step;
    }
    step.inputs = {{"surcharge rate", Unit::rate, MSP.Tasa_Adic / 100},
                   {"value of the loan", Unit::amount, MSP.Valor},
                   {"limit of the class", Unit::amount, CMP.Vlr_Min_Adic}};
    // A value equal to the limit pays no surcharge; it has to be above it.
    if (!(MSP.Valor > CMP.Vlr_Min_Adic)) {
      step.text = "Surcharge: none: the loan's value " + amount(MSP.Valor) +
                  " is not above the class's limit " + amount(CMP.Vlr_Min_Adic) + ".";
      return step;
    }
    // The surcharge asks the balance last of the call's questions.
    const double balance = answers.balances.empty() ? kMissing : answers.balances.back();
    step.inputs.push_back({"balance", Unit::amount, balance});
    if (!(balance > 0)) {
      step.text = "Surcharge: none: no balance left.";
      return step;
    }
    const double days = figures.surcharge.days;
    step.inputs.push_back({"days of the period", Unit::days, days});
    step.inputs.push_back({"multiplier", Unit::factor, TNM.Mult_Adic});
    step.inputs.push_back({"divisor, in thousands", Unit::factor, TNM.Div_Adic});
    // The factors are printed for the reader, but the amount is the recorded one. For example, 2 %
    // of 5 000 000 is 100 000; for 30 days x 1 / (0.36 x 1000) that makes 8 333.33.
    step.text = "Surcharge: " + yearly_percent(MSP.Tasa_Adic) + " of the value " +
                amount(MSP.Valor) + " for " + whole(days) + " days x " + plain(TNM.Mult_Adic) +
                " / (" + plain(TNM.Div_Adic) + " x 1000) = " +
                (call.surcharge.booked ? amount(call.surcharge.amount) : "not above 0, so none") +
                ".";
    return step;
  }
};

}  // namespace

// Builds the account from what the call left in the thread's buffers, so nothing else may run on
// that thread between the call and this reading. The entries are taken by value and moved into the
// account.
Account read_account(const host::ThreadHost& thread, const std::vector<std::string>& trace,
                     const HelperAnswers& answers, std::vector<Entry> entries) {
  Account account;
  account.employee = std::string{host::trim_right(thread.MSP.Empleado.view())};
  account.loan = std::string{host::trim_right(thread.MSP.N_Prestamo.view())};
  account.period_from = thread.CPR.F_Ini;
  account.period_to = thread.CPR.F_Fin;
  account.entries = std::move(entries);
  account.call = thread.call;
  for (const auto& row : answers.ledger) {
    // The two texts lose their trailing blanks, so movement_lines() can test them with empty(). A
    // row counts when either of them is not blank; an uncounted row is kept, so that the account
    // can say why.
    account.ledger.push_back(
        {.date = row.FECHA,
         .code = std::string{host::trim_right(row.CODIGO.view())},
         .reference = std::string{host::trim_right(row.REFERENCIA.view())},
         .amount = row.VALOR,
         .less = row.VALOR_MENOS,
         .counted = host::not_blank(row.REFERENCIA) || host::not_blank(row.CODIGO)});
  }
  for (const auto& line : trace) account.trace.emplace_back(host::trim_right(line));
  // An unfinished call may have left its figures half set, so no steps are told. The loan, period,
  // entries, ledger and trace gathered so far are still returned.
  if (!thread.call.finished) return account;

  // Refers to account.call and account.ledger, so both must be filled before this line. The pushes
  // below change account.steps alone, which the Reader does not use.
  Reader reader{thread, answers, account.call, thread.figures, account.ledger};
  account.steps.push_back(reader.installment());
  account.steps.push_back(reader.due_check());
  // Ends here only for "not due". With the check off or the installment due, the three amounts
  // follow.
  if (account.call.due_check == host::DueCheck::not_due) return account;
  account.steps.push_back(reader.interest());
  account.steps.push_back(reader.capital());
  account.steps.push_back(reader.surcharge());
  return account;
}

// Runs the call with two gathering wrappers in place of the thread's own services, then turns what
// they gathered into an account. thread.helpers, thread.tables and thread.queue must be set, since
// all three are dereferenced.
Account explain_call(host::ThreadHost& thread) {
  // Both wrappers are declared outside the inner block because their records are read after it,
  // and so that they still exist when the thread's own services are put back.
  TracingHelpers helpers{*thread.helpers};
  GatheringTables tables{*thread.tables};
  {
    // Has to come before the two assignments, because it remembers the pointers it finds.
    const ServicesRestored restored{thread};
    thread.helpers = &helpers;
    thread.tables = &tables;
    // Declared last, so it is destroyed first: the binding ends while the wrappers are still in
    // place, and the services are restored after that.
    const host::ThreadBinding binding{thread};
    // Takes no argument and returns nothing that is used; its outcome is read from the thread, the
    // queue and the wrappers below.
    TAVEK();
  }
  std::vector<Entry> entries;
  for (const auto& entry : thread.queue->take(&thread))
    entries.push_back({std::string{entry.concept_code()}, entry.value()});
  HelperAnswers answers = helpers.answers();
  // The helper wrapper does not see the ledger rows, so they are moved over from the table
  // wrapper. This must happen before read_account(), which takes the movements from the answers.
  answers.ledger = std::move(tables.ledger);
  Account account = read_account(thread, tables.lines, answers, std::move(entries));
  // A failure is told ahead of an end by the user when both are set. With neither, account.failure
  // stays empty and render_text() leaves its line out.
  if (thread.failure)
    account.failure = host::describe_failure(thread.failure);
  else if (thread.ended_by_user)
    account.failure = "ended by the user at a stop message";
  return account;
}

// --- Rendering ------------------------------------------------------------------------

std::string render_text(const Account& account) {
  // The heading needs only the loan, the employee and the period, which read_account() fills even
  // for an unfinished call. The trace lines are kept in the account but not printed here.
  std::string text = "Loan " + account.loan + " of employee " + account.employee + ", period " +
                     day_text(account.period_from) + " to " + day_text(account.period_to) + "\n";
  for (const auto& step : account.steps) {
    text += step.text + "\n";
    // Details are indented under their step. The ledger movements appear this way, and can do so
    // under both the installment and the capital.
    for (const auto& line : step.details) text += "  " + line + "\n";
  }
  if (!account.failure.empty()) text += "The call did not finish: " + account.failure + "\n";
  text += "Entries:";
  // The entries line is printed in any case, so "none" tells the reader that nothing was entered,
  // not that the line was forgotten.
  if (account.entries.empty()) text += " none";
  // The index decides the separator: a blank before the first entry and "; " before the others, so
  // nothing trails after the last.
  for (std::size_t i = 0; i < account.entries.size(); ++i)
    text += std::string{i == 0 ? " " : "; "} + account.entries[i].concept_code + " " +
            amount(account.entries[i].amount);
  return text + "\n";
}

}  // namespace explain
