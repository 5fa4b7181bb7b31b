/*
 * Takes SIGINT and SIGTERM synchronously: their mask keeps them pending until the detached
 * thread's sigwait picks one up and calls Deliver. Deliver and Subscribe share pending_ and
 * current_ under one mutex, so whichever runs second closes the channel.
 */
#include "main/signals.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace vorn::main {
namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void SignalRouter::BlockSignals() {
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void SignalRouter::Start() {
  std::thread([this] {
    sigset_t set = StopSignals();
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) == 0) Deliver();
    }
  }).detach();
}

void SignalRouter::Subscribe(std::shared_ptr<sync::Chan<bool>> restart) {
  std::lock_guard lock(mu_);
  current_ = std::move(restart);
  if (pending_) current_->Close();
}

void SignalRouter::Unsubscribe() {
  std::lock_guard lock(mu_);
  current_.reset();
}

bool SignalRouter::Pending() {
  std::lock_guard lock(mu_);
  return pending_;
}

void SignalRouter::Deliver() {
  std::lock_guard lock(mu_);
  // Nothing here resets this, so after one signal each later subscriber's channel is closed at
  // once.
  pending_ = true;
  if (current_) current_->Close();
}

}  // namespace vorn::main
