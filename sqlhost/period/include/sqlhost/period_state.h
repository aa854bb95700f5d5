// SPDX-License-Identifier: Apache-2.0
// What a period's state refuses, for the run and the close alike.
#pragma once

#include <stdexcept>

namespace sqlhost {

// What the period's state does not allow: closing one that was never
// liquidated, is closed already, or has an earlier period of its type still
// open (or a later one closed); reopening one that is not the last closed of
// its type; liquidating one that is closed or ends on or before the last
// closed one of its type. what() says which, naming the periods.
class PeriodStateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace sqlhost
