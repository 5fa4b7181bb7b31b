// The page functions behind WebActions. Every one reads the routing field
// "PluginName" and copies it into each button it builds; every failure is
// the error page.
#pragma once

#include <string>

#include "lib/context/context.h"
#include "lib/vorntypes/plugin.h"
#include "panelkit/tk/result.h"

namespace vorn::plugin_smtpqueue_sqlitefiles {

using vorntypes::FormParams;

// A posted field, in place; missing reads as empty.
using vorntypes::PostedRef;

// A column header of a table.
elements::El HeaderCell(const std::string& text);

// The back action of every page but the entry page: the entry page.
tk::BackAction BackToMain(const std::string& plugin);

// The entry page and the counts with their queue-wide commands.
tk::Result pageMain(const context::Context& ctx, const FormParams& params);
tk::Result pageStatusControl(const context::Context& ctx,
                             const FormParams& params);
tk::Result handleForceProcessQueue(const context::Context& ctx,
                                   const FormParams& params);
tk::Result handleDeleteAllFromQueue(const context::Context& ctx,
                                    const FormParams& params);
tk::Result handleDeleteFailedFromQueue(const context::Context& ctx,
                                       const FormParams& params);

// The list ("page", "search") and its commands ("qid"; "search", "page").
tk::Result pageQueueMessages(const context::Context& ctx,
                             const FormParams& params);
tk::Result handleProcessItem(const context::Context& ctx,
                             const FormParams& params);
tk::Result handleDeleteItem(const context::Context& ctx,
                            const FormParams& params);
tk::Result handleRetryAllSearchItems(const context::Context& ctx,
                                     const FormParams& params);
tk::Result handleRetryPageSearchItems(const context::Context& ctx,
                                      const FormParams& params);
tk::Result handleDeleteAllSearchItems(const context::Context& ctx,
                                      const FormParams& params);
tk::Result handleDeletePageSearchItems(const context::Context& ctx,
                                       const FormParams& params);

}  // namespace vorn::plugin_smtpqueue_sqlitefiles
