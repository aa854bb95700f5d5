// SPDX-License-Identifier: Apache-2.0
#include "host/thread_host.h"

namespace host {

namespace {
// Initial-exec: a pointer of static TLS, read without a call into the
// dynamic loader, so that the procedure's module needs the C and C++
// runtimes only (libstdc++ keeps its own per-thread state the same way).
[[gnu::tls_model("initial-exec")]] thread_local ThreadHost* current = nullptr;
}  // namespace

std::string describe_failure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an error of unknown kind";
  }
}

ThreadHost* bound_thread_host() { return current; }
void bind_thread_host(ThreadHost* host) { current = host; }

}  // namespace host
