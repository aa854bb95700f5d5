#include "explain_command.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <ostream>

#include "case/run_case.h"
#include "case/simulate_case.h"
#include "commands.h"
#include "exit_status.h"
#include "explain/explain.h"
#include "host/result_queue.h"
#include "host/text.h"
#include "memhost/memory_host.h"
#include "output_files.h"
#include "sqlhost/database.h"
#include "sqlhost/stored_loan.h"
#include "usage.h"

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

// A loan of the database, run as the period's run would run it, on the
// in-memory host: whatever the call stores stays there.
int explain_stored_loan(const ExplainOptions& options, std::ostream& out, std::ostream& err) {
  const auto report = [&](std::string_view message, int status) {
    err << "tavek explain: " << message << '\n';
    return status;
  };
  sqlhost::LoanInPeriod taken;
  try {
    taken = sqlhost::read_loan_in_period(options.db, options.period, options.loan);
  } catch (const sqlhost::LoanReadError& e) {
    return report(e.what(), exit_status::kInputRefused);
  } catch (const sqlhost::DbError& e) {
    return report(fmt::format("{}: {}", sqlhost::display_name(options.db), e.what()),
                  exit_status::kNothingWritten);
  }

  const explain::Account account = explain_loan(taken);
  if (!account.failure.empty())
    return report(fmt::format("loan {}, period {}: the call failed: {}", options.loan,
                              options.period, account.failure),
                  exit_status::kNothingWritten);
  // The run reads a balance that is not stored as 0, and so does this
  // account; a clerk asking why the loan gets nothing learns it here.
  const auto capital_concept = host::trim_right(taken.loan.loan_class.Cpto_K);
  if (!capital_concept.empty() && !taken.loan.capital_balance()) {
    err << fmt::format(
        "note: loan {} has no balance on its capital concept {} (no row in table saldo); the "
        "run reads it as 0, and so does this account\n",
        options.loan, capital_concept);
  }
  return write_account(out, err, account, options.format);
}

}  // namespace

explain::Account explain_loan(const sqlhost::LoanInPeriod& taken) {
  host::ResultQueue queue;
  host::MemoryHost memory;
  host::ThreadHost thread;
  memory.attach(thread, queue);
  taken.load_into(memory, thread);
  return explain::explain_call(thread);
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

void add_explain(CLI::App& app, Runner& run) {
  auto options = std::make_shared<ExplainOptions>();
  auto* command = app.add_subcommand(
      "explain", "Tell step by step why a loan gets its amounts: a case's, or one of a database");
  command->footer(fmt::format(
      "A loan of the database (--db, --period, --loan) is run as the period's run would run "
      "it, with its trace gathered whatever MSP:TAVEK says, and nothing is written; its amounts "
      "are the entries `tavek liquidate` writes for it. A period or loan that does not exist, "
      "or a loan of another payroll type than the period, is refused (status {}).\n{}",
      exit_status::kInputRefused, exit_status::kHelp));
  command->add_option("CASE", options->case_file, "case file (JSON); - reads standard input");
  command->add_option("--db", options->db,
                      "SQLite file or PostgreSQL URI: explain one of its loans");
  command->add_option("--period", options->period,
                      "with --db: the period (CPR) to liquidate it in");
  command->add_option("--loan", options->loan, "with --db: the loan number (MSP:N_Prestamo)");
  add_choice(*command, "--format", options->format,
             {{"text", ExplainFormat::kText}, {"json", ExplainFormat::kJson}},
             "the account as text (the default) or json");
  command->callback([&run, options] {
    run = [options] { return run_explain(*options, std::cin, std::cout, std::cerr); };
  });
}

}  // namespace cli
