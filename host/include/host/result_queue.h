// SPDX-License-Identifier: Apache-2.0
// GLO:TAB_N, the process-wide result queue through which the procedure hands
// its amounts to the host.
//
// Thread-safety: every member function may be called from any thread. Each
// append fills its own copy of the entry buffer whole, so calls of the
// procedure on different threads never mix their entries. The entries are
// kept in lanes, one for each thread that appends as far as the lanes go, so
// that threads appending and taking back their own entries wait neither on
// one another nor on each other's entries; the order of appending stays one
// order for the whole queue.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "host/records.h"

namespace host {

class ResultQueue {
 public:
  // Who appended an entry, so that each thread can take back its own.
  using Origin = const void*;

  // Fills the entry buffer with the first 4 characters of `concept_code` and the
  // amount, and appends a copy of it. The buffer's other bytes stay as set.
  void append(std::string_view concept_code, Real value, Origin origin);

  // The host's eight bytes of the entry buffer, copied into later entries.
  void set_reserved(const unsigned char (&bytes)[8]);

  // Removes and returns, in order, the entries that `origin` appended.
  std::vector<TabNEntry> take(Origin origin);

  // All entries, in order of appending.
  std::vector<TabNEntry> entries() const;
  // Hands each entry, in order of appending, to `take`, then empties the
  // queue, which keeps its room (it stays as it was if `take` throws).
  template <class Take>
  void drain(Take&& take) {
    const AllLanes all{*this};
    for (const auto* q : in_order()) take(q->entry);
    for (auto& lane : lanes_) lane.queued.clear();
  }
  std::size_t size() const;
  void clear();

 private:
  struct Queued {
    TabNEntry entry;
    std::uint64_t sequence;  // its place in the order of appending
    Origin origin;
  };
  // One cache line each, so that threads on lanes of their own share none.
  struct alignas(64) Lane {
    std::atomic<Origin> owner{nullptr};  // the origin it was claimed for; never given back
    mutable std::mutex mutex;
    std::vector<Queued> queued;
  };
  // Every lane locked, always in the same order.
  class AllLanes {
   public:
    explicit AllLanes(const ResultQueue& queue);
    ~AllLanes();
    AllLanes(const AllLanes&) = delete;
    AllLanes& operator=(const AllLanes&) = delete;

   private:
    const ResultQueue& queue_;
  };

  // The lane that holds the entries of `origin`: always the same one.
  Lane& lane_of(Origin origin);
  // Every entry, in order of appending; under AllLanes.
  std::vector<const Queued*> in_order() const;

  // More lanes than a machine has threads that call the procedure.
  static constexpr std::size_t kLanes = 64;
  std::array<Lane, kLanes> lanes_;
  std::atomic<std::uint64_t> appended_{0};
  std::atomic<std::uint64_t> reserved_{0};  // the host's bytes of the entry buffer
};

}  // namespace host
