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
  ProgressLine(std::ostream& err, bool shown) : err_{err}, shown_{shown} {}

  // The run has begun: the rate counts from now.
  void start() { start_ = Clock::now(); }
  void update(std::size_t done, std::size_t total);
  // Takes the line off, so that a message can be written in its place.
  void clear();

  double elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

 private:
  std::ostream& err_;
  bool shown_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point drawn_{};
  bool on_screen_ = false;
};

}  // namespace cli
