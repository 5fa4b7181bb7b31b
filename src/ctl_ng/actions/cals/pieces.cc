/*
 * Gives the calendar pages their common parts: reading and limiting posted values, and building
 * forms, tables and alerts. Carried collects the values that name a calendar, so that links and
 * back buttons keep pointing at it. CalendarForm joins PostForm and CentredTable into a whole page
 * around rows made by CalendarRows and SubmitRow.
 */
#include "ctl_ng/actions/cals/pieces.h"

#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/params_constructor.h"
#include "ctl_ng/tools/tools.h"
#include "lib/commerr/refusal.h"
#include "lib/vornsettings/base/form_text.h"
#include "panelkit/tk/menu.h"

namespace vorn::ctl_ng::actions::cals {

namespace E = elements;

const std::string& CalName(const Params& params) {
  // The function returns a reference, so the empty name must outlive the call; a local string
  // would leave the caller with a dangling one.
  static const std::string kNone;
  const std::string& name = PostedRef(params, "cal_name");
  return commerr::Longer(name, commerr::kNameLength) ? kNone : name;
}

Params Carried(const Session& session, const Params& params) {
  // The domain is the session's, whatever "mail_domain" was posted. "cal_name" is present even
  // when it was too long, but then empty, while an id that is too long gets no key at all.
  Params carried = {{"mail_domain", session.Domain},
                    {"cal_name", CalName(params)}};
  // A number: a longer one names no calendar and is not carried either.
  if (const std::string& id = PostedRef(params, "cal_id");
      !commerr::Longer(id, commerr::kNameLength)) {
    carried["cal_id"] = id;
  }
  if (const std::string& user = PostedRef(params, "user_email");
      !user.empty()) {
    carried["user_email"] = user;
  }
  return carried;
}

// Empty means that the name fits. The text can go straight to CalendarForm as its refusal, where
// empty means no alert.
std::string LongName(const std::string& name) {
  if (!commerr::Longer(name, commerr::kNameLength)) return "";
  return commerr::Refuse("Название", commerr::kNameLength.need).Text();
}

// Text that does not parse comes back as an error and not as some default id, so callers must test
// the result before they go to storage.
commerr::Result<int64_t> CalId(const Params& params) {
  auto id = vornsettings::base::ParseInt64(PostedRef(params, "cal_id"));
  if (!id) return commerr::Fail(commerr::Trace(id.error()));
  return id;
}

El SideLine(const Session& session, El form) {
  bool admin = session.User == structs::kAdminName;
  return E::Li(
      {{"class", "mb-1"}, {"style", admin ? "width: 223px;" : "width: 256px;"}},
      {std::move(form)});
}

El PostForm(const std::string& path, const std::string& action,
            std::vector<El> children, Params attrs) {
  // insert leaves keys that are already there alone, so an attribute given by the caller wins over
  // these defaults: attrs holding "action" keep their own value, not `path`.
  attrs.insert({{"method", "post"},
                {"accept-charset", "utf-8"},
                {"enctype", "application/x-www-form-urlencoded"},
                {"action", path}});
  children.insert(children.begin(), tk::Hidden("action", action));
  return E::Form(std::move(attrs), std::move(children));
}

El CentredTable(const std::vector<std::string>& header, std::vector<El> rows,
                const std::string& extra_style) {
  // Without header texts no Thead is made at all, which is how the form pages use the table just
  // to line up labels and inputs.
  std::vector<El> parts;
  if (!header.empty()) {
    std::vector<El> cells;
    for (const std::string& name : header) {
      cells.push_back(E::Th({{"scope", "col"}}, {E::Text(name)}));
    }
    parts.push_back(E::Thead({E::Tr(std::move(cells))}));
  }
  parts.push_back(E::Tbody(std::move(rows)));
  // extra_style is joined on directly; the semicolon before it keeps the declarations apart.
  return E::Table(
      {{"class", "table w-auto"},
       {"style", "margin-left: auto; margin-right: auto;" + extra_style}},
      std::move(parts));
}

// The hidden inputs sit inside the cell because a table row may hold only cells. The empty first
// cell puts the button in the second column.
El SubmitRow(const std::string& label, const Params& hidden) {
  std::vector<El> cell;
  for (const auto& [name, value] : hidden) {
    cell.push_back(tk::Hidden(name, value));
  }
  cell.push_back(tk::Submit(label, "btn btn-outline-success btn-block"));
  return E::Tr({E::Td({E::Text("")}), E::Td(std::move(cell))});
}

El LinkList(const std::string& path,
            const std::vector<std::pair<std::string, std::string>>& entries,
            const Params& params) {
  tk::Menu menu(path);
  std::vector<El> items;
  for (const auto& [action, label] : entries) {
    items.push_back(E::Li({{"class", "list-group-item list-group-item-action"}},
                          {menu.Item(action, label, "btn btn-link", params)}));
  }
  return E::Ul({{"class", "list-group"}}, std::move(items));
}

El Empty(const std::string& text) {
  return E::DivLine({{"class", "alert alert-dark"}, {"role", "alert"}},
                    {E::Text(text)});
}

// The form itself posts only the action, the domain and what `rows` contain. A caller whose action
// needs more, such as a "cal_id", must put it into the rows, as UpdateCalendarPage does through
// SubmitRow.
tk::Result CalendarForm(const Session& session, const Params& params,
                        const std::string& action, std::string title,
                        std::vector<El> rows, const std::string& refusal) {
  std::string path = tools::ConsolePath(session);
  El form = PostForm(path, action,
                     {tk::Hidden("mail_domain", session.Domain),
                      CentredTable({}, std::move(rows))});
  El content = refusal.empty()
                   ? std::move(form)
                   : E::Group({tools::Error(refusal), std::move(form)});
  return macros::Block(
      path,
      {.Title = std::move(title),
       .BackAction = tk::BackAction{.Action = "cals_my_list",
                                    .Args = Carried(session, params)}},
      std::move(content));
}

// A null `name` leaves the name row out; the other three rows are made in any case.
commerr::Result<std::vector<El>> CalendarRows(const std::string* name,
                                              bool allow_fb, int64_t from,
                                              int64_t to) {
  using Item = std::vector<std::any>;
  vorntypes::SettingsDesc desc;
  if (name) {
    desc.push_back(
        Item{int64_t{1}, std::string("name"), std::string("Название"), *name});
  }
  // The second entry of an item is the name the field is posted under, and UpdateCalendar reads
  // these same names. Texts are wrapped in std::string because std::any keeps the exact type, and
  // a bare literal would be held as const char*.
  desc.push_back(Item{
      int64_t{4}, std::string("AllowFreebusy"),
      std::string("Предоставлять информацию о занятом времени (Free/Busy)"),
      allow_fb});
  desc.push_back(Item{int64_t{3}, std::string("ShowFromNWeeks"),
                      std::string(kFromWeeksLabel), from});
  desc.push_back(Item{int64_t{3}, std::string("ShowToNWeeks"),
                      std::string(kToWeeksLabel), to});
  auto rows = tools::ConstructParams(desc);
  if (!rows) return commerr::Fail(commerr::Trace(rows.error()));
  return rows;
}

}  // namespace vorn::ctl_ng::actions::cals
