// The SMTP-queue facade: the one queue plugin named by the setting
// "SmtpQueue", found in the plugin pool by name or taken opened from the
// context values. It keeps no state; every call reads the setting afresh.
#pragma once

#include <any>
#include <memory>
#include <string>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/plugin.h"

namespace vorn::smtpqueue {

using commerr::Error;
using commerr::Result;
using context::Context;

// The chosen queue plugin, opened; null when none is chosen or it cannot
// be found or opened (that failure is written as a debug line), and the
// generation then runs without a queue.
std::shared_ptr<vorntypes::SmtpQueuePlugin> GetQueue(const Context& ctx);

// The chosen queue plugin, not opened; null without error when none is
// chosen.
Result<std::shared_ptr<vorntypes::SmtpQueuePlugin>> GetQueueNoOpen(
    const Context& ctx);

// Operations of a queue plugin named by the console, passed through.
Result<std::string> GetQueueDesc(const Context& ctx,
                                 const std::string& plugin_name);
Result<vorntypes::SettingsDesc> GetEmptyQueueSettings(
    const Context& ctx, const std::string& plugin_name);
Result<vorntypes::SettingsDesc> LoadQueueSettings(
    const Context& ctx, const std::string& plugin_name);
Result<std::any> Web(const Context& ctx, const std::string& plugin_name,
                     const std::string& action, vorntypes::FormParams params);

// The plugin's check of the settings `options` (its "check" action), which
// stores nothing: its refusal of a field (commerr::RefusalText), or
// another failure.
Error CheckQueue(const Context& ctx, const std::string& plugin_name,
                 const vorntypes::FormParams& options);

// Stores the plugin's settings, then chooses it (the setting is written
// only when it names another plugin).
Error SaveQueue(const Context& ctx, const std::string& plugin_name,
                const vorntypes::FormParams& options);

// The queue plugins' names and descriptions, sorted by name.
Result<std::vector<vorntypes::NameDesc>> GetSmtpQueuePluginNamesDesc(
    const Context& ctx);

// A whole message held in `buf` read as a message view by the chosen
// queue plugin; vornerrors::ErrSmtpQueueNoQueue when none is chosen.
Result<std::shared_ptr<vorntypes::ImapMessage>> GetAsImapMessage(
    const Context& ctx, std::shared_ptr<vorntypes::MessageReaderWriter> buf);

// The opened queue's "get_config" answer, unchanged; empty (and no error)
// when the generation has no open queue.
Result<std::any> GetConfig(const Context& ctx);

// The opened queue's "get_host" answer; "" (and no error) without an open
// queue. An answer that is not a text is an error.
Result<std::string> GetHost(const Context& ctx);

}  // namespace vorn::smtpqueue
