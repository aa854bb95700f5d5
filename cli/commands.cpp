#include "cli/commands.h"

#include <ostream>

namespace cli {

int simulate(const SimulateOptions&, std::ostream&, std::ostream& err) {
  err << "simulate: not built yet\n";
  return 2;
}

}  // namespace cli
