// SPDX-License-Identifier: Apache-2.0
#include "case/run_case.h"

#include "deduction/procedure.h"

namespace cases {

std::unique_ptr<CaseRun> prepare_case(const SimulateCase& the_case) {
  auto run = std::make_unique<CaseRun>();
  run->memory.attach(run->thread, run->queue);
  the_case.load_into(run->memory, run->thread);
  return run;
}

std::unique_ptr<CaseRun> run_case(const SimulateCase& the_case) {
  auto run = prepare_case(the_case);
  {
    const host::ThreadBinding binding{run->thread};
    TAVEK();
  }
  run->entries = run->queue.entries();
  return run;
}

}  // namespace cases
