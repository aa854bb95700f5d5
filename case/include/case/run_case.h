// SPDX-License-Identifier: Apache-2.0
// One call of the procedure on a case, as `tavek simulate` makes it: the case
// is put on a fresh in-memory host, the host is bound to the calling thread
// for the call, and TAVEK is called once.
//
// Thread-safety: the call runs on the calling thread, which may have a host
// of its own bound; that binding is back in place when run_case returns.
#pragma once

#include <memory>
#include <vector>

#include "case/simulate_case.h"
#include "host/records.h"
#include "host/result_queue.h"
#include "host/thread_host.h"
#include "memhost/memory_host.h"

namespace cases {

// The host a case ran on and what the call left there: the entries it
// appended, what it showed the host and stored on it, the loan buffer, and a
// failure or the user's end at a stop message.
struct CaseRun {
  host::ResultQueue queue;
  host::MemoryHost memory;
  host::ThreadHost thread;
  std::vector<host::TabNEntry> entries;  // the queue's, in order
};

// Puts `the_case` on a fresh in-memory host, ready for a call, without
// calling. The run is kept on the heap: its thread host points at its queue
// and its memory host.
std::unique_ptr<CaseRun> prepare_case(const SimulateCase& the_case);

// Runs `the_case`: prepare_case, then one call of TAVEK.
std::unique_ptr<CaseRun> run_case(const SimulateCase& the_case);

}  // namespace cases
