// The two engines behind Connection; open_database chooses between them.
#pragma once

#include <memory>
#include <string_view>

#include "sqlhost/database.h"

namespace sqlhost {

// An SQLite file: opened for reading and writing, in write-ahead-log mode so
// that readers on other connections go on while a run writes.
std::unique_ptr<Connection> open_sqlite(std::string_view path, OpenMode mode);

// A PostgreSQL server, by connection URI.
std::unique_ptr<Connection> open_postgres(std::string_view uri);

}  // namespace sqlhost
