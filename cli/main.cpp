// tavek: the loan-deduction procedure from the command line.
#include <CLI/CLI.hpp>
#include <iostream>

#include "cli/commands.h"

int main(int argc, char** argv) {
  CLI::App app{"tavek: loan deductions of a payroll period"};
  app.require_subcommand(1);

  cli::SimulateOptions simulate;
  auto* simulate_cmd =
      app.add_subcommand("simulate", "Run one loan of one period from a case file");
  simulate_cmd->add_option("CASE", simulate.case_file, "case file (JSON)")->required();

  CLI11_PARSE(app, argc, argv);
  if (*simulate_cmd) return cli::simulate(simulate, std::cout, std::cerr);
  return 0;
}
