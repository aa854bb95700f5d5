// SPDX-License-Identifier: Apache-2.0
// The progress line of a run on standard error: "1200/5000 loans  830
// loans/s  0:04 left", redrawn in place at most five times a second.
#pragma once

#include <chrono>
#include <cstddef>
#include <iosfwd>

namespace cli {

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // `shown` false: the line is never drawn (standard error is no terminal).
  // `can_erase` false: the terminal knows no erase sequence (TERM=dumb); a
  // shorter line is blanked out with spaces instead.
  ProgressLine(std::ostream& err, bool shown, bool can_erase = true)
      : err_{err}, shown_{shown}, can_erase_{can_erase} {}

  // The run has begun: the rate counts from now.
  void start(Clock::time_point now = Clock::now()) { start_ = now; }
  void update(std::size_t done, std::size_t total, Clock::time_point now = Clock::now());
  // Takes the line off, so that a message can be written in its place.
  void clear();

  double elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

 private:
  std::ostream& err_;
  bool shown_;
  bool can_erase_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point drawn_{};
  std::size_t width_ = 0;  // of the line on the screen; 0: none is
};

}  // namespace cli
