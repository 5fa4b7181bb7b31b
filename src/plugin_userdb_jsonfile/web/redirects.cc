/*
 * Lists, creates, edits and deletes the mail redirects of a loaded JSON database. A form page
 * posts to its handler, which checks lengths first, then empty fields, address form and address
 * clashes, and only then touches the records and saves them. A refusal returns the same form with
 * the posted values, a success returns the list. Edits and deletions find their redirect by the
 * posted rid, and a rid that matches nothing leads to the list with nothing saved.
 */
#include <fmt/format.h>

#include <optional>

#include "panelkit/tk/inputs.h"
#include "plugin_userdb_jsonfile/web/address_check.h"
#include "plugin_userdb_jsonfile/web/pages.h"

namespace vorn::plugin_userdb_jsonfile::web {
namespace {

using structs::JsonRedirect;

// A redirect has one address; only another redirect's lookup lets the
// edited redirect pass.
const AddressSteps kRedirectSteps = {
    {UserByEmail, "В БД есть пользователь с таким адресом e-mail"},
    {UserByAlternate,
     "У какого-то пользователя в альтернативных e-mail есть указанный e-mail "
     "группы"},
    {GroupByEmail, "В БД есть группа с таким адресом e-mail"},
    {GroupByAlternate,
     "У какой-то группы в альтернативных e-mail есть указанный e-mail "
     "перенаправления"},
    {RedirectByEmail, "Перенаправление с таким адресом e-mail существует",
     true},
};

// The fields of a redirect form as posted.
struct PostedRedirect {
  // Trimmed, so a name of blanks counts as empty. Two redirects may have the same name; only
  // addresses are checked for clashes.
  std::string name;
  // Trimmed but stored in the case it was typed, though the clash lookups ignore case.
  std::string email;
  std::vector<std::string> destinations;
};

// The typed fields of the redirect forms.
const Bounds kRedirectBounds = {
    {"name", "Название", commerr::kNameLength},
    {"email", "Адрес e-mail", commerr::kAddressLength},
    {"destinationEmails", "Список e-mail назначения", commerr::kListLength},
};

// The values are copied out of `params`, so they outlive a later move of the form. A field that
// was not posted comes out empty and is refused as such.
PostedRedirect posted(const FormParams& params) {
  return {.name = Trimmed(params, "name"),
          .email = Trimmed(params, "email"),
          .destinations = AddressList(Posted(params, "destinationEmails"))};
}

// Null when no redirect has the rid. The result points into the database's own list, so don't hold
// it across a change to that list.
const JsonRedirect* storedRedirect(const LoadedJson& db,
                                   const std::string& rid) {
  return At(db.DB().Redirects, db.RedirectIdxByRid(rid));
}

// The list again, for a "rid" that names no redirect.
tk::Result noSuchRedirect(const Context& ctx, LoadedJson& db) {
  // Passes Routing(db) instead of the posted form, whose fields have no meaning for the list.
  return pageRedirectList(ctx, db, Routing(db));
}

// Shared by the add and edit pages. The field names must match those in kRedirectBounds and
// posted(), or a value would escape its length check or be read as empty.
std::vector<El> redirectFields(const std::string& name,
                               const std::string& email,
                               const std::string& destinations) {
  return {tk::BsInput("name", "Название", name),
          tk::BsInput("email", "Адрес e-mail", email),
          tk::BsTextarea("destinationEmails", "Список e-mail назначения",
                         destinations, 5, 40)};
}

// The refusal of a redirect form with an empty field, a value that is not
// an address (its own outside the provider's domain), or an address that
// another record has, shown on `form`; none when it passes. `edited` is
// the rid of the redirect being changed.
std::optional<tk::Result> refuseRedirect(
    const Context& ctx, LoadedJson& db, FormParams& params,
    const PostedRedirect& redirect, const std::optional<std::string>& edited,
    const actionFunc& form) {
  // The first empty field in this order is the one reported. This runs before the address checks,
  // so those get a non-empty address and at least one destination.
  for (const auto& [empty, label] :
       {std::pair{redirect.email.empty(), "Адрес e-mail"},
        std::pair{redirect.name.empty(), "Название"},
        // A text of blank lines holds no address.
        std::pair{redirect.destinations.empty(), "Список e-mail назначения"}}) {
    if (empty) {
      // The form is moved into the refusal page here and in the refusals below, so a caller must
      // not use `params` once it gets a result back.
      return ErrSaveObjectEmptyField(ctx, label, db, std::move(params), form);
    }
  }
  // Mail reaches the redirect only at the provider's domain; it may send
  // it on to any address.
  auto refusal = AddressRefusal(
      ctx, db,
      {{.label = "Адрес e-mail", .addresses = {redirect.email}, .local = true},
       {.label = "Список e-mail назначения",
        .addresses = redirect.destinations}});
  // There are three outcomes: an error becomes a server error page, a message refuses the form,
  // and an empty optional lets it go on.
  if (!refusal) return TracedServerError(ctx, refusal.error());
  if (*refusal) return Refuse(ctx, db, std::move(params), **refusal, form);
  // Only the redirect's own address is looked up; a destination may well belong to a user. With r1
  // at info@ and r2 at sales@, editing r1 may keep info@, since the last step skips the edited
  // rid, but sales@ is refused.
  if (auto clash =
          AddressClash(db, redirect.email, {}, kRedirectSteps, {}, edited)) {
    return Refuse(ctx, db, std::move(params), *clash, form);
  }
  // On this path neither `params` nor `redirect` has been moved from, so the caller can still
  // store the values.
  return std::nullopt;
}

}  // namespace

// Reads the database in memory, so right after a change it shows the new state, in stored order.
tk::Result pageRedirectList(const Context&, LoadedJson& db, FormParams) {
  std::vector<ListRow> rows;
  for (const auto& redirect : db.DB().Redirects) {
    rows.push_back({.cells = {elements::Text(redirect.Name),
                              elements::Text(redirect.Email)},
                    .buttons = {MenuItem(db, "edit_redirect", "Редактировать",
                                         {{"rid", redirect.Rid}},
                                         "btn btn-outline-primary")}});
  }
  // With no rows the page shows the `none` text and no table; the add button is there either way.
  return ListPage(
      db,
      {.title = "Список перенаправлений в базе JSON",
       .headings = {"Название", "Адрес e-mail"},
       .none = "Перенаправления отсутствуют",
       .add = MenuItem(db, "add_redirect", "Добавить перенаправление", {},
                       "btn btn-outline-primary btn-sm btn-block")},
      std::move(rows));
}

// Shows the values as posted, not trimmed, so a refused form comes back just as it was typed.
tk::Result pageAddRedirect(const Context&, LoadedJson& db, FormParams params) {
  DropLong(params, kRedirectBounds);
  return FormPage(
      db, params,
      {.title = "Создание нового перенаправления",
       .fields = redirectFields(Posted(params, "name"), Posted(params, "email"),
                                Posted(params, "destinationEmails")),
       .handler = "save_new_redirect",
       .submit = "Создать перенаправление",
       .list = "redirect_list"});
}

// Each check returns before MutableDB() is called, so a refused form leaves the records alone.
tk::Result handleSaveNewRedirect(const Context& ctx, LoadedJson& db,
                                 FormParams params) {
  if (auto refused =
          RefuseLong(ctx, db, params, kRedirectBounds, pageAddRedirect)) {
    return *std::move(refused);
  }
  PostedRedirect redirect = posted(params);
  if (auto refused = refuseRedirect(ctx, db, params, redirect, std::nullopt,
                                    pageAddRedirect)) {
    return *std::move(refused);
  }
  // The ID is made before the list is touched, so a failure here leaves no half-made redirect
  // behind.
  auto rid = NewID();
  if (!rid) return TracedServerError(ctx, rid.error());
  // Added at the end, which keeps the indexes of the existing redirects.
  db.MutableDB().Redirects.push_back(
      {.Rid = *rid,
       .Email = std::move(redirect.email),
       .Destinations =
           structs::NullableList<std::string>(std::move(redirect.destinations)),
       .Name = std::move(redirect.name)});
  return SaveAndShow(ctx, db, pageRedirectList);
}

// Opened from the list, only "rid" is posted and the stored values fill the fields; after a
// refused update the posted ones do. The title keeps the stored address in both cases, so it still
// tells which redirect is being edited.
tk::Result pageEditRedirect(const Context& ctx, LoadedJson& db,
                            FormParams params) {
  DropLong(params, kRedirectBounds);
  const std::string& rid = PostedRef(params, "rid");
  const JsonRedirect* redirect = storedRedirect(db, rid);
  if (!redirect) return noSuchRedirect(ctx, db);
  return FormPage(
      db, params,
      {.title = fmt::format("Редактирование параметров перенаправления [{}]",
                            redirect->Email),
       .fields =
           redirectFields(Shown(params, "name", redirect->Name),
                          Shown(params, "email", redirect->Email),
                          Shown(params, "destinationEmails",
                                AddressText(redirect->Destinations.Items()))),
       .id = {{"rid", rid}},
       .handler = "update_redirect",
       .submit = "Сохранить параметры перенаправления",
       .list = "redirect_list",
       .side =
           ConfirmedMenuItem(db, "delete_redirect", "Удалить перенаправление",
                             {{"rid", rid}}, "Удалить перенаправление?",
                             "btn btn-outline-danger btn-sm btn-block")});
}

tk::Result handleUpdateRedirect(const Context& ctx, LoadedJson& db,
                                FormParams params) {
  // Looked up before the form is checked, so a redirect that is gone gives the list and not a
  // complaint about a field.
  const std::string& rid = PostedRef(params, "rid");
  const int64_t idx = db.RedirectIdxByRid(rid);
  if (idx < 0) return noSuchRedirect(ctx, db);
  if (auto refused =
          RefuseLong(ctx, db, params, kRedirectBounds, pageEditRedirect)) {
    return *std::move(refused);
  }
  // Unlike the group form, a field left out is empty, not the stored value.
  PostedRedirect redirect = posted(params);
  // `rid` is copied into the optional parameter, so moving `params` inside the call can't spoil
  // it.
  if (auto refused =
          refuseRedirect(ctx, db, params, redirect, rid, pageEditRedirect)) {
    return *std::move(refused);
  }
  // Nothing since the lookup has changed the list, so `idx` still names the same redirect and the
  // pointer needs no null check.
  JsonRedirect* stored = At(db.MutableDB().Redirects, idx);
  stored->Email = std::move(redirect.email);
  // Replaces the whole list; destinations missing from the form are gone.
  stored->Destinations.MutableItems() = std::move(redirect.destinations);
  stored->Name = std::move(redirect.name);
  return SaveAndShow(ctx, db, pageRedirectList);
}

tk::Result handleDeleteRedirect(const Context& ctx, LoadedJson& db,
                                FormParams params) {
  const int64_t idx = db.RedirectIdxByRid(PostedRef(params, "rid"));
  // This guard must come before the erase: with -1 the iterator would point before the beginning.
  if (idx < 0) return noSuchRedirect(ctx, db);
  auto& redirects = db.MutableDB().Redirects.MutableItems();
  // Later redirects move down by one, so an index found earlier no longer holds after this.
  redirects.erase(redirects.begin() + idx);
  return SaveAndShow(ctx, db, pageRedirectList);
}

}  // namespace vorn::plugin_userdb_jsonfile::web
