/*
 * Supplies the parts that pages and handlers are built from. Buttons and forms carry the source
 * and the next page as posted fields, so every click brings its own routing. A handler changes the
 * loaded database in place: a refusal puts a message into the posted map and runs the form page
 * again with the typed values, while an accepted change ends in SaveAndShow, which writes the file
 * before the next page is built from a fresh map.
 */
#include "plugin_userdb_jsonfile/web/frame.h"

#include <fmt/format.h>

#include <algorithm>

#include "lib/helpers/strings.h"
#include "lib/helpers/uc/uc.h"
#include "lib/helpers/uuid.h"
#include "panelkit/tk/inputs.h"
#include "panelkit/tk/menu.h"

namespace vorn::plugin_userdb_jsonfile::web {
namespace {

FormParams routed(const LoadedJson& db, const std::string& page,
                  FormParams params) {
  // Assigning matters when a handler passes on a map that already holds these names: a plain
  // insert would keep the old values and send the button to the old page.
  params.insert_or_assign("sub_action", page);
  params.insert_or_assign("SourceID", db.ID);
  params.insert_or_assign("PluginName", db.PluginName);
  return params;
}

// The identifier of a record a lookup found; null for none.
template <typename Record>
const std::string* idOf(const Record* record, std::string Record::*id) {
  // The pointer leads into the record itself, so it is good only while that record stays where it
  // is; copy the identifier before changing the list.
  return record ? &(record->*id) : nullptr;
}

El sideEntry(El button) {
  return elements::Li({{"class", "mb-1"}}, {std::move(button)});
}

}  // namespace

std::string Posted(const FormParams& params, const std::string& key) {
  return PostedRef(params, key);
}

std::string Trimmed(const FormParams& params, const std::string& key) {
  // Trimming works on the posted value in place, and the copy into a string is what lets the
  // result outlive the map.
  return std::string(uc::TrimSpace(PostedRef(params, key)));
}

std::string Shown(const FormParams& params, const std::string& key,
                  const std::string& stored) {
  auto it = params.find(key);
  // A field posted empty therefore stays empty on a refused form, and the stored value does not
  // come back in its place.
  return it == params.end() ? stored : it->second;
}

El MenuItem(const LoadedJson& db, const std::string& page,
            const std::string& label, FormParams params,
            const std::string& cls) {
  return tk::NewMenu("/ctl").Item("userdb_ctl", label, cls,
                                  routed(db, page, std::move(params)));
}

El ConfirmedMenuItem(const LoadedJson& db, const std::string& page,
                     const std::string& label, FormParams params,
                     const std::string& warning, const std::string& cls) {
  return tk::NewMenu("/ctl").ConfirmedMenuItem(
      "userdb_ctl", label, cls, warning, routed(db, page, std::move(params)));
}

void RemoveID(structs::NullableList<std::string>& list, const std::string& id) {
  // The search comes first so that MutableItems is not called on a list without the identifier,
  // which keeps a null list null. The id must not refer to an element of this same list, because
  // erasing moves elements while it still compares against id.
  if (std::find(list.begin(), list.end(), id) != list.end()) {
    std::erase(list.MutableItems(), id);
  }
}

FormParams Routing(const LoadedJson& db) {
  return {{"PluginName", db.PluginName}, {"SourceID", db.ID}};
}

tk::BackAction BackTo(const LoadedJson& db, const std::string& page) {
  return {.Action = "userdb_ctl",
          .Args = {{"sub_action", page},
                   {"PluginName", db.PluginName},
                   {"SourceID", db.ID}}};
}

tk::Result ListPage(const LoadedJson& db, ListShape shape,
                    std::vector<ListRow> rows) {
  // Title, add button and back button are set before the check for rows, so an empty list still
  // offers a way to add the first record.
  tk::Result result{
      .Title = std::move(shape.title),
      .Controls = {sideEntry(std::move(shape.add))},
      .BackAction = BackTo(db, "main"),
  };
  if (rows.empty()) {
    result.Block = tk::Alert("dark", shape.none);
    return result;
  }
  std::vector<El> header;
  // Goes last to stand over the button cell that is added after each row's own cells. A row needs
  // as many cells as the caller gave headings, or its columns shift.
  shape.headings.push_back("Действие");
  for (auto& heading : shape.headings) {
    header.push_back(
        elements::Th({{"scope", "col"}}, {elements::Text(std::move(heading))}));
  }
  std::vector<El> body;
  for (auto& row : rows) {
    std::vector<El> cells;
    for (auto& cell : row.cells)
      cells.push_back(elements::Td({std::move(cell)}));
    cells.push_back(elements::Td({elements::Div(
        {{"class", "btn-group btn-lg btn-block px-0"}, {"role", "group"}},
        std::move(row.buttons))}));
    body.push_back(elements::Tr(std::move(cells)));
  }
  result.Block = elements::Table(
      {{"class", "table"}}, {elements::Thead({elements::Tr(std::move(header))}),
                             elements::Tbody(std::move(body))});
  return result;
}

tk::Result FormPage(const LoadedJson& db, const FormParams& params,
                    FormShape shape) {
  std::vector<El> items;
  for (auto& field : shape.fields) {
    items.push_back(
        elements::Li({{"class", "list-group-item"}}, {std::move(field)}));
  }
  std::vector<El> last;
  // The names in shape.id must differ from the routing names below, since both sets are written
  // out and a shared name would be posted twice.
  for (const auto& [name, value] : shape.id) {
    last.push_back(tk::Hidden(name, value));
  }
  last.push_back(tk::Hidden("SourceID", db.ID));
  last.push_back(tk::Hidden("action", "userdb_ctl"));
  last.push_back(tk::Hidden("sub_action", shape.handler));
  last.push_back(tk::Hidden("PluginName", db.PluginName));
  last.push_back(tk::Submit(shape.submit, "btn btn-outline-success"));
  items.push_back(
      elements::Li({{"class", "list-group-item"}}, std::move(last)));

  std::vector<El> content;
  if (std::string err = Posted(params, "errMsg"); !err.empty()) {
    content.push_back(tk::Alert("danger", err));
  }
  content.push_back(elements::Form(
      {{"method", "post"},
       {"action", "/ctl"},
       {"accept-charset", "utf-8"},
       {"enctype", "application/x-www-form-urlencoded"}},
      {elements::Ul({{"class", "list-group"}}, std::move(items))}));
  tk::Result result{
      .Title = std::move(shape.title),
      .Block = elements::Group(std::move(content)),
      .BackAction = BackTo(db, shape.list),
  };
  if (shape.side) result.Controls.push_back(sideEntry(std::move(*shape.side)));
  return result;
}

tk::Result Refuse(const Context& ctx, LoadedJson& db, FormParams params,
                  const std::string& message, const actionFunc& form) {
  // Replaces an earlier message. The form page is called directly, within the same request, with
  // the same database object, so a handler must refuse before it changes any record, or the form
  // would show the unsaved change.
  params.insert_or_assign("errMsg", message);
  return form(ctx, db, std::move(params));
}

void DropLong(FormParams& params, const Bounds& bounds) {
  commerr::KeepRefusal(params, "errMsg", commerr::RefuseLong(params, bounds));
}

std::optional<tk::Result> RefuseLong(const Context& ctx, LoadedJson& db,
                                     FormParams& params, const Bounds& bounds,
                                     const actionFunc& form) {
  commerr::Error err = commerr::RefuseLong(params, bounds);
  if (!err) return std::nullopt;
  return Refuse(ctx, db, std::move(params), err.Text(), form);
}

tk::Result ErrSaveObjectEmptyField(const Context& ctx, const std::string& label,
                                   LoadedJson& db, FormParams params,
                                   const actionFunc& form) {
  return Refuse(ctx, db, std::move(params),
                fmt::format("{} не может быть пустым", label), form);
}

tk::Result SaveAndShow(const Context& ctx, LoadedJson& db,
                       const actionFunc& page, const FormParams& fields) {
  // The write comes before any page is built. After a failure db still holds the change that was
  // not stored, so neither branch below renders a page from it.
  if (commerr::Error err = db.SaveDB(ctx)) {
    // A directory the server cannot write (a database that it can only
    // read, whose pages show it): the change says why it was not stored.
    if (auto refusal = commerr::RefusalText(err)) {
      // Only an error that carries a refusal text is shown in its own words; other errors get the
      // general error page.
      tk::Result refused = tk::NotWorking(
          "Изменение не сохранено", *refusal,
          "Исправьте параметры провайдера: «Провайдеры БД пользователей» → "
          "кнопка провайдера.");
      refused.BackAction = BackTo(db, "main");
      return refused;
    }
    return TracedServerError(ctx, err);
  }
  // The posted map is not passed on: Shown would prefer its typed values to the stored ones, and
  // an old "errMsg" would appear on the next page.
  FormParams fresh = Routing(db);
  // Insert keeps keys that are already there, so fields can add the identifier of a record but
  // cannot replace the routing.
  fresh.insert(fields.begin(), fields.end());
  return page(ctx, db, std::move(fresh));
}

std::vector<std::string> AddressList(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // With "a\nb", of size 3, start goes 0, 2, 4 and the lines are "a" and "b". The "<=" also lets
  // through a start equal to the size, which yields one empty line for empty text or after a final
  // newline; the filter at the end drops it, and a "\r" before the newline is trimmed away.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return helpers::StringSliceWoEmpty(lines);
}

std::string AddressText(const std::vector<std::string>& addresses) {
  // The newline is the separator that AddressList splits at, so a list shown in a form and posted
  // back unchanged gives the same addresses.
  return fmt::format("{}", fmt::join(addresses, "\n"));
}

commerr::Result<std::string> NewID() { return helpers::NewUUIDHex(); }

const std::string* UserByEmail(const LoadedJson& db, std::string_view email) {
  // These wrappers bring lookups over different record types to one signature, so that an
  // AddressStep can hold any of them and AddressClash can compare identifiers alone.
  return idOf(db.UserByEmail(email), &structs::JsonUser::Uid);
}

const std::string* UserByAlternate(const LoadedJson& db,
                                   std::string_view email) {
  return idOf(db.UserByAlternate(email), &structs::JsonUser::Uid);
}

const std::string* GroupByEmail(const LoadedJson& db, std::string_view email) {
  return idOf(db.GroupByEmail(email), &structs::JsonGroup::Gid);
}

const std::string* GroupByAlternate(const LoadedJson& db,
                                    std::string_view email) {
  return idOf(db.GroupByAlternate(email), &structs::JsonGroup::Gid);
}

const std::string* RedirectByEmail(const LoadedJson& db,
                                   std::string_view email) {
  return idOf(db.RedirectByEmail(email), &structs::JsonRedirect::Rid);
}

std::optional<std::string> AddressClash(
    const LoadedJson& db, const std::string& primary,
    const std::vector<std::string>& alternates,
    const AddressSteps& primary_steps, const AddressSteps& alternate_steps,
    const std::optional<std::string>& edited) {
  // Runs the steps in order for one address and stops at the first that objects, so the order of
  // the steps decides which message is shown.
  auto clash = [&](const AddressSteps& steps,
                   const std::string& address) -> std::optional<std::string> {
    for (const auto& step : steps) {
      const std::string* found = step.lookup(db, address);
      // Letting the edited record pass only moves on to the next step. While "u1" is edited, a
      // step with edited_passes that finds "u1" goes on, but one that finds "u2" refuses; for a
      // new record edited is empty and every find refuses.
      if (!found || (step.edited_passes && edited && *found == *edited)) {
        continue;
      }
      return step.message;
    }
    return std::nullopt;
  };
  // The primary address is settled before any alternate. The lookups see the records in db; the
  // addresses of the form are not compared with each other here.
  if (auto message = clash(primary_steps, primary)) return message;
  for (const auto& address : alternates) {
    if (auto message = clash(alternate_steps, address)) return message;
  }
  return std::nullopt;
}

}  // namespace vorn::plugin_userdb_jsonfile::web
