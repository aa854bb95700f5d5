// SPDX-License-Identifier: Apache-2.0
// What the procedure sees of its host on one thread: that thread's record
// buffers and file services, and the process-wide result queue.
//
// Thread-safety: a ThreadHost belongs to one thread. The host binds it to the
// thread before calling the procedure there; bindings of different threads
// are independent.
#pragma once

#include <exception>
#include <string>

#include "host/call_record.h"
#include "host/helper_library.h"
#include "host/records.h"
#include "host/result_queue.h"
#include "host/runtime.h"
#include "host/table_library.h"

namespace host {

struct ThreadHost {
  // Record buffers, positioned by the host on the current rows before a call.
  MspRecord MSP;
  CmpRecord CMP;
  CprRecord CPR;
  TnmRecord TNM;
  LibRecord LIB;
  RruRecord RRU;

  // Services, owned by the host; they outlive every call made with them.
  TableLibrary* tables = nullptr;
  HelperLibrary* helpers = nullptr;
  Runtime* runtime = nullptr;
  ResultQueue* queue = nullptr;  // GLO:TAB_N, one for the process

  // Left by a call that could not finish by the procedure's own rules (a
  // failing host service, or no memory for the call); empty otherwise. The
  // host inspects it after the call.
  std::exception_ptr failure;
  // Set when the user chose to end the application at a stop message.
  bool ended_by_user = false;
  // What the last call did, for posting the period (host/call_record.h).
  CallRecord call;
  // What its steps computed, for telling why (host/call_record.h).
  CallFigures figures;
};

// The message of a failure a call left, for the host to report.
std::string describe_failure(const std::exception_ptr& failure);

// The calling thread's host; nullptr when none is bound.
ThreadHost* bound_thread_host();
void bind_thread_host(ThreadHost* host);

// Binds a host to the current thread for the lifetime of the guard.
class ThreadBinding {
 public:
  explicit ThreadBinding(ThreadHost& host) : previous_{bound_thread_host()} {
    bind_thread_host(&host);
  }
  ~ThreadBinding() { bind_thread_host(previous_); }
  ThreadBinding(const ThreadBinding&) = delete;
  ThreadBinding& operator=(const ThreadBinding&) = delete;

 private:
  ThreadHost* previous_;
};

}  // namespace host
