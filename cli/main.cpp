// tavek: the loan-deduction procedure from the command line.
#include <CLI/CLI.hpp>
#include <csignal>
#include <iostream>
#include <string>

#include "cli/commands.h"
#include "cli/db_commands.h"

int main(int argc, char** argv) {
  // A reader that goes away (`tavek liquidate ... | head`) makes a write
  // fail with EPIPE, reported as any other output that fails, instead of
  // ending the program unannounced.
  std::signal(SIGPIPE, SIG_IGN);
  CLI::App app{"tavek: loan deductions of a payroll period"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string{"tavek "} + TAVEK_VERSION,
                       "Print the version and exit");

  cli::SimulateOptions simulate;
  auto* simulate_cmd =
      app.add_subcommand("simulate", "Run one loan of one period from a case file");
  simulate_cmd->add_option("CASE", simulate.case_file, "case file (JSON)")->required();

  const auto db_commands = cli::add_db_commands(app);  // init, import, liquidate

  CLI11_PARSE(app, argc, argv);
  if (*simulate_cmd) return cli::simulate(simulate, std::cout, std::cerr);
  if (const auto status = db_commands->run()) return *status;
  return 0;
}
