// SPDX-License-Identifier: Apache-2.0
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

namespace {

// The statement's parameters for the block of the payroll's loans after
// loan number `after` (the empty text before the first: loan numbers are
// never blank).
std::array<Value, 3> block_params(const Period& period, const std::string& after) {
  return {period.payroll_type, after, static_cast<std::int64_t>(kBlockLoans)};
}

// The loan number of the last of `loans`, as the database holds it; empty
// when there is none. The rows are left as they were, to be read again.
std::string last_loan_number(Rows& loans) {
  const int n_prestamo = ColumnIndex{loans}["n_prestamo"];
  std::string_view last;
  while (loans.next()) last = loans.text_view(n_prestamo);
  std::string number{last};
  loans.rewind();
  return number;
}

}  // namespace

Block BlockStream::next() {
  if (fetches_apart()) return decode(fetch());
  Block block{.loans = loans_from(*db_.query(block_sql(), block_params(period_, after_))),
              .reads = std::nullopt};
  if (block.loans.empty()) return block;
  const std::string last{block.loans.back().result.loan.N_Prestamo.view()};
  if (read_ahead_) block.reads = BlockReads::read(db_, after_, last);
  after_ = last;
  return block;
}

FetchedBlock BlockStream::fetch() {
  FetchedBlock fetched{
      .loans = loans_ ? std::move(loans_) : db_.query(block_sql(), block_params(period_, after_)),
      .ledger = nullptr,
      .balances = nullptr,
      .after = after_,
      .last = {}};
  fetched.last = last_loan_number(*fetched.loans);
  if (fetched.last.empty()) return fetched;
  // A block that cannot be read leaves its loans to their own statements:
  // its reads go under a savepoint, so that their failure leaves the
  // transaction as it was.
  const auto next_params = block_params(period_, fetched.last);
  const std::array<Value, 2> range{fetched.after, fetched.last};
  const std::array<Connection::Request, 5> statements{{
      {block_sql(), next_params},
      {"SAVEPOINT loan_block"},
      {block_ledger_sql(), range},
      {block_balances_sql(), range},
      {"RELEASE SAVEPOINT loan_block"},
  }};
  auto together = db_.query_together(statements);
  if (together.rows.size() < 2) throw *together.failure;  // the next loans, or the savepoint
  loans_ = std::move(together.rows[0]);
  if (together.failure) {
    db_.execute("ROLLBACK TO SAVEPOINT loan_block");
  } else {
    fetched.ledger = std::move(together.rows[2]);
    fetched.balances = std::move(together.rows[3]);
  }
  after_ = fetched.last;
  return fetched;
}

Block BlockStream::decode(FetchedBlock fetched) {
  Block block{.loans = loans_from(*fetched.loans), .reads = std::nullopt};
  if (fetched.ledger && fetched.balances) {
    try {
      block.reads =
          BlockReads::from_rows(fetched.after, fetched.last, *fetched.ledger, *fetched.balances);
    } catch (const DbError&) {
      // Rows the block cannot take: each loan's statement reports them.
    }
  }
  return block;
}

}  // namespace sqlhost
