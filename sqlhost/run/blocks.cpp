#include "blocks.h"

#include <array>

#include "rows/record_io.h"

namespace sqlhost {

namespace {

std::vector<LoanJob> read_loans(Connection& db, const Period& period, const std::string& after) {
  const std::array<Value, 3> params{period.payroll_type, after,
                                    static_cast<std::int64_t>(kBlockLoans)};
  auto rows = db.query(block_sql(), params);
  const ColumnIndex at{*rows};
  std::vector<LoanJob> loans;
  loans.reserve(kBlockLoans);
  const RecordColumns<host::MspRecord> msp{at};
  const RecordColumns<host::CmpRecord> cmp{at};
  const int clase = at["clase"];
  while (rows->next()) {
    LoanJob job;
    job.result.loan = msp.read(*rows);
    job.cmp = cmp.read(*rows);
    job.clase = rows->text(clase);
    loans.push_back(std::move(job));
  }
  return loans;
}

}  // namespace

Block read_block(Connection& db, const Period& period, const std::string& after, bool read_ahead) {
  Block block{.loans = read_loans(db, period, after), .reads = std::nullopt};
  if (!block.loans.empty() && read_ahead)
    block.reads = BlockReads::read(db, after, block.loans.back().result.loan.N_Prestamo.view());
  return block;
}

}  // namespace sqlhost
