// Restart requests from the console.
#pragma once

#include "lib/commerr/error.h"
#include "lib/context/context.h"

namespace vorn::util {

// Asks the generation of `ctx` to restart one second from now and returns
// at once. A generation takes one request; later ones, and requests that
// reach a generation that has ended, are dropped without blocking. Fails
// only when no thread can be made to wait out the second.
//
// Under a context made by AfterAnswer, the restart also waits until that
// answer is done: a console page that asked for it is sent whole before
// its server stops, however long it took to build.
//
// A server built with the test hooks also writes a line into the file
// named by VORN_TEST_RESTART_LOG before it returns.
commerr::Error Restart(const context::Context& ctx);

// `ctx` for a request whose answer is done with `answered`.
context::Context AfterAnswer(const context::Context& ctx,
                             context::Context answered);

namespace internal {

// For tests: the restart requests of the process that have waited out
// their second and now wait for their request's answer.
int AwaitingAnswer();

}  // namespace internal

}  // namespace vorn::util
