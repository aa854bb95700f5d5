// SPDX-License-Identifier: Apache-2.0
#include "sqlhost/database.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "engine/connections.h"
#include "host/text.h"

namespace sqlhost {

// Columns are tried from 0 up, so when two names differ only in case the lower index wins; -1
// means no match.
int Rows::find_column(std::string_view name) const {
  for (int c = 0; c < column_count(); ++c) {
    if (host::equal_ignoring_ascii_case(column_name(c), name)) return c;
  }
  return -1;
}

// Runs the statements one by one and returns a DbError in `failure` instead of throwing it. If the
// third of five fails, `rows` holds two results and the last two never run.
Connection::Together Connection::query_together(std::span<const Request> statements) {
  Together together;
  for (const auto& statement : statements) {
    try {
      together.rows.push_back(query(statement.sql, statement.params));
    } catch (const DbError& e) {
      together.failure = e;
      break;
    }
  }
  return together;
}

// Throws, so that a caller cannot take the rows for loaded.
void Connection::copy_from(std::string_view, std::string_view) {
  throw DbError("this database has no COPY");
}

// The case-sensitive prefix decides both the engine opened and whether display_name masks the
// text; anything else counts as an SQLite path.
bool is_postgres_uri(std::string_view db) {
  return db.starts_with("postgresql://") || db.starts_with("postgres://");
}

std::string display_name(std::string_view db) {
  if (!is_postgres_uri(db)) return std::string{db};
  return masked_postgres_uri(db);
}

std::string lock_wait_message(std::string_view waited, std::string_view reason) {
  return fmt::format(
      "another connection holds a lock on the data this one needs (a run, or a transaction "
      "left open); gave up after waiting {} ({})",
      waited, reason);
}

std::unique_ptr<Connection> open_database(std::string_view db, OpenMode mode,
                                          Statements statements) {
  // SQLite would take an empty name for a database of its own that vanishes.
  if (db.empty()) throw DbError("no database given");
  if (is_postgres_uri(db)) return open_postgres(db, statements);
  return open_sqlite(db, mode, statements);
}

Transaction::~Transaction() {
  if (!open_) return;
  try {
    connection_.rollback();
  } catch (const DbError&) {
    // The session is gone with its transaction; nothing of it was kept.
  }
}

void Transaction::commit() {
  connection_.commit();
  // Cleared only once the commit has returned: if it throws, the destructor still rolls back.
  open_ = false;
}

}  // namespace sqlhost
