/*
 * Serves the group section of the JSON user database: the list, the add and edit forms, and the
 * handlers that create, change and delete a group. A handler first looks up the group or checks
 * the form, touches MutableDB() only when nothing is left to refuse, and ends in SaveAndShow with
 * the list. A refusal redraws the form through the page function passed along with it, so page and
 * handler must agree on the field names. Lengths are checked before contents.
 */
#include <fmt/format.h>

#include <optional>

#include "lib/helpers/uc/uc.h"
#include "panelkit/tk/inputs.h"
#include "plugin_userdb_jsonfile/web/address_check.h"
#include "plugin_userdb_jsonfile/web/pages.h"

namespace vorn::plugin_userdb_jsonfile::web {
namespace {

using structs::JsonGroup;

// Null means the name is free. Otherwise the answer points at the gid inside the database, so it
// holds only until the groups change.
const std::string* groupByName(const LoadedJson& db, std::string_view name) {
  const JsonGroup* group = db.GroupByName(name);
  return group ? &group->Gid : nullptr;
}

// The name is looked up on its own, then the primary address, then each
// alternate address. A group's own lookups let the edited group pass, so a
// stored group can always be saved unchanged and its primary address can
// change places with an alternate one in one save.
const AddressSteps kNameSteps = {
    {groupByName, "Группа с таким именем уже существует", true},
};
// The steps marked true are those that search groups. A user or redirect holding the address is a
// clash whichever group is being edited.
const AddressSteps kPrimarySteps = {
    {GroupByEmail, "Группа с таким адресом e-mail существует", true},
    {UserByEmail, "В БД есть пользователь с таким адресом e-mail"},
    {UserByAlternate,
     "У какого-то пользователя в альтернативных e-mail есть указанный e-mail "
     "группы"},
    {RedirectByEmail, "В БД есть перенаправление с таким адресом e-mail"},
    {GroupByAlternate,
     "У какой-то группы в альтернативных e-mail есть указанный e-mail группы",
     true},
};
// The mark on the primary address matters for a swap: when Team moves team@ to its alternates, the
// stored record still has team@ as primary while the check runs.
const AddressSteps kAlternateSteps = {
    {UserByAlternate,
     "У какого-то пользователя в альтернативных e-mail есть один из указанных "
     "альтернативных e-mail группы"},
    {UserByEmail,
     "В БД есть пользователь с e-mail из указанных альтернативных e-mail "
     "группы"},
    {RedirectByEmail,
     "В БД есть перенаправление с e-mail из указанных альтернативных e-mail "
     "группы"},
    {GroupByEmail,
     "В БД есть группа с e-mail из указанных альтернативных e-mail группы",
     true},
    {GroupByAlternate,
     "У какой-то группы в альтернативных e-mail есть один из указанных "
     "альтернативных e-mail группы",
     true},
};

// The typed fields of the group forms.
const Bounds kGroupBounds = {
    {"groupName", "Имя группы", commerr::kNameLength},
    {"email", "Адрес e-mail", commerr::kAddressLength},
    {"alternateEmails", "Список дополнительных адресов e-mail",
     commerr::kListLength},
};

// Null when no group has the gid, since At is given the negative index of a failed lookup. The
// pointer leads into the database and must not outlive a change of its groups.
const JsonGroup* storedGroup(const LoadedJson& db, const std::string& gid) {
  return At(db.DB().Groups, db.GroupIdxByGid(gid));
}

// Both forms use these fields, so a name changed here must change in kGroupBounds and in both
// saving handlers too.
std::vector<El> groupFields(const std::string& name, const std::string& email,
                            const std::string& alternates) {
  return {
      tk::BsInput("groupName", "Имя группы", name),
      tk::BsInput("email", "Адрес e-mail", email),
      tk::BsTextarea("alternateEmails", "Список дополнительных адресов e-mail",
                     alternates, 5, 40)};
}

// The refusal of a group form with an empty name or address, addresses
// that are not addresses of the provider's domain, or a name or addresses
// that another record has, shown on `form`; none when it passes.
// `edited` is the gid of the group being changed.
std::optional<tk::Result> refuseGroup(
    const Context& ctx, LoadedJson& db, FormParams& params,
    const std::string& name, const std::string& email,
    const std::vector<std::string>& alternates,
    const std::optional<std::string>& edited, const actionFunc& form) {
  // The callers pass trimmed values, so a name of blanks alone is empty here. `params` is moved
  // from only on paths that return, which keeps the whole form for the later checks.
  if (name.empty()) {
    return ErrSaveObjectEmptyField(ctx, "Имя", db, std::move(params), form);
  }
  if (email.empty()) {
    return ErrSaveObjectEmptyField(ctx, "Адрес e-mail", db, std::move(params),
                                   form);
  }
  // The result has two layers: an error means the check itself failed and gives the server error
  // page, while a value may hold a message for the user.
  auto refusal = OwnAddressRefusal(ctx, db, email, alternates);
  if (!refusal) return TracedServerError(ctx, refusal.error());
  if (*refusal) return Refuse(ctx, db, std::move(params), **refusal, form);
  auto clash = AddressClash(db, name, {}, kNameSteps, {}, edited);
  // Addresses are looked up only when the name is free, so a form that clashes on both shows the
  // message about the name.
  if (!clash) {
    clash = AddressClash(db, email, alternates, kPrimarySteps, kAlternateSteps,
                         edited);
  }
  if (clash) return Refuse(ctx, db, std::move(params), *clash, form);
  return std::nullopt;
}

}  // namespace

// It reads neither the context nor the form, so handlers can show it after a save or when a gid
// finds nothing. Rows keep the stored order.
tk::Result pageGroupList(const Context&, LoadedJson& db, FormParams) {
  std::vector<ListRow> rows;
  for (const auto& group : db.DB().Groups) {
    rows.push_back(
        {.cells = {elements::Text(group.Name), elements::Text(group.Email)},
         .buttons = {
             MenuItem(db, "edit_group", "Редактировать", {{"gid", group.Gid}},
                      "btn btn-outline-primary"),
             MenuItem(db, "group_members", "Участники", {{"gid", group.Gid}},
                      "btn btn-outline-success")}});
  }
  return ListPage(db,
                  {.title = "Список групп в базе JSON",
                   .headings = {"Имя", "Адрес e-mail"},
                   .none = "Группы отсутствуют",
                   .add = MenuItem(db, "add_group", "Добавить группу", {},
                                   "btn btn-outline-primary btn-sm btn-block")},
                  std::move(rows));
}

// Serves the first visit and the redrawing after a refusal alike: the fields are filled from
// `params`.
tk::Result pageAddGroup(const Context&, LoadedJson& db, FormParams params) {
  DropLong(params, kGroupBounds);
  return FormPage(db, params,
                  {.title = "Создание новой группы",
                   .fields = groupFields(Posted(params, "groupName"),
                                         Posted(params, "email"),
                                         Posted(params, "alternateEmails")),
                   .handler = "save_new_group",
                   .submit = "Создать группу",
                   .list = "group_list"});
}

tk::Result handleSaveNewGroup(const Context& ctx, LoadedJson& db,
                              FormParams params) {
  if (auto refused = RefuseLong(ctx, db, params, kGroupBounds, pageAddGroup)) {
    return *std::move(refused);
  }
  const std::string name = Trimmed(params, "groupName");
  const std::string email = Trimmed(params, "email");
  std::vector<std::string> alternates =
      AddressList(Posted(params, "alternateEmails"));
  // refuseGroup may move from `params`. The name, addresses and alternates were taken out as
  // separate values before, so they stay usable below.
  if (auto refused = refuseGroup(ctx, db, params, name, email, alternates,
                                 std::nullopt, pageAddGroup)) {
    return *std::move(refused);
  }
  // The identifier is made only for a form that passed, and a failure here returns before the
  // database is touched.
  auto gid = NewID();
  if (!gid) return TracedServerError(ctx, gid.error());
  db.MutableDB().Groups.push_back(
      {.Gid = *gid,
       .Name = name,
       .Email = email,
       .AlternateEmails =
           structs::NullableList<std::string>(std::move(alternates)),
       .MemberGroups = structs::NullableList<std::string>::Empty(),
       .MemberUsers = structs::NullableList<std::string>::Empty()});
  return SaveAndShow(ctx, db, pageGroupList);
}

// A posted value wins over the stored one, so a refused form keeps what was typed, while the title
// still shows the stored name.
tk::Result pageEditGroup(const Context& ctx, LoadedJson& db,
                         FormParams params) {
  DropLong(params, kGroupBounds);
  const std::string& gid = PostedRef(params, "gid");
  const JsonGroup* group = storedGroup(db, gid);
  if (!group) return pageGroupList(ctx, db, Routing(db));
  return FormPage(
      db, params,
      {.title =
           fmt::format("Редактирование параметров группы [{}]", group->Name),
       .fields =
           groupFields(Shown(params, "groupName", group->Name),
                       Shown(params, "email", group->Email),
                       Shown(params, "alternateEmails",
                             AddressText(group->AlternateEmails.Items()))),
       .id = {{"gid", gid}},
       .handler = "update_group",
       .submit = "Сохранить параметры группы",
       .list = "group_list",
       .side = ConfirmedMenuItem(db, "delete_group", "Удалить группу",
                                 {{"gid", gid}}, "Удалить группу?",
                                 "btn btn-outline-danger btn-sm btn-block")});
}

tk::Result handleUpdateGroup(const Context& ctx, LoadedJson& db,
                             FormParams params) {
  // This may refer into `params`, so the form must stay in place for as long as `gid` is read.
  const std::string& gid = PostedRef(params, "gid");
  const int64_t idx = db.GroupIdxByGid(gid);
  if (idx < 0) return pageGroupList(ctx, db, Routing(db));
  if (auto refused = RefuseLong(ctx, db, params, kGroupBounds, pageEditGroup)) {
    return *std::move(refused);
  }
  const JsonGroup* stored = At(db.DB().Groups, idx);
  // A name left out is refused as empty; addresses left out stay.
  const std::string name = Trimmed(params, "groupName");
  // With no "email" in the form the stored address is checked and written back.
  const std::string email =
      std::string(uc::TrimSpace(Shown(params, "email", stored->Email)));
  // A missing field keeps the stored list, while a field posted empty is still read as the new
  // list.
  std::vector<std::string> alternates =
      params.contains("alternateEmails")
          ? AddressList(Posted(params, "alternateEmails"))
          : stored->AlternateEmails.Items();
  // `gid` is copied into the optional for this call, so moving `params` inside refuseGroup does
  // not disturb it.
  if (auto refused = refuseGroup(ctx, db, params, name, email, alternates, gid,
                                 pageEditGroup)) {
    return *std::move(refused);
  }
  // The index is still right because nothing has changed the groups since the lookup. The gid and
  // both member lists are left alone.
  JsonGroup* group = At(db.MutableDB().Groups, idx);
  group->Name = name;
  group->Email = email;
  group->AlternateEmails.MutableItems() = std::move(alternates);
  return SaveAndShow(ctx, db, pageGroupList);
}

tk::Result handleDeleteGroup(const Context& ctx, LoadedJson& db,
                             FormParams params) {
  const int64_t idx = db.GroupIdxByGid(PostedRef(params, "gid"));
  if (idx < 0) return pageGroupList(ctx, db, Routing(db));
  auto& data = db.MutableDB();
  // Read before the erase, after which `idx` would name the following group or the end.
  const std::string gid = data.Groups[static_cast<size_t>(idx)].Gid;
  // Takes the gid out of every member list, so that none names a deleted group: {g2, g3} becomes
  // {g2} when g3 goes.
  for (auto& group : data.Groups) RemoveID(group.MemberGroups, gid);
  auto& groups = data.Groups.MutableItems();
  groups.erase(groups.begin() + idx);
  return SaveAndShow(ctx, db, pageGroupList);
}

}  // namespace vorn::plugin_userdb_jsonfile::web
