// SPDX-License-Identifier: Apache-2.0
// The two engines behind Connection; open_database chooses between them.
#pragma once

#include <memory>
#include <string_view>

#include "sqlhost/database.h"

namespace sqlhost {

// An SQLite file: opened for reading and writing, in write-ahead-log mode so
// that readers on other connections go on while a run writes.
std::unique_ptr<Connection> open_sqlite(std::string_view path, OpenMode mode,
                                        Statements statements);

// A lock wait that ran out, in the same words on both engines: `waited` is
// how long the connection waited, `reason` the driver's own message.
std::string lock_wait_message(std::string_view waited, std::string_view reason);

// The URI with every password-like setting masked, as libpq reads them; the
// whole text masked when libpq cannot read it.
std::string masked_postgres_uri(std::string_view uri);

// A PostgreSQL server, by connection URI.
std::unique_ptr<Connection> open_postgres(std::string_view uri, Statements statements);

}  // namespace sqlhost
