#include "simulate_command.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <ostream>

#include "cli/run_case.h"
#include "cli/simulate_case.h"
#include "cli/simulate_result.h"
#include "commands.h"
#include "exit_status.h"
#include "host/thread_host.h"

namespace cli {

int run_simulate(const SimulateOptions& options, std::istream& in, std::ostream& out,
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

  const auto run = run_case(the_case);
  if (run->thread.ended_by_user) {
    const auto& messages = run->memory.stop_messages;
    const std::string message = messages.empty() ? "" : messages.back();
    return report(fmt::format("run ended by the user at the stop message: {}", message),
                  exit_status::kEndedByUser);
  }
  if (run->thread.failure)
    return report(fmt::format("the call failed: {}", host::describe_failure(run->thread.failure)),
                  exit_status::kNothingWritten);
  write_result(out, simulation_result(run->entries, run->memory, run->thread));
  return exit_status::kOk;
}

void add_simulate(CLI::App& app, Runner& run) {
  auto options = std::make_shared<SimulateOptions>();
  auto* command = app.add_subcommand("simulate", "Run one loan of one period from a case file");
  command->footer(std::string{exit_status::kHelp});
  command->add_option("CASE", options->case_file, "case file (JSON); - reads standard input")
      ->required();
  command->callback([&run, options] {
    run = [options] { return run_simulate(*options, std::cin, std::cout, std::cerr); };
  });
}

}  // namespace cli
