// SPDX-License-Identifier: Apache-2.0
// The run's answer to a stop message, by the option the run was started
// with, and the flag that tells every thread the run is ending.
//
// Thread-safety: answer() may be called from every worker at once; the
// questions to the user are asked one at a time.
#pragma once

#include <atomic>
#include <mutex>

#include "host/records.h"
#include "host/runtime.h"
#include "sqlhost/liquidation.h"

namespace sqlhost {

class StopPolicy {
 public:
  explicit StopPolicy(const LiquidationOptions& options) : options_{options} {}

  // The answer to a stop message on `loan`.
  host::StopAnswer answer(const host::MspRecord& loan, const LedgerStop& stop);

  // The run is ending: no more loans are started, no more questions asked.
  std::atomic<bool> ending{false};

 private:
  const LiquidationOptions& options_;
  std::mutex ask_mutex_;
};

}  // namespace sqlhost
