#include "host/thread_host.h"

namespace host {

namespace {
thread_local ThreadHost* current = nullptr;
}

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
