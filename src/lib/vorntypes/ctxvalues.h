// The record of one configuration generation that every context carries.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "lib/context/context.h"
#include "lib/sync/chan.h"
#include "lib/sync/signal.h"
#include "lib/vorntypes/plugin.h"

namespace vorn::vorntypes {

// The context keys of the generation's two values.
inline constexpr char kCtxValuesKey[] = "ctx_values";
inline constexpr char kCtxParamsKey[] = "ctx_params";

struct CtxValuesStruct {
  bool Debug = false;
  std::string NodeID;
  std::string DataDir;
  // The open settings database; null in the first-run state.
  std::shared_ptr<SettingsDbPlugin> Settings;
  std::shared_ptr<PluginEngine> Plugins;
  // A value sent here asks the main task to restart the server.
  std::shared_ptr<sync::Chan<bool>> Restart = std::make_shared<sync::Chan<bool>>(0);
  // Raised when mail is queued or queued items are made due, so that the
  // queue timer starts a pass without waiting for its next tick.
  std::shared_ptr<sync::Signal> QueueWake = std::make_shared<sync::Signal>();

  // The open queue; published after the console has started serving, so it
  // is read and written atomically.
  std::shared_ptr<SmtpQueuePlugin> Queue() const { return queue_.load(); }
  void SetQueue(std::shared_ptr<SmtpQueuePlugin> queue) {
    queue_.store(std::move(queue));
  }

 private:
  std::atomic<std::shared_ptr<SmtpQueuePlugin>> queue_;
};

// The generation's record carried by `ctx`; every context of the system
// carries one, so its absence is a programming error.
CtxValuesStruct& CtxValues(const context::Context& ctx);

// `ctx` with `values` stored under "ctx_values".
context::Context WithCtxValues(const context::Context& ctx,
                               std::shared_ptr<CtxValuesStruct> values);

}  // namespace vorn::vorntypes
