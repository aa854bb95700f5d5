// SPDX-License-Identifier: Apache-2.0
// `tavek init --db DB [--demo]`: the payroll schema of a database. --db takes
// an SQLite file path or a PostgreSQL connection URI (postgresql://... or
// postgres://...), as for every database command.
#pragma once

#include <iosfwd>
#include <string>

namespace cli {

struct InitOptions {
  std::string db;
  bool demo = false;  // fill the new database with the demo payroll
};

// Creates the payroll schema, or upgrades an older one. A database already at
// the current version is left as it is (and said so); the demo payroll only
// goes into a database whose schema this call creates.
int run_init(const InitOptions& options, std::ostream& out, std::ostream& err);

}  // namespace cli
