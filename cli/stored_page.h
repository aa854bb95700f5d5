// The page of a period as it was liquidated: the entries stored in table
// liquidacion for the period, in the order the run wrote them, grouped by
// loan, with each loan's class, and the names of those classes.
//
// Thread-safety: uses the caller's connection on the caller's thread.
#pragma once

#include <stdexcept>
#include <string>

#include "report_page/page.h"
#include "sqlhost/database.h"

namespace cli {

// A period whose page cannot be made: it does not exist.
class StoredPageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the stored entries of `period`. Loans that got no entry (not due)
// are not in it. Throws StoredPageError for a period that does not exist,
// DbError when the database fails.
report_page::Page read_stored_page(sqlhost::Connection& db, const std::string& period);

}  // namespace cli
