// SPDX-License-Identifier: Apache-2.0
// Why a loan's amounts are what they are: one loan run as the period's run
// would run it, its trace gathered whatever the interest concept's
// "MSP:TAVEK" says, and told back as a short account a payroll clerk can
// follow, step by step, in plain words.
//
// The account is read from the call's own values, never worked out a second
// way: the figures its steps recorded and the call record
// (host/call_record.h), the balances the helper library gave the call, and
// the loan's records as the call left them. Its amounts are therefore the
// run's amounts. The trace lines the call wrote are kept with the account
// as they were written; nothing is read back from their text.
//
//   host::ThreadHost& thread = ...;  // services set, buffers on the loan
//   const explain::Account account = explain::explain_call(thread);
//   std::cout << explain::render_text(account);   // or render_json(account)
//
// Thread-safety: explain_call runs on the calling thread with that thread's
// host, like any call of the procedure; an Account is a plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/thread_host.h"

namespace explain {

// The steps of a call, in the order they run.
enum class StepKind : std::uint8_t { installment, due_check, interest, capital, surcharge };

// The step's name in the JSON rendering: "installment", "due", "interest",
// "capital", "surcharge".
std::string_view name(StepKind kind);

// What a figure counts.
enum class Unit : std::uint8_t {
  amount,  // money, as the call held it (whole units, except a surcharge)
  rate,    // a fraction: 0.01 is 1 %
  factor,  // a plain number that multiplies an amount (the installment factor)
  days,    // a number of days
  count,   // a number of installments or sub-periods
  date,    // a day serial (host/day_serial.h); 0 holds no date
};

// The unit's name in the JSON rendering: "amount", "rate", ...
std::string_view name(Unit unit);

// One labelled value of a step; the label is in plain words.
struct Figure {
  std::string label;
  Unit unit = Unit::amount;
  double value = 0;

  friend bool operator==(const Figure&, const Figure&) = default;
};

struct Step {
  StepKind kind = StepKind::installment;
  std::vector<Figure> inputs;
  // What the step decided: the installment, the next installment's date (a
  // due check that ran), the interest, the capital or the surcharge, as the
  // call appended it; 0 for an entry the call did not append. Empty for a
  // due check that was switched off.
  std::optional<Figure> result;
  std::string rule;  // the rule that decided it, in plain words
  std::string text;  // the step as the text account prints it: one line

  friend bool operator==(const Step&, const Step&) = default;
};

// An entry the call appended to the result queue, in the order it did.
struct Entry {
  std::string concept_code;  // its first 4 characters, as the queue holds it
  double amount = 0;

  friend bool operator==(const Entry&, const Entry&) = default;
};

struct Account {
  std::string employee;  // MSP:Empleado, trailing blanks removed
  std::string loan;      // MSP:N_Prestamo, trailing blanks removed
  host::DaySerial period_from = 0, period_to = 0;

  // The steps that ran, in order. A loan found not due ends with its due
  // check; a call that did not finish has none.
  std::vector<Step> steps;
  std::vector<Entry> entries;
  host::CallRecord call;           // what the call recorded (host/call_record.h)
  std::vector<std::string> trace;  // the lines it wrote, trailing blanks removed

  // Why the call did not finish: the failure of a host service, or the user
  // ending the application at a stop message; empty when it finished.
  std::string failure;
};

// What the helper library told a call, beside its run parameters.
struct HelperAnswers {
  std::vector<host::Real> balances;  // O_SLDMSP's results, in the order the call asked
  std::string rate_type;             // the interest concept's MSP:TipInt, as given
};

// A helper library that answers the concept variable "MSP:TAVEK" as "1",
// whatever concept it is asked for, and passes every other question to the
// host's own library unchanged, so a call runs as it would with its trace
// switched on. Tracing changes no amount, entry or stored value. It also
// keeps what it passed on that the trace lines do not show.
class TracingHelpers final : public host::ForwardingHelpers {
 public:
  using ForwardingHelpers::ForwardingHelpers;

  const HelperAnswers& answers() const { return answers_; }

  std::string VARCPTGEN(std::string_view concept_code, std::string_view create,
                        std::string_view ask, std::string_view variable,
                        std::uint8_t option) override;
  host::Real O_SLDMSP(std::string_view loan, std::string_view concept_code,
                      host::BalanceOptions options) override;

 private:
  HelperAnswers answers_;
};

// Runs one call of the procedure for the loan on `thread` and tells what it
// did. `thread` is set up as for any call: its services (tables, helpers,
// runtime, queue) point at the host, and its MSP, CMP, CPR and TNM buffers
// are positioned on the loan, its class, the period and the payroll type.
//
// For the length of the call its helper library is wrapped in a
// TracingHelpers and its trace lines are gathered into the account instead
// of the host's trace file, so the file gets none of them (the line a day-mode
// loan writes when no interest is due included). Everything else goes to the
// host as in a run: a loan without an installment has it computed and its
// record stored through the host's table library, and the ledger is read
// through it. A caller that must leave nothing written runs it inside a
// transaction it rolls back. The call's entries are taken out of the queue
// into Account::entries (ResultQueue::take), so the queue is left as it was
// before the call. The services are put back when it returns, also when it
// throws. The buffers keep what the call left in them, as after a run.
Account explain_call(host::ThreadHost& thread);

// Builds the account of a call from what it left on `thread`: its call
// record and figures, and the buffers as the call left them; with what the
// helper library told it. Its trace lines (trailing blanks removed or not)
// are kept in the account. explain_call uses it; a caller that ran the call
// itself can too.
Account read_account(const host::ThreadHost& thread, const std::vector<std::string>& trace,
                     const HelperAnswers& answers, std::vector<Entry> entries);

// The account as text: a heading line with the loan and the period, one line
// per step, and a line with the entries. Amounts are written with a blank
// between groups of three digits ("94 560"), rates in percent, dates as
// DD.MM.YYYY. Ends with a newline.
std::string render_text(const Account& account);

// The same account as one JSON object (an indented text ending with a
// newline):
//   {"employee": "...", "loan": "...",
//    "period": {"from": "YYYY-MM-DD", "to": "YYYY-MM-DD"},
//    "steps": [{"step": "interest", "text": "...", "rule": "...",
//               "inputs": [{"label": "...", "unit": "amount", "value": 800000}],
//               "result": {...} or null}],
//    "entries": [{"concept": "I001", "amount": 8000}],
//    "finished": true, "failure": "" }
// A figure's value is a number, except a date, written "YYYY-MM-DD" (null
// for no date); rates are fractions. A value that is not a finite number is
// written null.
std::string render_json(const Account& account);

}  // namespace explain
