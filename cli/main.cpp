// SPDX-License-Identifier: Apache-2.0
// tavek: the loan-deduction procedure from the command line.
#include <CLI/CLI.hpp>
#include <csignal>
#include <iostream>
#include <span>
#include <string>

#include "cli/exit_status.h"
#include "commands.h"
#include "output_files.h"
#include "usage.h"

int main(int argc, char** argv) {
  // A reader that goes away (`tavek liquidate ... | head`) makes a write
  // fail with EPIPE, reported as any other output that fails, instead of
  // ending the program unannounced.
  std::signal(SIGPIPE, SIG_IGN);
  CLI::App app{"tavek: loan deductions of a payroll period"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string{"tavek "} + TAVEK_VERSION,
                       "Print the version and exit");
  app.footer(std::string{cli::exit_status::kHelp});

  cli::Runner run;
  cli::add_simulate(app, run);
  cli::add_explain(app, run);
  cli::add_init(app, run);
  cli::add_import(app, run);
  cli::add_liquidate(app, run);
  cli::add_schedule(app, run);
  cli::add_check(app, run);
  cli::add_entries(app, run);
  cli::add_report(app, run);
  cli::add_close(app, run);
  cli::add_reopen(app, run);
  cli::add_periods(app, run);
  cli::add_loan(app, run);
  cli::add_history(app, run);

  const std::span<const char* const> args{argv + 1, static_cast<std::size_t>(argc - 1)};
  // Said before the parser speaks: it would name a required option instead.
  if (const auto wrong = cli::unknown_name(app, args); !wrong.empty()) {
    std::cerr << wrong << "\nRun with --help for more information.\n";
    return cli::exit_status::kUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A wrong command line is told in the program's words, and with its
    // one status for that.
    if (e.get_exit_code() != static_cast<int>(CLI::ExitCodes::Success)) {
      std::cerr << cli::parse_error(app, args, e) << "\nRun with --help for more information.\n";
      return cli::exit_status::kUsage;
    }
    // --help and --version end here too, with status 0, unless what they
    // print is lost.
    int status = 0;
    const bool version = dynamic_cast<const CLI::CallForVersion*>(&e) != nullptr;
    const auto failure = cli::write_to_output(std::cout, version ? "the version" : "the help",
                                              [&](std::ostream&) { status = app.exit(e); });
    if (status != 0) return cli::exit_status::kUsage;
    if (!failure.empty()) {
      std::cerr << "tavek: " << failure << '\n';
      return cli::exit_status::kNothingWritten;
    }
    return cli::exit_status::kOk;
  }
  return run();
}
