#include "sqlhost/database.h"

#include <algorithm>
#include <cctype>

#include "sqlhost/engines.h"

namespace sqlhost {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Replaces `text[begin, end)` by "***" when it is not empty.
void mask(std::string& text, std::size_t begin, std::size_t end) {
  if (end > begin) text.replace(begin, end - begin, "***");
}

}  // namespace

int Rows::find_column(std::string_view name) const {
  for (int c = 0; c < column_count(); ++c) {
    if (same_name(column_name(c), name)) return c;
  }
  return -1;
}

bool is_postgres_uri(std::string_view db) {
  return db.starts_with("postgresql://") || db.starts_with("postgres://");
}

std::string display_name(std::string_view db) {
  std::string shown{db};
  if (!is_postgres_uri(db)) return shown;
  // user:password@ in the authority
  const auto authority = shown.find("://") + 3;
  const auto authority_end = std::min(shown.find_first_of("/?#", authority), shown.size());
  const auto at = shown.rfind('@', authority_end);
  if (at != std::string::npos && at >= authority) {
    const auto colon = shown.find(':', authority);
    if (colon < at) mask(shown, colon + 1, at);
  }
  // password=... among the parameters
  for (auto query = shown.find('?'); query != std::string::npos;) {
    const auto key = query + 1;
    const auto next = shown.find('&', key);
    const auto end = next == std::string::npos ? shown.size() : next;
    if (std::string_view{shown}.substr(key, end - key).starts_with("password=")) {
      mask(shown, key + 9, end);
      query = shown.find('&', key);
    } else {
      query = next;
    }
  }
  return shown;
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
  open_ = false;
}

}  // namespace sqlhost
