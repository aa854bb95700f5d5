// SPDX-License-Identifier: Apache-2.0
#include "block_reads.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

#include "engine/dialect.h"
#include "rows/record_io.h"
#include "run/run_shape.h"

namespace sqlhost {

namespace {

// Loans a block usually holds, to size its tables once.
constexpr std::size_t kBlockLoansHint = 512;

// The order of ledger_sql() on the records: by date, then code, reference,
// amount and amount taken off. Texts compare byte by byte as both engines
// compare them (BINARY; COLLATE "C"), and a record's text is the stored one
// up to its first NUL, which keeps that order. Records that still tie are
// alike in all the procedure reads.
bool ledger_order(const host::LibRecord& a, const host::LibRecord& b) {
  const auto tie = [](const host::LibRecord& r) {
    return std::tuple{r.FECHA, r.CODIGO.view(), r.REFERENCIA.view(), r.VALOR, r.VALOR_MENOS};
  };
  return tie(a) < tie(b);
}

}  // namespace

std::string_view ledger_sql() {
  return "SELECT fecha, codigo, valor, valor_menos, referencia FROM lib "
         "WHERE empleado = $1 AND n_prestamo = $2 "
         "ORDER BY fecha, codigo, referencia, valor, valor_menos";
}

std::optional<BlockReads> BlockReads::read(Connection& db, std::string_view after,
                                           std::string_view last) {
  // A block that cannot be read leaves its loans to their own statements;
  // the failed read must not take the transaction down with it.
  try {
    return db.guarded("loan_block", [&] { return read_now(db, after, last); });
  } catch (const DbError&) {
    return std::nullopt;
  }
}

BlockReads BlockReads::read_now(Connection& db, std::string_view after, std::string_view last) {
  const std::array<Value, 2> range{std::string{after}, std::string{last}};
  auto ledger = db.query(block_ledger_sql(), range);
  auto balances = db.query(block_balances_sql(), range);
  return from_rows(after, last, *ledger, *balances);
}

BlockReads BlockReads::from_rows(std::string_view after, std::string_view last, Rows& rows,
                                 Rows& balances) {
  BlockReads block;
  block.after_ = after;
  block.last_ = last;
  // Every movement whose loan number lies in the range, straight off the
  // ledger's loan-order index: loan by loan, each loan's movements in the
  // order of ledger_sql(). The sorts below keep that order whatever the
  // engine gives. A loan of the range with no movement has none here and
  // gets none from its statement either.
  const ColumnIndex at{rows};
  const int empleado = at["empleado"], n_prestamo = at["n_prestamo"];
  const RecordColumns<host::LibRecord> lib{at};
  // The ledger's digest is taken from these rows too, read as its own query
  // reads them.
  std::vector<int> digested;
  std::vector<Kind> kinds;
  for (const auto& column : ledger_digest_columns()) {
    digested.push_back(at[column.name]);
    kinds.push_back(column.kind);
  }
  block.ledgers_.reserve(kBlockLoansHint);
  while (rows.next()) {
    const auto loan = rows.text_view(n_prestamo), employee = rows.text_view(empleado);
    if (block.ledgers_.empty() || block.ledgers_.back().n_prestamo != loan ||
        block.ledgers_.back().empleado != employee) {
      auto& ledger = block.ledgers_.emplace_back();
      ledger.n_prestamo = loan;
      ledger.empleado = employee;
      ledger.begin = ledger.end = block.movements_.size();
    }
    auto& ledger = block.ledgers_.back();
    if (block.digested_) {
      try {
        ledger.digest.add(row_hash(rows, digested, kinds));
      } catch (const DbError&) {
        block.digested_ = false;
      }
    }
    try {
      block.movements_.push_back(lib.read(rows));
      ledger.end = block.movements_.size();
    } catch (const DbError&) {
      // A movement the record cannot take: the loan's statement goes to the
      // database, which reports it as it reads the row.
      ledger.readable = false;
    }
  }
  for (const auto& where : block.ledgers_) {
    const auto begin = block.movements_.begin();
    std::stable_sort(begin + static_cast<std::ptrdiff_t>(where.begin),
                     begin + static_cast<std::ptrdiff_t>(where.end), ledger_order);
  }
  // Byte order, whatever order the engine sorted the codes in.
  const auto ledger_key = [](const Ledger& l) {
    return std::pair<std::string_view, std::string_view>{l.n_prestamo, l.empleado};
  };
  if (!std::ranges::is_sorted(block.ledgers_, {}, ledger_key))
    std::ranges::stable_sort(block.ledgers_, {}, ledger_key);

  block.balances_.reserve(kBlockLoansHint);
  while (balances.next())
    block.balances_.push_back({.n_prestamo = std::string{balances.text_view(0)},
                               .concepto = std::string{balances.text_view(1)},
                               .saldo = balances.real(2)});
  // The balances' key is the loan and the concept: each is found once.
  const auto balance_key = [](const Balance& b) {
    return std::pair<std::string_view, std::string_view>{b.n_prestamo, b.concepto};
  };
  if (!std::ranges::is_sorted(block.balances_, {}, balance_key))
    std::ranges::sort(block.balances_, {}, balance_key);
  return block;
}

bool BlockReads::in_range(std::string_view n_prestamo) const {
  // Text order is byte order on both engines (BINARY, and COLLATE "C").
  return n_prestamo > std::string_view{after_} && n_prestamo <= std::string_view{last_};
}

const BlockReads::Ledger* BlockReads::find_ledger(std::string_view empleado,
                                                  std::string_view n_prestamo) const {
  const std::pair key{n_prestamo, empleado};
  const auto found = std::ranges::lower_bound(ledgers_, key, {}, [](const Ledger& l) {
    return std::pair<std::string_view, std::string_view>{l.n_prestamo, l.empleado};
  });
  if (found == ledgers_.end() || found->n_prestamo != n_prestamo || found->empleado != empleado)
    return nullptr;
  return &*found;
}

std::optional<std::span<const host::LibRecord>> BlockReads::ledger(
    std::string_view empleado, std::string_view n_prestamo) const {
  if (!in_range(n_prestamo)) return std::nullopt;
  const auto* found = find_ledger(empleado, n_prestamo);
  if (found == nullptr) return std::span<const host::LibRecord>{};
  if (!found->readable) return std::nullopt;
  return std::span{movements_}.subspan(found->begin, found->end - found->begin);
}

std::optional<SetDigest> BlockReads::ledger_digest(std::string_view empleado,
                                                   std::string_view n_prestamo) const {
  if (!digested_ || !in_range(n_prestamo)) return std::nullopt;
  const auto* found = find_ledger(empleado, n_prestamo);
  if (found == nullptr) return SetDigest{};
  if (!found->readable) return std::nullopt;
  return found->digest;
}

std::optional<host::Real> BlockReads::balance(std::string_view n_prestamo,
                                              std::string_view concept_code) const {
  const auto stored = stored_balance(n_prestamo, concept_code);
  if (!stored) return std::nullopt;
  return stored->value_or(0.0);
}

std::optional<std::optional<host::Real>> BlockReads::stored_balance(
    std::string_view n_prestamo, std::string_view concept_code) const {
  if (!in_range(n_prestamo)) return std::nullopt;
  const std::pair key{n_prestamo, concept_code};
  const auto found = std::ranges::lower_bound(balances_, key, {}, [](const Balance& b) {
    return std::pair<std::string_view, std::string_view>{b.n_prestamo, b.concepto};
  });
  if (found == balances_.end() || found->n_prestamo != n_prestamo ||
      found->concepto != concept_code)
    return std::optional<host::Real>{};
  return found->saldo;
}

}  // namespace sqlhost
