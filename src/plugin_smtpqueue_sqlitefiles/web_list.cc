/*
 * Serves the paged, filterable list of queued mails and the commands posted from it.
 * pageQueueMessages counts the matches, builds the requested page's rows, then adds the page links
 * and side buttons, whose params carry the filter and page into the next request. The command
 * handlers change the queue through the console functions and hand the outcome to ListAfter, which
 * draws the list anew or shows the error. No state is kept here between requests: filter and page
 * travel in the posted fields.
 */
#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/commerr/refusal.h"
#include "lib/vornsettings/base/form_text.h"
#include "lib/vornsettings/settings.h"
#include "panelkit/tk/paginator.h"
#include "plugin_smtpqueue_sqlitefiles/console.h"
#include "plugin_smtpqueue_sqlitefiles/tools/web.h"
#include "plugin_smtpqueue_sqlitefiles/web_pages.h"

namespace vorn::plugin_smtpqueue_sqlitefiles {
namespace {

using context::Context;
using elements::El;

// Starts with a space because it is appended straight to a style: "btn-outline-primary" ends up as
// "btn btn-outline-primary btn-sm btn-block".
constexpr char kSideButton[] = " btn-sm btn-block";

// Whether a posted filter is longer than any address, so that it matches
// none: it is refused before it is read, as a whole post may be one.
bool LongFilter(const std::string& search) {
  return commerr::Longer(search, commerr::kAddressLength);
}

// The error page of a command posted with such a filter: reading it as no
// filter would act on every item.
tk::Result LongFilterError(const Context& ctx) {
  return tools::TracedServerError(
      ctx, commerr::Trace(commerr::New("filter longer than any address")));
}

commerr::Error InvalidPage(int64_t page) {
  return commerr::Trace(
      commerr::New(fmt::format("invalid page number: {}", page)));
}

// A posted page number; a page below 1 fails.
commerr::Result<int64_t> PageNumber(const FormParams& params) {
  auto page = vornsettings::base::ParseInt64(PostedRef(params, "page"));
  if (!page) return commerr::Fail(commerr::Trace(page.error()));
  if (*page < 1) return commerr::Fail(InvalidPage(*page));
  return *page;
}

// How many items come before `page`, which must be at least 1; Rows is called only after that
// check. With 50 a page, page 3 gives 2 * 50 = 100. A product too large for 64 bits becomes the
// maximum instead of wrapping round to a small offset, which would show some real page under a
// wrong number.
uint64_t OffsetOf(int64_t page) {
  const auto before = static_cast<uint64_t>(page - 1);
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  return before > kMax / kConsolePageSize ? kMax : before * kConsolePageSize;
}

// Day.month.year hours:minutes:seconds in the server's time zone.
std::string LocalTime(int64_t unix_seconds) {
  const auto t = static_cast<time_t>(unix_seconds);
  struct tm local {};
  // Fills the local struct, not the shared one that localtime uses, so requests on several threads
  // do not overwrite each other's time.
  localtime_r(&t, &local);
  char text[64];
  strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &local);
  return text;
}

// When a queue pass takes the item up again: its last try plus the wait of
// its retry count (the strategy's last wait past the end of the list).
std::string NextTry(const vorntypes::QueueItem& item,
                    const std::vector<int64_t>& strategy) {
  // An item not yet retried, one without a last try and an empty strategy all read as due at once.
  // The checks also guard the index below: a count or list size of 0 would make the subtraction
  // wrap.
  if (item.RetryCount <= 0 || item.LastTryTimestamp == 0 || strategy.empty()) {
    return "Немедленно";
  }
  // Retry counts start at 1, the list at 0. With waits of 60, 300 and 900 seconds, count 2 picks
  // index 1, so 300; count 5 is capped to 3 and picks index 2, so 900.
  const size_t at = std::min<size_t>(item.RetryCount, strategy.size()) - 1;
  return LocalTime(item.LastTryTimestamp + strategy[at]);
}

El Row(const std::string& plugin, const vorntypes::QueueItem& item,
       const std::vector<int64_t>& strategy) {
  std::vector<El> actions;
  // An item with no retries is already shown as due at once, so only a retried one gets the button
  // that brings its turn forward. Deleting is offered on every row.
  if (item.RetryCount > 0) {
    actions.push_back(tools::menuConfirmItem(
        plugin, "process_item", "Обработать", {{"qid", item.QId}},
        "Письмо будет обработано немедленно", "btn btn-outline-success"));
  }
  actions.push_back(tools::menuConfirmItem(
      plugin, "delete_item", "Удалить", {{"qid", item.QId}},
      "Удалить письмо из очереди?", "btn btn-outline-danger"));
  // An address breaks anywhere and the buttons wrap where the column is
  // too narrow, so that the row fits the main column beside the menu.
  auto address = [](const std::string& text) {
    return elements::Tag("td", {{"style", "overflow-wrap: anywhere;"}},
                         {elements::Text(text)});
  };
  return elements::Tr(
      {address(item.SenderEmail), address(item.RcptEmail),
       elements::Td({elements::Text(LocalTime(item.RecvTimestamp))}),
       elements::Td({elements::Text(NextTry(item, strategy))}),
       elements::Td(
           {elements::Div({{"class", "btn-group flex-wrap"}, {"role", "group"}},
                          std::move(actions))})});
}

// The rows of page `page` (from 1), matching `search` when it is given.
commerr::Result<std::vector<El>> Rows(const Context& ctx,
                                      const std::string& plugin,
                                      const std::string& search, int64_t page) {
  const uint64_t offset = OffsetOf(page);
  auto items = search.empty()
                   ? getItemsChunk(ctx, offset, kConsolePageSize)
                   : getSearchItemsChunk(ctx, search, offset, kConsolePageSize);
  if (!items) return commerr::Fail(commerr::Trace(items.error()));
  // Read once for the whole page, so all its rows are reckoned with the same waits. If it can't be
  // read the page fails, as the next try could not be told.
  auto strategy = vornsettings::FromContext(ctx).Queue.RetryStrategy.Get(ctx);
  if (!strategy) return commerr::Fail(commerr::Trace(strategy.error()));
  std::vector<El> rows;
  for (const auto& item : *items) rows.push_back(Row(plugin, item, *strategy));
  return rows;
}

// The side buttons: the filter, and while it is on, its reset and the
// four commands over the matches.
std::vector<El> Controls(const std::string& plugin, const std::string& search,
                         const std::string& page, uint64_t count) {
  auto line = [](El entry) {
    return elements::Li({{"class", "mb-1"}}, {std::move(entry)});
  };
  auto cls = [](const char* style) {
    return fmt::format("btn {}{}", style, kSideButton);
  };
  // A new filter starts at page 1, since the page now shown may not exist among the new matches.
  // The text field is named "search", the name pageQueueMessages reads.
  std::vector<El> controls = {line(tools::menuInputItem(
      plugin, "queue_messages", "Фильтр", {{"page", "1"}}, "Искать", "search",
      search, cls("btn-outline-primary")))};
  if (search.empty()) return controls;
  // The reset posts no "search", which reads as no filter. It is added before the count is looked
  // at, so a filter that matches nothing can still be cleared.
  controls.push_back(
      line(tools::menuItem(plugin, "queue_messages", "Сбросить фильтр",
                           {{"page", "1"}}, cls("btn-outline-secondary"))));
  if (count == 0) return controls;
  // Processing all matches sends the page as well, though it does not choose the items: the
  // handler uses it to return to the same page. Deleting all sends only the filter, as its handler
  // goes back to page 1.
  const elements::Params paged = {{"search", search}, {"page", page}};
  controls.push_back(
      line(tools::menuItem(plugin, "process_all_search_items", "Обработать все",
                           paged, cls("btn-outline-success"))));
  controls.push_back(line(tools::menuItem(plugin, "process_page_search_items",
                                          "Обработать на странице", paged,
                                          cls("btn-outline-success"))));
  controls.push_back(
      line(tools::menuItem(plugin, "delete_all_search_items", "Удалить все",
                           {{"search", search}}, cls("btn-outline-danger"))));
  controls.push_back(line(tools::menuItem(plugin, "delete_page_search_items",
                                          "Удалить на странице", paged,
                                          cls("btn-outline-danger"))));
  return controls;
}

// The list again after a command, at `page`, with `search` when given.
tk::Result ListAfter(const Context& ctx, const FormParams& params,
                     const commerr::Error& err, const std::string& page,
                     bool keep_search) {
  // The command has already run by now, since callers pass its result as `err`.
  if (err) return tools::TracedServerError(ctx, err);
  // A new form is built instead of passing `params` on, so the list sees only the fields meant for
  // it and the page the handler chose.
  FormParams again = {{"PluginName", PostedRef(params, "PluginName")},
                      {"page", page}};
  if (keep_search) again["search"] = PostedRef(params, "search");
  return pageQueueMessages(ctx, again);
}

}  // namespace

