// SPDX-License-Identifier: Apache-2.0
// The entry points a host calls.
//
// TAVEK works on the buffers of the ThreadHost bound to the calling thread
// (host/thread_host.h). It takes no arguments, returns nothing and never
// throws: a call that cannot finish by its own rules (a host service that
// throws, no memory for the working set) appends nothing more, leaves the
// reason in ThreadHost::failure and returns. A user who ends the application
// at a stop message is recorded in ThreadHost::ended_by_user.
#pragma once

namespace host {
struct ThreadHost;
}

extern "C" {

// One loan of the payroll period.
void TAVEK() noexcept;

// Binds the calling thread's host for later calls of TAVEK; a host that
// loads the procedure's shared library binds through this entry.
void TAVEK_BindThread(host::ThreadHost* host) noexcept;
}
