#include "explain_command.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <ostream>

#include "cli/run_case.h"
#include "cli/simulate_case.h"
#include "commands.h"
#include "exit_status.h"
#include "explain/explain.h"
#include "usage.h"

namespace cli {

int run_explain(const ExplainOptions& options, std::istream& in, std::ostream& out,
                std::ostream& err) {
  const bool from_input = options.case_file == "-";
  const auto report = [&](std::string_view message, int status) {
    err << (from_input ? "standard input" : options.case_file) << ": " << message << '\n';
    return status;
  };

  SimulateCase the_case;
  try {
    the_case = from_input ? read_case(in) : read_case_file(options.case_file);
  } catch (const CaseError& e) {
    return report(e.what(), exit_status::kInputRefused);
  }

  // The in-memory host keeps nothing past the run, so what the call stores
  // there needs no undoing.
  const auto run = prepare_case(the_case);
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
  out << (options.format == ExplainFormat::kJson ? explain::render_json(account)
                                                 : explain::render_text(account));
  out.flush();
  return exit_status::kOk;
}

void add_explain(CLI::App& app, Runner& run) {
  auto options = std::make_shared<ExplainOptions>();
  auto* command =
      app.add_subcommand("explain", "Tell step by step why a case's loan gets its amounts");
  command->footer(std::string{exit_status::kHelp});
  command->add_option("CASE", options->case_file, "case file (JSON); - reads standard input")
      ->required();
  add_choice(*command, "--format", options->format,
             {{"text", ExplainFormat::kText}, {"json", ExplainFormat::kJson}},
             "the account as text (the default) or json");
  command->callback([&run, options] {
    run = [options] { return run_explain(*options, std::cin, std::cout, std::cerr); };
  });
}

}  // namespace cli
