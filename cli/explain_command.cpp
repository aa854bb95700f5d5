// SPDX-License-Identifier: Apache-2.0
#include "explain_command.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <istream>
#include <ostream>

#include "case/run_case.h"
#include "case/simulate_case.h"
#include "cli/exit_status.h"
#include "explain/explain.h"
#include "host/result_queue.h"
#include "host/text.h"
#include "memhost/memory_host.h"
#include "output_files.h"
#include "sqlhost/database.h"
#include "sqlhost/stored_loan.h"

namespace cli {

namespace {

// Writes the account to `out`; status 1 and a message on `err` when it
// cannot: nothing else was written, so an account that is lost is a run
// that failed.
int write_account(std::ostream& out, std::ostream& err, const explain::Account& account,
                  ExplainFormat format) {
  const auto failure = write_to_output(out, "the explanation", [&](std::ostream& to) {
    to << (format == ExplainFormat::kJson ? explain::render_json(account)
                                          : explain::render_text(account));
  });
  if (failure.empty()) return exit_status::kOk;
  err << "tavek explain: " << failure << '\n';
  return exit_status::kNothingWritten;
}

// The entries in words, for a message: "I001 8000, K001 50000".
std::string entries_text(const std::vector<explain::Entry>& entries) {
  if (entries.empty()) return "none";
  std::vector<std::string> each;
  for (const auto& entry : entries)
    each.push_back(fmt::format("{} {}", entry.concept_code, entry.amount));
  return fmt::format("{}", fmt::join(each, ", "));
}

// A loan of the database, run as the period's run would run it (or as its
// liquidation ran it, for a period already posted), on the in-memory host:
// whatever the call stores stays there.
int explain_stored_loan(const ExplainOptions& options, std::ostream& out, std::ostream& err) {
  const auto report = [&](std::string_view message, int status) {
    err << "tavek explain: " << message << '\n';
    return status;
  };
  ExplainedLoan explained;
  try {
    LoanExplainer explainer{options.db};
    explained = explainer.explain(options.period, options.loan);
  } catch (const sqlhost::LoanReadError& e) {
    return report(e.what(), exit_status::kInputRefused);
  } catch (const sqlhost::LoanChangedError& e) {
    return report(e.what(), exit_status::kStale);
  } catch (const sqlhost::DbError& e) {
    return report(fmt::format("{}: {}", sqlhost::display_name(options.db), e.what()),
                  exit_status::kNothingWritten);
  }

  const explain::Account& account = explained.account;
  if (!account.failure.empty())
    return report(fmt::format("loan {}, period {}: the call failed: {}", options.loan,
                              options.period, account.failure),
                  exit_status::kNothingWritten);
  // The run reads a balance that is not stored as 0, and so does this
  // account; a clerk asking why the loan gets nothing learns it here.
  const auto capital_concept = host::trim_right(explained.taken.loan.loan_class.Cpto_K);
  if (!capital_concept.empty() && !explained.taken.loan.capital_balance()) {
    err << fmt::format(
        "note: loan {} has no balance on its capital concept {} (no row in table saldo); the "
        "run reads it as 0, and so does this account\n",
        options.loan, capital_concept);
  }
  for (const auto& note : explained.notes) err << "note: " << note << '\n';
  // What the clerk recorded for the period changes what its run books of
  // the call explained.
  if (const auto skip = explained.taken.loan.skipped.find(options.period);
      skip != explained.taken.loan.skipped.end())
    err << fmt::format(
        "note: loan {} is skipped in period {}{}: the run books none of these entries, and the "
        "close adds the interest worked out to the balance\n",
        options.loan, options.period,
        skip->second.empty() ? std::string{} : fmt::format(" ({})", skip->second));
  if (explained.taken.loan.settle_in == options.period)
    err << fmt::format(
        "note: loan {} is to be settled in period {}: the run deducts its whole balance as "
        "capital instead of the installment this account shows\n",
        options.loan, options.period);
  return write_account(out, err, account, options.format);
}

}  // namespace

// Builds a fresh host for the one loan, so nothing carries over between calls. The queue and the
// memory are declared before the thread attached to them, and so are destroyed after it. The
// account is returned by value and outlives all three.
explain::Account explain_loan(const sqlhost::LoanInPeriod& taken) {
  host::ResultQueue queue;
  host::MemoryHost memory;
  host::ThreadHost thread;
  // Comes before load_into(), which fills the memory and the thread that this call joins.
  memory.attach(thread, queue);
  taken.load_into(memory, thread);
  return explain::explain_call(thread);
}

LoanExplainer::LoanExplainer(std::string db) : db_{std::move(db)} {}

sqlhost::StoredLoanReader& LoanExplainer::stored() {
  if (!stored_) stored_ = std::make_unique<sqlhost::StoredLoanReader>(db_);
  return *stored_;
}

ExplainedLoan LoanExplainer::explain(const std::string& period, const std::string& loan) {
  if (!posted_) posted_ = std::make_unique<sqlhost::PostedLoanReader>(db_);
  const auto kept = posted_->read(period, loan);
  if (!kept) {
    ExplainedLoan explained{.taken = stored().in_period(period, loan), .account = {}, .notes = {}};
    explained.account = explain_loan(explained.taken);
    return explained;
  }
  // The loan as it stands, put back as the liquidation saw it.
  ExplainedLoan explained;
  explained.taken.loan = posted_->loan(loan);
  kept->put_back(explained.taken);
  explained.account = explain_loan(explained.taken);
  if (!explained.account.failure.empty()) return explained;
  std::vector<explain::Entry> written;
  for (const auto& entry : kept->entries) written.push_back({entry.concept_code, entry.amount});
  if (explained.account.entries != written) {
    // On a large payroll the reader left the payroll's ledger and classes
    // unread; what this loan read of them may be why.
    const auto changes =
        kept->payroll_checked ? kept->payroll_changes : posted_->payroll_changes(period);
    std::string why = changes.empty()
                          ? std::string{}
                          : fmt::format(" ({} changed since)", fmt::join(changes, ", "));
    throw sqlhost::LoanChangedError(fmt::format(
        "loan {:?}, period {:?}: the loan as its liquidation left it gives {}, where the run "
        "wrote {}{}; what it read is no longer as it was, and its account would not be the run's",
        loan, period, entries_text(explained.account.entries), entries_text(written), why));
  }
  for (const auto& change : kept->payroll_changes)
    explained.notes.push_back(fmt::format(
        "since period {} was liquidated, {} changed: this account reads it as it stands, and "
        "gives the entries the run wrote",
        period, change));
  return explained;
}

int run_explain(const ExplainOptions& options, std::istream& in, std::ostream& out,
                std::ostream& err) {
  if (!options.db.empty() || !options.period.empty() || !options.loan.empty()) {
    if (!options.case_file.empty()) {
      err << "tavek explain: give a case file or a loan of a database (--db), not both\n";
      return exit_status::kUsage;
    }
    if (options.db.empty() || options.period.empty() || options.loan.empty()) {
      err << "tavek explain: a loan of a database takes all of --db, --period and --loan\n";
      return exit_status::kUsage;
    }
    return explain_stored_loan(options, out, err);
  }
  if (options.case_file.empty()) {
    err << "tavek explain: give a case file, or --db, --period and --loan\n";
    return exit_status::kUsage;
  }
  const bool from_input = options.case_file == "-";
  const auto report = [&](std::string_view message, int status) {
    err << (from_input ? "standard input" : options.case_file) << ": " << message << '\n';
    return status;
  };

  cases::SimulateCase the_case;
  try {
    the_case = from_input ? cases::read_case(in) : cases::read_case_file(options.case_file);
  } catch (const cases::CaseError& e) {
    return report(e.what(), exit_status::kInputRefused);
  }

  // The in-memory host keeps nothing past the run, so what the call stores
  // there needs no undoing.
  const auto run = cases::prepare_case(the_case);
  const explain::Account account = explain::explain_call(run->thread);
  if (run->thread.ended_by_user) {
    const auto& messages = run->memory.stop_messages;
    const std::string message = messages.empty() ? "" : messages.back();
    return report(fmt::format("run ended by the user at the stop message: {}", message),
                  exit_status::kEndedByUser);
  }
  if (!account.failure.empty())
    return report(fmt::format("the call failed: {}", account.failure),
                  exit_status::kNothingWritten);
  return write_account(out, err, account, options.format);
}

}  // namespace cli
