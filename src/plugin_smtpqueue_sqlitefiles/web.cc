/*
 * Maps the posted "sub_action" names to the page functions and holds two small helpers the pages
 * share. asWebPage takes the page as a template argument, so each table entry is a plain function
 * with no captured state.
 */
#include "plugin_smtpqueue_sqlitefiles/web.h"

#include <memory>

#include "plugin_smtpqueue_sqlitefiles/web_pages.h"

namespace vorn::plugin_smtpqueue_sqlitefiles {
namespace {

// The table's entries answer the page as the console expects it.
template <tk::Result (*page)(const Context&, const FormParams&)>
std::any asWebPage(const Context& ctx, const FormParams& params) {
  // std::any does not convert: the reader must cast to exactly std::shared_ptr<tk::Result>.
  return std::any(std::make_shared<tk::Result>(page(ctx, params)));
}

}  // namespace

elements::El HeaderCell(const std::string& text) {
  return elements::Th({{"scope", "col"}}, {elements::Text(text)});
}

tk::BackAction BackToMain(const std::string& plugin) {
  return {.Action = "smtp_queue_ctl",
          .Args = {{"sub_action", "main"}, {"PluginName", plugin}}};
}

// The keys must equal the names the buttons post. Some differ from their function:
// "process_all_search_items" leads to handleRetryAllSearchItems.
PageTable WebActions() {
  return {
      {"main", asWebPage<pageMain>},
      {"status_control", asWebPage<pageStatusControl>},
      {"force_process_queue", asWebPage<handleForceProcessQueue>},
      {"delete_all_from_queue", asWebPage<handleDeleteAllFromQueue>},
      {"delete_failed_from_queue", asWebPage<handleDeleteFailedFromQueue>},
      {"queue_messages", asWebPage<pageQueueMessages>},
      {"process_item", asWebPage<handleProcessItem>},
      {"delete_item", asWebPage<handleDeleteItem>},
      {"process_all_search_items", asWebPage<handleRetryAllSearchItems>},
      {"process_page_search_items", asWebPage<handleRetryPageSearchItems>},
      {"delete_all_search_items", asWebPage<handleDeleteAllSearchItems>},
      {"delete_page_search_items", asWebPage<handleDeletePageSearchItems>},
  };
}

}  // namespace vorn::plugin_smtpqueue_sqlitefiles
