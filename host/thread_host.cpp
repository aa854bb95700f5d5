#include "host/thread_host.h"

namespace host {

namespace {
thread_local ThreadHost* current = nullptr;
}

ThreadHost* bound_thread_host() { return current; }
void bind_thread_host(ThreadHost* host) { current = host; }

}  // namespace host
