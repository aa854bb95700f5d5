// SPDX-License-Identifier: Apache-2.0
#include "progress.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <ostream>
#include <string>

namespace cli {
namespace {

// The first loans of a run are slower than the rest (connections, the first
// block reads): a time left guessed from them is far off, so none is shown
// before the run has gone this long.
constexpr std::chrono::seconds kFirstEstimate{2};

}  // namespace

void ProgressLine::update(std::size_t done, std::size_t total, Clock::time_point now) {
  if (!shown_) return;
  if (done < total && now - drawn_ < std::chrono::milliseconds{200}) return;
  drawn_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  auto line = fmt::format("{}/{} loans  {:.0f} loans/s", done, total, rate);
  if (now - start_ >= kFirstEstimate && rate > 0) {
    const auto left = static_cast<long>(static_cast<double>(total - done) / rate);
    line += fmt::format("  {}:{:02} left", left / 60, left % 60);
  }
  if (can_erase_)
    fmt::print(err_, "\r{}\x1b[K", line);
  else
    fmt::print(err_, "\r{}{}", line,
               std::string(width_ > line.size() ? width_ - line.size() : 0, ' '));
  err_.flush();
  width_ = line.size();
}

void ProgressLine::clear() {
  if (width_ == 0) return;
  if (can_erase_)
    err_ << "\r\x1b[K";
  else
    err_ << '\r' << std::string(width_, ' ') << '\r';
  width_ = 0;
}

}  // namespace cli
