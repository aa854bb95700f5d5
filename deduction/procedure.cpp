// SPDX-License-Identifier: Apache-2.0
#include "deduction/procedure.h"

#include <memory>
#include <new>

#include "deduction/tavek.h"
#include "host/thread_host.h"

extern "C" void TAVEK() noexcept {
  auto* host = host::bound_thread_host();
  if (host == nullptr) return;  // no host, nothing to work on
  host->failure = nullptr;
  host->ended_by_user = false;
  host->call = {};
  host->figures = {};
  try {
    // The working set, with its statement buffer, lives on the heap for the
    // call and is released on every way out.
    const auto call = std::make_unique<deduction::Tavek>(*host);
    call->run();
    host->call.finished = true;
  } catch (const deduction::CallEnded&) {
    host->ended_by_user = true;
  } catch (...) {
    // Lack of memory for the working set lands here too: the call then
    // appends nothing and the host decides how to report it.
    host->failure = std::current_exception();
  }
}

extern "C" void TAVEK_BindThread(void* thread_host) noexcept {
  host::bind_thread_host(static_cast<host::ThreadHost*>(thread_host));
}
