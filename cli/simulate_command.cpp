// SPDX-License-Identifier: Apache-2.0
#include "simulate_command.h"

#include <fmt/format.h>

#include <functional>
#include <istream>
#include <ostream>

#include "case/run_case.h"
#include "case/simulate_case.h"
#include "case/simulate_result.h"
#include "cli/exit_status.h"
#include "host/text.h"
#include "host/thread_host.h"
#include "output_files.h"
#include "schedule/chart.h"
#include "schedule/projection.h"
#include "schedule/render.h"
#include "schedule_command.h"

namespace cli {

namespace {

// A case names neither its payroll type nor its period, so the schedule
// calls the type this and names every period, the case's own first, as the
// type's periods are named (a monthly "2024-03-CASE").
constexpr const char* kCaseTypeCode = "CASE";

// Projects the case from its own period on. The case supplies the loan, its class, the payroll
// type and a single period; schedule::project makes the periods that follow. Whatever it throws is
// left to run_simulate, which reports it.
schedule::Projection project_case(const cases::SimulateCase& the_case,
                                  const SimulateOptions& options) {
  host::MemoryHost memory;
  host::ThreadHost thread;
  // Loading a case fills both hosts, though the projection below is given only the memory one.
  the_case.load_into(memory, thread);

  const schedule::PayrollType type{.code = kCaseTypeCode, .record = the_case.TNM};
  // The balances are looked up by exact text, so trailing blanks are cut from the loan number and
  // the concept first: "P1  " would not match a key "P1".
  const std::string loan_number{host::trim_right(the_case.MSP.N_Prestamo)};
  const std::string capital_concept{host::trim_right(the_case.CMP.Cpto_K)};
  // Stays 0 when the case holds no balance for the loan or for its capital concept. run_schedule,
  // by contrast, refuses a stored loan whose balance is missing.
  host::Real balance = 0;
  if (const auto loan = the_case.balances.find(loan_number); loan != the_case.balances.end())
    if (const auto found = loan->second.find(capital_concept); found != loan->second.end())
      balance = found->second;

  const schedule::Period first{.code = schedule::period_code(type, the_case.CPR.F_Ini),
                               .payroll_type = type.code,
                               .record = the_case.CPR};
  const schedule::LoanCase loan{.loan = {.record = the_case.MSP, .balance = balance},
                                .loan_class = the_case.CMP,
                                .payroll_type = type};
  // The case's period is both the one to run first and the only one that exists already.
  const schedule::Timeline timeline{.upcoming = {first}, .existing = {first}};
  // With 12 periods asked for and until_paid unset, the limit is 12 and a paid loan does not end
  // the schedule; with until_paid alone, the limit is kUntilPaidLimit.
  const schedule::Horizon horizon{.periods = options.periods.value_or(schedule::kUntilPaidLimit),
                                  .until_paid = options.until_paid};
  return schedule::project(memory, loan, timeline, horizon);
}

}  // namespace

// Has two modes: with a period count or until_paid it projects a schedule, otherwise it runs the
// case once and writes the result. Option conflicts are refused before the case is read, so
// standard input is not consumed for nothing.
int run_simulate(const SimulateOptions& options, std::istream& in, std::ostream& out,
                 std::ostream& err) {
  const bool from_input = options.case_file == "-";
  const auto report = [&](std::string_view message, int status) {
    err << (from_input ? "standard input" : options.case_file) << ": " << message << '\n';
    return status;
  };

  // Nothing is written anywhere: what cannot reach standard output is lost,
  // and the run failed.
  const auto written = [&](std::string_view what, const std::function<void(std::ostream&)>& write) {
    // An output fault is reported under the command's name, not the case's as in report, since the
    // case is not at fault.
    const auto failure = write_to_output(out, what, write);
    if (failure.empty()) return exit_status::kOk;
    err << "tavek simulate: " << failure << '\n';
    return exit_status::kNothingWritten;
  };
  const bool schedule_asked = options.periods || options.until_paid;
  if (!schedule_asked && (!options.format.empty() || !options.chart_file.empty()))
    return report("--format and --chart need --periods or --until-paid", exit_status::kUsage);
  if (options.chart_file == "-" && !options.format.empty())
    return report(
        "--chart - and the schedule would both go to standard output: give the chart a "
        "file, or leave out --format",
        exit_status::kInputRefused);

  cases::SimulateCase the_case;
  try {
    the_case = from_input ? cases::read_case(in) : cases::read_case_file(options.case_file);
  } catch (const cases::CaseError& e) {
    return report(e.what(), exit_status::kInputRefused);
  }

  if (schedule_asked) {
    schedule::Projection projection;
    try {
      projection = project_case(the_case, options);
    } catch (const std::exception& e) {
      return report(fmt::format("the schedule cannot be made: {}", e.what()),
                    exit_status::kInputRefused);
    }
    // The chart goes before the schedule, so a chart that cannot be written to its file returns
    // before any schedule reaches standard output.
    if (!options.chart_file.empty()) {
      try {
        write_chart(options.chart_file, projection, out);
      } catch (const OutputError& e) {
        return report(fmt::format("the chart cannot be written: {}", e.what()),
                      exit_status::kNothingWritten);
      }
    }
    // A schedule cut short is still written; the note goes to the error stream and does not change
    // the status.
    if (!projection.stopped_early.empty()) err << "note: " << projection.stopped_early << '\n';
    if (options.chart_file == "-") return exit_status::kOk;  // the chart alone on standard output
    return written("the schedule",
                   [&](std::ostream& to) { write_schedule(to, projection, options.format); });
  }

  const auto run = cases::run_case(the_case);
  // Checked ahead of the failure below, so a run the user ended gets its own status even if a
  // failure is recorded too.
  if (run->thread.ended_by_user) {
    const auto& messages = run->memory.stop_messages;
    // The last stop message is the one the user ended the run at. The list may be empty, and
    // back() on an empty list is undefined.
    const std::string message = messages.empty() ? "" : messages.back();
    return report(fmt::format("run ended by the user at the stop message: {}", message),
                  exit_status::kEndedByUser);
  }
  if (run->thread.failure)
    return report(fmt::format("the call failed: {}", host::describe_failure(run->thread.failure)),
                  exit_status::kNothingWritten);
  // Reached only when the call neither failed nor was ended by the user, so a partial result is
  // not written.
  return written("the result", [&](std::ostream& to) {
    cases::write_result(to, cases::simulation_result(run->entries, run->memory, run->thread));
  });
}

}  // namespace cli
