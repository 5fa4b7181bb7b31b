/*
 * Draws the plugin's entry page and the queue's status page, and runs the queue-wide commands
 * offered there. A command handler calls its console function first and passes the result to
 * StatusAfter, which shows the error page or draws the status page in the same request. The only
 * posted field read here is the plugin's name.
 */
#include <string>

#include "plugin_smtpqueue_sqlitefiles/console.h"
#include "plugin_smtpqueue_sqlitefiles/tools/web.h"
#include "plugin_smtpqueue_sqlitefiles/web_pages.h"

namespace vorn::plugin_smtpqueue_sqlitefiles {
namespace {

using context::Context;
using elements::El;

// The status page after a command: only the routing field is carried over.
tk::Result StatusAfter(const Context& ctx, const FormParams& params,
                       const commerr::Error& err) {
  if (err) return tools::TracedServerError(ctx, err);
  // Called directly, so the counts are read again after the command and show its effect.
  return pageStatusControl(ctx,
                           {{"PluginName", PostedRef(params, "PluginName")}});
}

}  // namespace

tk::Result pageMain(const Context&, const FormParams& params) {
  const std::string plugin = PostedRef(params, "PluginName");
  auto entry = [&](const std::string& label, const std::string& sub_action,
                   elements::Params args) {
    return elements::Li({{"class", "list-group-item"}},
                        {tools::menuItem(plugin, sub_action, label,
                                         std::move(args), "btn btn-link")});
  };
  // The list entry sends page 1 explicitly because pageQueueMessages has no default page. No back
  // action is set: this is the page that the others lead back to.
  return {
      .Title = "Панель управления очередью SMTP",
      .Block = elements::Ul(
          {{"class", "list-group"}},
          {entry("Состояние очереди и управление ею", "status_control", {}),
           entry("Список писем в очереди", "queue_messages", {{"page", "1"}})}),
  };
}

tk::Result pageStatusControl(const Context& ctx, const FormParams& params) {
  // The counts are read before anything is built, so a failure ends the request with the error
  // page alone. All three numbers come from this one call.
  auto counts = queueStatus(ctx);
  if (!counts) return tools::TracedServerError(ctx, counts.error());
  const std::string plugin = PostedRef(params, "PluginName");

  El table = elements::Table(
      {{"class", "table"}},
      {elements::Thead(
           {elements::Tr({HeaderCell("Всего"), HeaderCell("Новые"),
                          HeaderCell("Ожидающие повторную отправку")})}),
       elements::Tbody({elements::Tr(
           {elements::Td({elements::Text(std::to_string(counts->all))}),
            elements::Td({elements::Text(std::to_string(counts->fresh))}),
            elements::Td(
                {elements::Text(std::to_string(counts->waiting))})})})});
  // Wraps where the column is too narrow for the three in a row.
  El commands = elements::Div(
      {{"class", "btn-group flex-wrap"}, {"role", "group"}},
      {tools::menuConfirmItem(
           plugin, "delete_all_from_queue", "Очистить всю очередь", {},
           "Удалить все письма из очереди?", "btn btn-outline-danger"),
       tools::menuConfirmItem(
           plugin, "delete_failed_from_queue", "Удалить ожидающие повтора", {},
           "Удалить письма, ожидающие повторной отправки/доставки?",
           "btn btn-outline-danger"),
       tools::menuConfirmItem(plugin, "force_process_queue",
                              "Обработать ожидающие повтора", {},
                              "Письма, ожидающие повторной отправки/доставки, "
                              "будут обработаны немедленно.",
                              "btn btn-outline-success")});
  return {
      .Title = "Состояние очереди и управление ею",
      .Block = elements::Group({std::move(table), std::move(commands)}),
      .BackAction = BackToMain(plugin),
  };
}

tk::Result handleForceProcessQueue(const Context& ctx,
                                   const FormParams& params) {
  // The retry takes no filter or count, unlike the list's commands over matches.
  return StatusAfter(ctx, params, retryAll(ctx));
}

tk::Result handleDeleteAllFromQueue(const Context& ctx,
                                    const FormParams& params) {
  return StatusAfter(ctx, params, clearQueue(ctx, /*all=*/true));
}

tk::Result handleDeleteFailedFromQueue(const Context& ctx,
                                       const FormParams& params) {
  // The button behind this handler offers to delete only the mails waiting for another try, so the
  // flag is false; true is what the button for emptying the queue uses.
  return StatusAfter(ctx, params, clearQueue(ctx, /*all=*/false));
}

}  // namespace vorn::plugin_smtpqueue_sqlitefiles
