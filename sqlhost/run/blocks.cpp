#include "blocks.h"

#include <array>

#include "rows/record_io.h"

namespace sqlhost {

namespace {

std::vector<LoanJob> loans_from(Rows& rows) {
  const ColumnIndex at{rows};
  std::vector<LoanJob> loans;
  loans.reserve(kBlockLoans);
  const RecordColumns<host::MspRecord> msp{at};
  const RecordColumns<host::CmpRecord> cmp{at};
  const int clase = at["clase"];
  while (rows.next()) {
    LoanJob job;
    job.result.loan = msp.read(rows);
    job.cmp = cmp.read(rows);
    job.clase = rows.text(clase);
    loans.push_back(std::move(job));
  }
  return loans;
}

}  // namespace

BlockStream::BlockStream(Connection& db, const Period& period, bool read_ahead)
    : db_{db}, period_{period}, read_ahead_{read_ahead} {}

Block BlockStream::next() {
  // The block of the payroll's loans after loan number after_ (the empty
  // text before the first: loan numbers are never blank).
  const auto block_params = [this](const std::string& after) {
    return std::array<Value, 3>{period_.payroll_type, after,
                                static_cast<std::int64_t>(kBlockLoans)};
  };
  Block block{.loans = {}, .reads = std::nullopt};
  if (loans_) {
    block.loans = std::move(*loans_);
    loans_.reset();
  } else {
    block.loans = loans_from(*db_.query(block_sql(), block_params(after_)));
  }
  if (block.loans.empty()) return block;
  const std::string last{block.loans.back().result.loan.N_Prestamo.view()};
  if (read_ahead_ && db_.sends_together()) {
    // A block that cannot be read leaves its loans to their own statements:
    // its reads go under a savepoint, so that their failure leaves the
    // transaction as it was.
    const auto next_params = block_params(last);
    const std::array<Value, 2> range{after_, last};
    const std::array<Connection::Request, 5> statements{{
        {block_sql(), next_params},
        {"SAVEPOINT loan_block"},
        {block_ledger_sql(), range},
        {block_balances_sql(), range},
        {"RELEASE SAVEPOINT loan_block"},
    }};
    auto together = db_.query_together(statements);
    if (together.rows.size() < 2) throw *together.failure;  // the next loans, or the savepoint
    loans_ = loans_from(*together.rows[0]);
    if (together.failure) {
      db_.execute("ROLLBACK TO SAVEPOINT loan_block");
    } else {
      try {
        block.reads = BlockReads::from_rows(after_, last, *together.rows[2], *together.rows[3]);
      } catch (const DbError&) {
        // Rows the block cannot take: each loan's statement reports them.
      }
    }
  } else if (read_ahead_) {
    block.reads = BlockReads::read(db_, after_, last);
  }
  after_ = last;
  return block;
}

}  // namespace sqlhost
