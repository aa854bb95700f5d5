#include "progress.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <ostream>

namespace cli {

void ProgressLine::update(std::size_t done, std::size_t total) {
  if (!shown_) return;
  const auto now = Clock::now();
  if (done < total && now - drawn_ < std::chrono::milliseconds{200}) return;
  drawn_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  const auto left = rate > 0 ? static_cast<long>(static_cast<double>(total - done) / rate) : 0L;
  fmt::print(err_, "\r{}/{} loans  {:.0f} loans/s  {}:{:02} left\x1b[K", done, total, rate,
             left / 60, left % 60);
  err_.flush();
  on_screen_ = true;
}

void ProgressLine::clear() {
  if (!on_screen_) return;
  err_ << "\r\x1b[K";
  on_screen_ = false;
}

}  // namespace cli
