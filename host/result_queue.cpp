#include "host/result_queue.h"

#include <algorithm>
#include <cstring>

namespace host {

void ResultQueue::append(std::string_view concept_code, Real value, Origin origin) {
  const std::lock_guard lock{mutex_};
  std::memset(buffer_.Concepto, 0, sizeof buffer_.Concepto);
  const auto kept = concept_code.substr(0, std::min<std::size_t>(concept_code.size(), 4));
  std::memcpy(buffer_.Concepto, kept.data(), kept.size());
  buffer_.set_value(value);
  queued_.push_back({buffer_, origin});
}

void ResultQueue::set_reserved(const unsigned char (&bytes)[8]) {
  const std::lock_guard lock{mutex_};
  std::memcpy(buffer_.Reservado, bytes, sizeof bytes);
}

std::vector<TabNEntry> ResultQueue::take(Origin origin) {
  const std::lock_guard lock{mutex_};
  std::vector<TabNEntry> taken;
  std::erase_if(queued_, [&](const Queued& q) {
    if (q.origin != origin) return false;
    taken.push_back(q.entry);
    return true;
  });
  return taken;
}

std::vector<TabNEntry> ResultQueue::entries() const {
  const std::lock_guard lock{mutex_};
  std::vector<TabNEntry> all;
  all.reserve(queued_.size());
  for (const auto& q : queued_) all.push_back(q.entry);
  return all;
}

std::size_t ResultQueue::size() const {
  const std::lock_guard lock{mutex_};
  return queued_.size();
}

void ResultQueue::clear() {
  const std::lock_guard lock{mutex_};
  queued_.clear();
}

}  // namespace host
