// SPDX-License-Identifier: Apache-2.0
// Services of the host application's runtime that the procedure uses: the
// stop message and the clipboard.
#pragma once

#include <string_view>

namespace host {

enum class StopAnswer { kContinue, kEnd };

class Runtime {
 public:
  virtual ~Runtime() = default;

  // Shows a stop message. The user either goes on or ends the application;
  // on kEnd the procedure ends its call at once and the host ends the run.
  virtual StopAnswer stop(std::string_view message) = 0;

  virtual void set_clipboard(std::string_view text) = 0;
};

}  // namespace host
