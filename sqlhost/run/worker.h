// SPDX-License-Identifier: Apache-2.0
// One liquidating thread's connection, host and buffers; they live for the
// whole run, in the run's snapshot.
//
// Thread-safety: a Worker is used by one thread at a time.
#pragma once

#include <memory>
#include <string_view>

#include "blocks.h"
#include "host/result_queue.h"
#include "host/thread_host.h"
#include "period/period.h"
#include "sql_host.h"
#include "stop_policy.h"

namespace sqlhost {

class Worker {
 public:
  Worker(const LiquidationOptions& options, std::string_view snapshot, const Period& period,
         host::ResultQueue& queue, StopPolicy& stop_policy);

  // The block being liquidated, or nullptr between blocks.
  void use_block(const BlockReads* block) { host_.use_block(block); }

  // Liquidates one loan: positions the buffers, calls the procedure and
  // takes back the entries it queued, and unless the run is dry makes the
  // rows it writes for the loan (prepare_rows()). A failure is kept in the
  // job.
  void run(LoanJob& job) noexcept;

 private:
  const Period& period_;
  const bool writes_ = true;
  std::unique_ptr<Connection> connection_;
  SqlHost host_;
  host::ThreadHost thread_;
  const host::MspRecord* current_ = nullptr;
};

// Makes and checks the loan's entry rows and posting row, here rather than
// on the run's thread that writes them, keeping why either was refused.
void prepare_rows(LoanJob& job, const Period& period);

// Throws LiquidationError for a loan that could not be liquidated: the
// procedure failed, the user ended the run, or an amount is not finite.
void check_result(const LoanJob& job);

}  // namespace sqlhost
