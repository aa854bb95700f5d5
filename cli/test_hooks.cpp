// SPDX-License-Identifier: Apache-2.0
#include "test_hooks.h"

#include <charconv>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace cli {

// Sends the process a signal at points chosen through the environment; the constructor reads the
// loan count once, the commit hooks read their variables when called.
TestHooks::TestHooks() {
#if TAVEK_TEST_HOOKS
  for (const auto& [name, number] :
       {std::pair{"TAVEK_TEST_KILL_AFTER", SIGKILL}, std::pair{"TAVEK_TEST_STOP_AFTER", SIGSTOP}}) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    const std::string_view text{value};
    std::size_t loans = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), loans);
    // The whole value must be a number: `3x` is ignored and the next variable tried.
    if (error == std::errc{} && end == text.data() + text.size()) {
      signal_ = Signal{number, loans};
      // The first valid variable wins, so kill goes before stop.
      return;
    }
  }
#endif
}

void TestHooks::before_committing() const {
#if TAVEK_TEST_HOOKS
  if (std::getenv("TAVEK_TEST_STOP_BEFORE_COMMIT") != nullptr) std::raise(SIGSTOP);
#endif
}

void TestHooks::committing() const {
#if TAVEK_TEST_HOOKS
  if (std::getenv("TAVEK_TEST_STOP_AT_COMMIT") != nullptr) std::raise(SIGSTOP);
#endif
}

void TestHooks::loan_done() {
#if TAVEK_TEST_HOOKS
  // Equality fires once, at the Nth loan; a count of 0 never matches.
  if (signal_ && ++done_ == signal_->after_loans) std::raise(signal_->number);
#endif
}

}  // namespace cli
