// SPDX-License-Identifier: Apache-2.0
#include "host/result_queue.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

namespace host {

ResultQueue::AllLanes::AllLanes(const ResultQueue& queue) : queue_{queue} {
  for (const auto& lane : queue_.lanes_) lane.mutex.lock();
}

ResultQueue::AllLanes::~AllLanes() {
  for (const auto& lane : queue_.lanes_) lane.mutex.unlock();
}

namespace {

// Stands for the null origin in a lane's owner, where null means free.
constexpr char kNullOrigin = 0;

}  // namespace

ResultQueue::Lane& ResultQueue::lane_of(Origin origin) {
  if (origin == nullptr) origin = &kNullOrigin;
  // An origin claims the first free lane from a place of its own, and finds
  // it there again: lanes are never given back, so the lanes before its own
  // stay taken. When every lane is taken, origins share the lane at their
  // place, which their entries' origin keeps apart.
  const auto home = static_cast<std::size_t>((std::hash<Origin>{}(origin)*0x9E3779B97F4A7C15ULL) >>
                                             (64 - std::bit_width(kLanes - 1)));
  for (std::size_t k = 0; k < kLanes; ++k) {
    auto& lane = lanes_[(home + k) % kLanes];
    Origin owner = lane.owner.load(std::memory_order_acquire);
    if (owner == origin) return lane;
    if (owner == nullptr && lane.owner.compare_exchange_strong(owner, origin)) return lane;
    if (owner == origin) return lane;  // just claimed by another thread of the same origin
  }
  return lanes_[home];
}

void ResultQueue::append(std::string_view concept_code, Real value, Origin origin) {
  TabNEntry entry;
  const auto kept = concept_code.substr(0, std::min<std::size_t>(concept_code.size(), 4));
  std::memcpy(entry.Concepto, kept.data(), kept.size());
  const auto reserved = reserved_.load(std::memory_order_relaxed);
  std::memcpy(entry.Reservado, &reserved, sizeof entry.Reservado);
  entry.set_value(value);
  auto& lane = lane_of(origin);
  const std::lock_guard lock{lane.mutex};
  // Numbered under the lane's lock: a thread's entries keep its order.
  lane.queued.push_back({entry, appended_.fetch_add(1, std::memory_order_relaxed), origin});
}

void ResultQueue::set_reserved(const unsigned char (&bytes)[8]) {
  std::uint64_t reserved = 0;
  std::memcpy(&reserved, bytes, sizeof bytes);
  reserved_.store(reserved, std::memory_order_relaxed);
}

std::vector<TabNEntry> ResultQueue::take(Origin origin) {
  auto& lane = lane_of(origin);
  const std::lock_guard lock{lane.mutex};
  std::vector<TabNEntry> taken;
  std::erase_if(lane.queued, [&](const Queued& q) {
    if (q.origin != origin) return false;
    taken.push_back(q.entry);
    return true;
  });
  return taken;
}

std::vector<const ResultQueue::Queued*> ResultQueue::in_order() const {
  std::vector<const Queued*> all;
  for (const auto& lane : lanes_)
    for (const auto& q : lane.queued) all.push_back(&q);
  std::ranges::sort(all, {}, &Queued::sequence);
  return all;
}

std::vector<TabNEntry> ResultQueue::entries() const {
  const AllLanes all{*this};
  std::vector<TabNEntry> entries;
  for (const auto* q : in_order()) entries.push_back(q->entry);
  return entries;
}

std::size_t ResultQueue::size() const {
  const AllLanes all{*this};
  std::size_t count = 0;
  for (const auto& lane : lanes_) count += lane.queued.size();
  return count;
}

void ResultQueue::clear() {
  const AllLanes all{*this};
  for (auto& lane : lanes_) lane.queued.clear();
}

}  // namespace host