// Reads the page number, counts, and only then fetches rows. A page that is not a number fails
// even when nothing is queued, but a page below 1 fails only if there are pages to show: with no
// matches, page 0 gives an empty table.
tk::Result pageQueueMessages(const Context& ctx, const FormParams& params) {
  const std::string& page_text = PostedRef(params, "page");
  auto page = vornsettings::base::ParseInt64(page_text);
  if (!page) return tools::TracedServerError(ctx, page.error());
  const std::string plugin = PostedRef(params, "PluginName");
  // A filter past its bound is refused on the list, which is shown whole.
  const bool refused = LongFilter(PostedRef(params, "search"));
  // From here on a refused filter counts as empty, so the count, the rows, the page links and the
  // filter field agree with each other.
  const std::string search = refused ? "" : PostedRef(params, "search");
  auto count = search.empty() ? itemsCount(ctx) : searchItemsCount(ctx, search);
  if (!count) return tools::TracedServerError(ctx, count.error());
  // Rounds up: with 50 a page, 100 items give 2 + 0 = 2 pages, 101 give 2 + 1 = 3, and none give
  // 0, which skips the rows below.
  const auto pages = static_cast<int64_t>(*count / kConsolePageSize +
                                          (*count % kConsolePageSize != 0));

  std::vector<El> rows;
  if (pages >= 1) {
    if (*page < 1) return tools::TracedServerError(ctx, InvalidPage(*page));
    auto built = Rows(ctx, plugin, search, *page);
    if (!built) return tools::TracedServerError(ctx, built.error());
    rows = *std::move(built);
  }
  std::vector<El> body = {
      elements::P({}, {elements::Text(
                          search.empty()
                              ? fmt::format("Всего писем в очереди: {}", *count)
                              : fmt::format("Найдено писем: {}", *count))}),
      // Compact cells: five columns share the main column beside the menu.
      elements::Table(
          {{"class", "table table-sm"}},
          {elements::Thead({elements::Tr(
               {HeaderCell("Отправитель"), HeaderCell("Получатель"),
                HeaderCell("Добавлено в очередь"),
                HeaderCell("Будет обработано"), HeaderCell("Действие")})}),
           elements::Tbody(std::move(rows))})};
  if (refused) {
    body.insert(
        body.begin(),
        tk::Alert(
            "danger",
            commerr::Refuse("Фильтр", commerr::kAddressLength.need).Text()));
  }
  if (pages > 1) {
    // Past the last page no page is marked current.
    body.push_back(tk::Paginator(
        pages, std::min(*page, pages + 1),
        [&](int64_t n, const std::string& cls) {
          elements::Params args = {{"page", std::to_string(n)}};
          // Without the filter in its params, a link to page 2 of the matches would open page 2 of
          // the whole queue.
          if (!search.empty()) args["search"] = search;
          return tools::menuItem(plugin, "queue_messages", std::to_string(n),
                                 std::move(args), cls);
        }));
  }
  return {
      .Title = "Список писем в очереди SMTP",
      .Block = elements::Group(std::move(body)),
      .Controls = Controls(plugin, search, page_text, *count),
      .BackAction = BackToMain(plugin),
  };
}

