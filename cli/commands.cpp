/*
 * Runs one case file through the simulator and writes its result, or one line that names the file
 * and the reason it failed.
 */
#include "cli/commands.h"

#include <fmt/format.h>

#include <exception>
#include <ostream>

#include "cli/run_case.h"
#include "cli/simulate_case.h"
#include "cli/simulate_result.h"
#include "host/thread_host.h"

namespace cli {

int simulate(const SimulateOptions& options, std::ostream& out, std::ostream& err) {
  const auto report = [&](std::string_view message, int status) {
    err << options.case_file << ": " << message << '\n';
    return status;
  };

  SimulateCase the_case;
  try {
    the_case = read_case_file(options.case_file);
  } catch (const CaseError& e) {
    return report(e.what(), kExitBadCase);
  }

  const auto run = run_case(the_case);
  // Both failures are tested before anything is written, so `out` stays empty unless the run
  // finished.
  if (run->thread.ended_by_user) {
    const auto& messages = run->memory.stop_messages;
    // The newest stop message is the one reported; the test for none is needed because back() on
    // an empty vector is undefined.
    const std::string message = messages.empty() ? "" : messages.back();
    return report(fmt::format("run ended by the user at the stop message: {}", message),
                  kExitEndedByUser);
  }
  if (run->thread.failure)
    return report(fmt::format("the call failed: {}", host::describe_failure(run->thread.failure)),
                  kExitCallFailed);
  write_result(out, simulation_result(run->entries, run->memory, run->thread));
  return kExitOk;
}

}  // namespace cli
