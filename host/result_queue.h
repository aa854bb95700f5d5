// GLO:TAB_N, the process-wide result queue through which the procedure hands
// its amounts to the host.
//
// Thread-safety: every member function may be called from any thread. A
// fill-and-append (concept_code, amount, append) runs under one lock, so calls of
// the procedure on different threads never mix their entries.
#pragma once

#include <cstddef>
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
    const std::lock_guard lock{mutex_};
    for (const auto& q : queued_) take(q.entry);
    queued_.clear();
  }
  std::size_t size() const;
  void clear();

 private:
  struct Queued {
    TabNEntry entry;
    Origin origin;
  };
  mutable std::mutex mutex_;
  TabNEntry buffer_;  // the queue's entry buffer
  std::vector<Queued> queued_;
};

}  // namespace host
