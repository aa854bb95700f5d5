// SPDX-License-Identifier: Apache-2.0
#include "sqlhost/audit.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <vector>

#include "period/period.h"

namespace sqlhost {

std::string os_user() {
  const auto uid = ::geteuid();
  // getpwuid_r puts the strings of the entry in this buffer, so the name must be copied into the
  // returned string before the buffer goes.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with a null result, and an error, such as a buffer too small,
  // gives another code. Both end in the number, as "uid 1000".
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return found->pw_name;
  return fmt::format("uid {}", uid);
}

// Neither begins nor commits: the row is kept or rolled back together with the caller's own
// changes.
void append_audit(Connection& db, const AuditRecord& record) {
  // The order is that of $1 to $7 in both statements below.
  const std::array<Value, 7> params{utc_now(),   os_user(),     record.command, record.options,
                                    record.loan, record.period, record.changes};
  // The numbers follow the order rows are added in. PostgreSQL draws them
  // from a sequence, so that writers at the same time never take the same
  // one; on SQLite the write transaction already keeps every other writer
  // out.
  if (db.engine() == Engine::kPostgres) {
    // current_user is worked out by the server, so it is the role of the session and not a value
    // sent from here.
    db.execute(
        "INSERT INTO auditoria (id, cuando, usuario, usuario_bd, orden, opciones, n_prestamo, "
        "periodo, cambios) VALUES (nextval('auditoria_id'), $1, $2, current_user, $3, $4, $5, "
        "$6, $7)",
        params);
    return;
  }
  // The aggregate yields one row even from an empty table, so the first id is 0 + 1 = 1; after 41
  // comes 42.
  db.execute(
      "INSERT INTO auditoria (id, cuando, usuario, usuario_bd, orden, opciones, n_prestamo, "
      "periodo, cambios) SELECT coalesce(max(id), 0) + 1, $1, $2, '', $3, $4, $5, $6, $7 "
      "FROM auditoria",
      params);
}

void record_audit(const std::string& db, const AuditRecord& record) {
  const auto connection = open_database(db);
  connection->begin_write();
  // The guard does not begin the transaction, it only ends it: if the append throws, its
  // destructor rolls back, while the connection, declared earlier, is still open.
  Transaction transaction{*connection};
  append_audit(*connection, record);
  transaction.commit();
}

std::vector<AuditRow> read_audit(Connection& db, const AuditFilter& filter) {
  std::vector<std::string> where;
  std::vector<Value> params;
  if (filter.loan) {
    // The value goes in first, so the size is its placeholder's number: loan and period give $1
    // and $2, a period alone gives $1.
    params.emplace_back(*filter.loan);
    where.push_back(fmt::format("n_prestamo = ${}", params.size()));
  }
  if (filter.period) {
    params.emplace_back(*filter.period);
    where.push_back(fmt::format("periodo = ${}", params.size()));
  }
  // Only fixed text and placeholders are formatted in; the filter's values travel as parameters.
  // With no filter the WHERE is left out and every row is read.
  auto rows = db.query(fmt::format("SELECT id, cuando, usuario, usuario_bd, orden, opciones, "
                                   "n_prestamo, periodo, cambios FROM auditoria{}{} "
                                   "ORDER BY id",
                                   where.empty() ? "" : " WHERE ", fmt::join(where, " AND ")),
                       params);
  std::vector<AuditRow> all;
  // The indexes follow the order of the SELECT list above, so the two must change together.
  while (rows->next())
    all.push_back({.id = rows->integer(0),
                   .at = rows->text(1),
                   .user = rows->text(2),
                   .db_user = rows->text(3),
                   .command = rows->text(4),
                   .options = rows->text(5),
                   .loan = rows->text(6),
                   .period = rows->text(7),
                   .changes = rows->text(8)});
  return all;
}

}  // namespace sqlhost
