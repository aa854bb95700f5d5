#include "cli/commands.h"

#include <fmt/format.h>

#include <exception>
#include <ostream>

#include "cli/simulate_case.h"
#include "cli/simulate_result.h"
#include "deduction/procedure.h"
#include "host/memory_host.h"
#include "host/result_queue.h"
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

  host::ResultQueue queue;
  host::MemoryHost memory;
  host::ThreadHost thread;
  memory.attach(thread, queue);
  the_case.load_into(memory, thread);
  {
    const host::ThreadBinding binding{thread};
    TAVEK();
  }

  if (thread.ended_by_user) {
    const std::string message = memory.stop_messages.empty() ? "" : memory.stop_messages.back();
    return report(fmt::format("run ended by the user at the stop message: {}", message),
                  kExitEndedByUser);
  }
  if (thread.failure)
    return report(fmt::format("the call failed: {}", host::describe_failure(thread.failure)),
                  kExitCallFailed);
  write_result(out, simulation_result(queue.entries(), memory, thread));
  return kExitOk;
}

}  // namespace cli
