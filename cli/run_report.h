// SPDX-License-Identifier: Apache-2.0
// What a liquidation shows as it runs and once it is done: the entries and
// the trace as each loan is done, warnings and the progress line on
// standard error, and the summary at the end.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "commit_interrupts.h"
#include "entries_output.h"
#include "entry_writer.h"
#include "output_files.h"
#include "progress.h"
#include "sqlhost/liquidation.h"
#include "test_hooks.h"
#include "trace_file.h"

namespace cli {

class LiquidationReport final : public sqlhost::LiquidationObserver {
 public:
  LiquidationReport(EntriesOutput& entries, EntryFormat format, TraceFile* trace,
                    CommitInterrupts& interrupts, std::ostream& err, bool progress, bool can_erase)
      : output_{entries},
        format_{format},
        trace_{trace},
        interrupts_{interrupts},
        err_{err},
        progress_{err, progress, can_erase} {}

  // The outputs are made only now that the run has begun: a run refused
  // before (a period that does not exist) leaves the files as they were.
  void started(std::size_t loans) override;
  // From here to the end of the command, an interrupt waits: the period
  // committed, its outputs are put in place and the summary shown.
  void committing() override;
  void loan_done(const sqlhost::LoanResult& result) override;
  void progress(std::size_t done, std::size_t total) override { progress_.update(done, total); }

  // Ends the entries and puts them where they belong; empty, or why they
  // are not there.
  std::string deliver_entries();

  void warn(std::string_view warning);
  void clear_progress() { progress_.clear(); }
  double elapsed() const { return progress_.elapsed(); }

 private:
  EntriesOutput& output_;
  EntryFormat format_;
  std::optional<EntryWriter> entries_;
  TraceFile* trace_;
  CommitInterrupts& interrupts_;
  std::ostream& err_;
  ProgressLine progress_;
  TestHooks hooks_;
};

// The summary of a run: loans, entries and stores, the totals of each
// concept, and what the user should know (ledger errors, dropped trace
// lines, a dry run).
void print_summary(const sqlhost::LiquidationSummary& summary, bool trace_kept, bool dry_run,
                   double seconds, std::ostream& err);

}  // namespace cli
