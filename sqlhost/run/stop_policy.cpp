// SPDX-License-Identifier: Apache-2.0
#include "stop_policy.h"

namespace sqlhost {

host::StopAnswer StopPolicy::answer(const host::MspRecord& loan, const LedgerStop& stop) {
  switch (options_.on_ledger_error) {
    case LedgerErrorPolicy::kStop:
      return host::StopAnswer::kEnd;
    case LedgerErrorPolicy::kContinue:
      return host::StopAnswer::kContinue;
    case LedgerErrorPolicy::kAsk: {
      // One question at a time; none once the run is ending anyway.
      const std::lock_guard lock{ask_mutex_};
      if (ending || !options_.ask) return host::StopAnswer::kEnd;
      const auto answer = options_.ask(loan, stop);
      // The run ends now: the other threads ask no more.
      if (answer == host::StopAnswer::kEnd) ending = true;
      return answer;
    }
  }
  return host::StopAnswer::kEnd;
}

}  // namespace sqlhost