// The retry runs while the arguments are evaluated, before ListAfter draws the list, so the list
// shows the queue after it. The row's button posts no filter or page of the list, hence page 1 and
// no filter.
tk::Result handleProcessItem(const Context& ctx, const FormParams& params) {
  return ListAfter(ctx, params, retryItem(ctx, PostedRef(params, "qid")), "1",
                   false);
}

tk::Result handleDeleteItem(const Context& ctx, const FormParams& params) {
  return ListAfter(ctx, params, clearItem(ctx, PostedRef(params, "qid")), "1",
                   false);
}

tk::Result handleRetryAllSearchItems(const Context& ctx,
                                     const FormParams& params) {
  const std::string& search = PostedRef(params, "search");
  if (LongFilter(search)) return LongFilterError(ctx);
  // Counted at the time of the command, because the number on the page that held the button may be
  // out of date.
  auto count = searchItemsCount(ctx, search);
  if (!count) return tools::TracedServerError(ctx, count.error());
  // The posted page plays no part in the retry; it only picks the page shown afterwards.
  return ListAfter(ctx, params, retryAllSearchItems(ctx, search, *count),
                   PostedRef(params, "page"), true);
}

// Here the page selects the items to retry, so it must parse and be at least 1 before anything is
// changed. The list then reopens at that page with the filter kept.
tk::Result handleRetryPageSearchItems(const Context& ctx,
                                      const FormParams& params) {
  if (LongFilter(PostedRef(params, "search"))) return LongFilterError(ctx);
  auto page = PageNumber(params);
  if (!page) return tools::TracedServerError(ctx, page.error());
  return ListAfter(ctx, params,
                   retryPageSearchItems(ctx, PostedRef(params, "search"),
                                        static_cast<uint64_t>(*page)),
                   PostedRef(params, "page"), true);
}

tk::Result handleDeleteAllSearchItems(const Context& ctx,
                                      const FormParams& params) {
  const std::string& search = PostedRef(params, "search");
  if (LongFilter(search)) return LongFilterError(ctx);
  auto count = searchItemsCount(ctx, search);
  if (!count) return tools::TracedServerError(ctx, count.error());
  // Deleting shrinks the matches, so the page the user was on may be gone; the list restarts at
  // page 1 under the same filter.
  return ListAfter(ctx, params, clearAllSearchItems(ctx, search, *count), "1",
                   true);
}

tk::Result handleDeletePageSearchItems(const Context& ctx,
                                       const FormParams& params) {
  if (LongFilter(PostedRef(params, "search"))) return LongFilterError(ctx);
  auto page = PageNumber(params);
  if (!page) return tools::TracedServerError(ctx, page.error());
  // The later matches move up into the deleted page's place, and after deleting the last page its
  // number would lie past the end. Page 1 exists as long as matches remain.
  return ListAfter(ctx, params,
                   clearPageSearchItems(ctx, PostedRef(params, "search"),
                                        static_cast<uint64_t>(*page)),
                   "1", true);
}

}  // namespace vorn::plugin_smtpqueue_sqlitefiles
