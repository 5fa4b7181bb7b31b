/*
 * Builds the console's pages for the users of a JSON database and carries out the changes posted
 * from them. The three handlers that take a form look at lengths, required values and, where they
 * apply, addresses and passwords; a refusal hands the matching page function on, so the same form
 * is drawn again with its message. Only after the checks does a handler reach for the mutable
 * database, change the record and finish through SaveAndShow, which leads back to the user list. A
 * uid that matches no user also ends at that list, with nothing changed.
 */
#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <optional>

#include "lib/helpers/uc/uc.h"
#include "panelkit/tk/inputs.h"
#include "plugin_userdb_jsonfile/udb/password.h"
#include "plugin_userdb_jsonfile/web/address_check.h"
#include "plugin_userdb_jsonfile/web/pages.h"

namespace vorn::plugin_userdb_jsonfile::web {
namespace {

using structs::JsonUser;

// The primary address is looked up first, then each alternate address.
const AddressSteps kPrimarySteps = {
    {UserByEmail, "Другой пользователь с таким адресом e-mail уже есть в БД",
     true},
    {UserByAlternate,
     "Указанный адрес e-mail есть в списке альтернатиных e-mail другого "
     "пользователя",
     true},
    {GroupByEmail, "В БД есть группа с таким адресом e-mail"},
    {GroupByAlternate,
     "В БД есть группа с таким альтернативным адресом e-mail"},
    {RedirectByEmail, "В БД есть перенаправление с таким адресом e-mail"},
};
// Here the alternate lists of other users are consulted before their primary addresses, the
// reverse of the order above. As in that table, only the user lookups carry the `true` flag; the
// group and redirect lookups leave it at its default.
const AddressSteps kAlternateSteps = {
    {UserByAlternate,
     "Один или несколько альтернативных адресов e-mail есть в альтернативных "
     "адресах другого пользователя",
     true},
    {UserByEmail,
     "Один или несколько альтернативных адресов e-mail есть в адресе e-mail "
     "другого пользователя",
     true},
    {RedirectByEmail,
     "Один или несколько альтернативных адресов e-mail есть в адресе e-mail "
     "какого-то перенаправления"},
    {GroupByEmail, "В БД есть группа с таким адресом e-mail"},
    {GroupByAlternate,
     "Один или несколько альтернативных адресов e-mail есть в альтернативных "
     "адресах какой-то группы"},
};

// A quota as posted, not empty: a decimal integer with an optional sign;
// other text reads as 0, and a value beyond 64 bits as the nearest limit.
int64_t parseQuota(std::string_view text) {
  // Surrounding spaces are cut first, so " 10 " reads as 10, while "12 MB" still fails because of
  // what follows the digits.
  text = uc::TrimSpace(text);
  // The sign is noted before parsing because from_chars leaves `value` untouched on overflow, so
  // the direction could not be told from the result.
  const bool negative = text.starts_with('-');
  // std::from_chars accepts a leading minus but not a plus, so the plus is removed by hand.
  // Without the second test "+-3" would then parse as -3 instead of reading as 0.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return 0;
  }
  int64_t value = 0;
  auto [end, err] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  // This has to come before the overflow test: for an overlong number `end` lies behind its last
  // digit, so "99999999999999999999" passes on to the limits, but the same digits followed by a
  // letter read as 0.
  if (end != text.data() + text.size()) return 0;
  if (err == std::errc::result_out_of_range) {
    return negative ? std::numeric_limits<int64_t>::min()
                    : std::numeric_limits<int64_t>::max();
  }
  // A lone "+" arrives here as empty text: `end` equals the end of the text, the error is
  // invalid_argument, and the result is 0.
  return err == std::errc() ? value : 0;
}

// The posted quota; `empty` when it is missing or empty.
int64_t postedQuota(const FormParams& params, int64_t empty) {
  // A quota made up of spaces counts as empty too, so the caller's default is used and not the 0
  // that parseQuota gives for unreadable text.
  std::string_view text = uc::TrimSpace(PostedRef(params, "quota"));
  return text.empty() ? empty : parseQuota(text);
}

// The typed fields of the user forms.
const Bounds kUserBounds = {
    {"displayName", "Полное имя", commerr::kNameLength},
    {"email", "Адрес e-mail", commerr::kAddressLength},
    {"alternateEmails", "Список дополнительных адресов e-mail",
     commerr::kListLength},
};
// Kept apart from kUserBounds because the edit form has no password fields and the password form
// has nothing else; the form for a new user applies both tables.
const Bounds kPasswordBounds = {
    {"password", "Пароль", commerr::kNameLength},
    {"passVerify", "Повтор пароля", commerr::kNameLength},
};

// For writing: it goes through MutableDB. Callers dereference the result unchecked, so they must
// first have found the same uid with storedUser.
JsonUser* findUser(LoadedJson& db, const std::string& uid) {
  return At(db.MutableDB().Users, db.UserIdxByUid(uid));
}

// For reading and for testing that the uid exists; null means it does not. Using DB() keeps pages
// and refused forms away from the mutable database.
const JsonUser* storedUser(const LoadedJson& db, const std::string& uid) {
  return At(db.DB().Users, db.UserIdxByUid(uid));
}

// The list again, for a "uid" that names no user.
tk::Result noSuchUser(const Context& ctx, LoadedJson& db) {
  // Routing(db) replaces the posted parameters, so nothing of the failed request travels on to the
  // list.
  return pageUserList(ctx, db, Routing(db));
}

// The fields both user forms show, with the values given.
std::vector<El> userFields(const std::string& name, const std::string& email,
                           const std::string& alternates, int64_t quota) {
  // The number field starts at -1 because that is the quota a new user gets when none is posted,
  // and the form must be able to show it.
  return {
      tk::BsInput("displayName", "Полное имя", name),
      tk::BsInput("email", "Адрес e-mail", email),
      tk::BsTextarea("alternateEmails", "Список дополнительных адресов e-mail",
                     alternates, 5, 40),
      tk::BsNumberMin("quota", "Квота", quota, -1)};
}

// Both values are always blank, so a password typed into a refused form is not sent back and has
// to be entered again.
std::vector<El> passwordFields() {
  return {tk::BsPassword("password", "Пароль", ""),
          tk::BsPassword("passVerify", "Повтор пароля", "")};
}

// The refusal of a user form whose display name or address is empty,
// whose addresses are not addresses of the provider's domain, or clash with
// another record, shown on `form`; none when they pass. `edited` is the uid of
// the user being changed.
std::optional<tk::Result> refuseUser(const Context& ctx, LoadedJson& db,
                                     FormParams& params,
                                     const std::string& name,
                                     const std::string& email,
                                     const std::vector<std::string>& alternates,
                                     const std::optional<std::string>& edited,
                                     const actionFunc& form) {
  // Empty fields are caught before the address checks so that the message can name the field.
  // Every branch that moves `params` returns at once; when the result is nullopt the caller's
  // parameters are still intact, and callers rely on that.
  if (name.empty()) {
    return ErrSaveObjectEmptyField(ctx, "Полное имя", db, std::move(params),
                                   form);
  }
  if (email.empty()) {
    return ErrSaveObjectEmptyField(ctx, "Адрес e-mail", db, std::move(params),
                                   form);
  }
  // Two layers come back: an error means the check itself could not be made and gives the server
  // error page, while a value inside means the addresses were examined and refused.
  auto refusal = OwnAddressRefusal(ctx, db, email, alternates);
  if (!refusal) return TracedServerError(ctx, refusal.error());
  if (*refusal) return Refuse(ctx, db, std::move(params), **refusal, form);
  // `edited` lets the lookup tell the user's own record from the others, so saving a user with
  // unchanged addresses is no clash. It is nullopt for a new user, who has no record yet.
  if (auto clash = AddressClash(db, email, alternates, kPrimarySteps,
                                kAlternateSteps, edited)) {
    return Refuse(ctx, db, std::move(params), *clash, form);
  }
  return std::nullopt;
}

// The refusal of a posted password that its repetition does not match or
// that is empty, shown on `form`; none when it passes.
std::optional<tk::Result> refusePassword(const Context& ctx, LoadedJson& db,
                                         FormParams& params,
                                         const actionFunc& form) {
  const std::string& password = PostedRef(params, "password");
  // The comparison comes before the test for emptiness, so an empty password with "x" as its
  // repetition is reported as a mismatch. Both texts are compared as posted, without trimming.
  if (password != PostedRef(params, "passVerify")) {
    return Refuse(ctx, db, std::move(params), "Пароли не совпадают", form);
  }
  if (password.empty()) {
    return ErrSaveObjectEmptyField(ctx, "Пароль", db, std::move(params), form);
  }
  return std::nullopt;
}

}  // namespace

// Each row shows the name and primary address, and its two buttons carry the Uid that the edit and
// password pages look up. The parameters are ignored, so any handler can end here.
tk::Result pageUserList(const Context&, LoadedJson& db, FormParams) {
  std::vector<ListRow> rows;
  for (const auto& user : db.DB().Users) {
    rows.push_back(
        {.cells = {elements::Text(user.DisplayName),
                   elements::Text(user.Email)},
         .buttons = {
             MenuItem(db, "edit_user", "Редактировать", {{"uid", user.Uid}},
                      "btn btn-outline-primary"),
             MenuItem(db, "reset_user_password", "Установить пароль",
                      {{"uid", user.Uid}}, "btn btn-outline-success")}});
  }
  return ListPage(db,
                  {.title = "Список пользователей в базе JSON",
                   .headings = {"Полное имя", "Основной e-mail"},
                   .none = "Пользователи отсутствуют",
                   .add = MenuItem(db, "add_user", "Добавить пользователя", {},
                                   "btn btn-outline-primary btn-sm btn-block")},
                  std::move(rows));
}

// Serves both as the blank form and as the form handleSaveNewUser shows again after a refusal,
// which is why the fields are filled from the posted values. A missing quota appears as -1.
tk::Result pageAddUser(const Context&, LoadedJson& db, FormParams params) {
  DropLong(params, kUserBounds);
  DropLong(params, kPasswordBounds);
  std::vector<El> fields =
      userFields(Posted(params, "displayName"), Posted(params, "email"),
                 Posted(params, "alternateEmails"), postedQuota(params, -1));
  // The loop keeps the temporary vector alive until it ends, so its elements can be moved out one
  // by one.
  for (auto& field : passwordFields()) fields.push_back(std::move(field));
  return FormPage(db, params,
                  {.title = "Создание нового пользователя",
                   .fields = std::move(fields),
                   .handler = "save_new_user",
                   .submit = "Создать пользователя",
                   .list = "user_list"});
}

tk::Result handleSaveNewUser(const Context& ctx, LoadedJson& db,
                             FormParams params) {
  // Lengths are settled for both tables before any value is trimmed, split into addresses or
  // looked up.
  for (const Bounds* bounds : {&kUserBounds, &kPasswordBounds}) {
    if (auto refused = RefuseLong(ctx, db, params, *bounds, pageAddUser)) {
      return *std::move(refused);
    }
  }
  const std::string name = Trimmed(params, "displayName");
  const std::string email = Trimmed(params, "email");
  const int64_t quota = postedQuota(params, -1);
  // Taken with Posted and not Trimmed, unlike the name and address: spaces belong to the password,
  // and the digest must cover the very text that refusePassword compares.
  const std::string password = Posted(params, "password");
  std::vector<std::string> alternates =
      AddressList(Posted(params, "alternateEmails"));
  if (auto refused = refuseUser(ctx, db, params, name, email, alternates,
                                std::nullopt, pageAddUser)) {
    return *std::move(refused);
  }
  if (auto refused = refusePassword(ctx, db, params, pageAddUser)) {
    return *std::move(refused);
  }
  // The identifier is obtained before the list is touched, so a failure here leaves the database
  // without a half-made user.
  auto uid = NewID();
  if (!uid) return TracedServerError(ctx, uid.error());
  db.MutableDB().Users.push_back(
      {.Uid = *uid,
       .Email = email,
       .Password = udb::PasswordDigest(password),
       .DisplayName = name,
       .AlternateEmails = structs::NullableList<std::string>(alternates),
       .Quota = quota});
  return SaveAndShow(ctx, db, pageUserList);
}

// Opened from the list, the form has only a uid and shows the stored values; shown again by
// handleUpdateUser, it prefers the posted ones. The title uses the stored name, so it still
// identifies the user when the posted name is empty.
tk::Result pageEditUser(const Context& ctx, LoadedJson& db, FormParams params) {
  DropLong(params, kUserBounds);
  const std::string& uid = PostedRef(params, "uid");
  const JsonUser* user = storedUser(db, uid);
  if (!user) return noSuchUser(ctx, db);
  return FormPage(
      db, params,
      {.title = fmt::format("Редактирование параметров пользователя [{}]",
                            user->DisplayName),
       .fields = userFields(Shown(params, "displayName", user->DisplayName),
                            Shown(params, "email", user->Email),
                            Shown(params, "alternateEmails",
                                  AddressText(user->AlternateEmails.Items())),
                            postedQuota(params, user->Quota)),
       .id = {{"uid", uid}},
       .handler = "update_user",
       .submit = "Сохранить параметры пользователя",
       .list = "user_list",
       .side = ConfirmedMenuItem(db, "delete_user", "Удалить пользователя",
                                 {{"uid", uid}}, "Удалить пользователя?",
                                 "btn btn-outline-danger btn-sm btn-block")});
}

// A field missing from the request keeps its stored value. The password is not part of this form
// and stays as it is.
tk::Result handleUpdateUser(const Context& ctx, LoadedJson& db,
                            FormParams params) {
  const std::string& uid = PostedRef(params, "uid");
  const JsonUser* stored = storedUser(db, uid);
  if (!stored) return noSuchUser(ctx, db);
  if (auto refused = RefuseLong(ctx, db, params, kUserBounds, pageEditUser)) {
    return *std::move(refused);
  }
  // Shown falls back to the stored name only when the field is absent; a name posted as empty
  // stays empty and is refused below.
  const std::string name = std::string(
      uc::TrimSpace(Shown(params, "displayName", stored->DisplayName)));
  const std::string email =
      std::string(uc::TrimSpace(Shown(params, "email", stored->Email)));
  // Absent and empty differ here: without the field the stored list is kept, while an empty field
  // yields an empty list and so clears the alternates.
  std::vector<std::string> alternates =
      params.contains("alternateEmails")
          ? AddressList(Posted(params, "alternateEmails"))
          : stored->AlternateEmails.Items();
  // For the quota, absent and empty mean the same: with 10 stored, posting "" keeps 10, whereas
  // "abc" stores 0.
  const int64_t quota = postedQuota(params, stored->Quota);
  if (auto refused = refuseUser(ctx, db, params, name, email, alternates, uid,
                                pageEditUser)) {
    return *std::move(refused);
  }
  // `uid` refers into `params`, which refuseUser moves from only when it returns a refusal, so it
  // is still valid here. The lookup at the top proved that the user exists.
  JsonUser* user = findUser(db, uid);
  user->Email = email;
  user->DisplayName = name;
  user->AlternateEmails.MutableItems() = std::move(alternates);
  user->Quota = quota;
  return SaveAndShow(ctx, db, pageUserList);
}

// Also the form that handleSaveNewPassword shows again on a refusal; the uid travels in `.id`, so
// the second attempt reaches the same user.
tk::Result pageResetUserPassword(const Context& ctx, LoadedJson& db,
                                 FormParams params) {
  DropLong(params, kPasswordBounds);
  const std::string& uid = PostedRef(params, "uid");
  const JsonUser* user = storedUser(db, uid);
  if (!user) return noSuchUser(ctx, db);
  return FormPage(db, params,
                  {.title = fmt::format("Новый пароль пользователя [{}]",
                                        user->DisplayName),
                   .fields = passwordFields(),
                   .id = {{"uid", uid}},
                   .handler = "save_new_password",
                   .submit = "Сохранить пароль",
                   .list = "user_list"});
}

tk::Result handleSaveNewPassword(const Context& ctx, LoadedJson& db,
                                 FormParams params) {
  const std::string& uid = PostedRef(params, "uid");
  // The user is looked up before the passwords are judged, so a uid that is gone leads to the list
  // and not to a form that has no user to name.
  if (!storedUser(db, uid)) return noSuchUser(ctx, db);
  if (auto refused =
          RefuseLong(ctx, db, params, kPasswordBounds, pageResetUserPassword)) {
    return *std::move(refused);
  }
  const std::string password = Posted(params, "password");
  if (auto refused = refusePassword(ctx, db, params, pageResetUserPassword)) {
    return *std::move(refused);
  }
  findUser(db, uid)->Password = udb::PasswordDigest(password);
  return SaveAndShow(ctx, db, pageUserList);
}

tk::Result handleDeleteUser(const Context& ctx, LoadedJson& db,
                            FormParams params) {
  // A negative index stands for a uid that was not found. It must be tested before the cast to
  // size_t, which would turn -1 into a huge position.
  const int64_t idx = db.UserIdxByUid(PostedRef(params, "uid"));
  if (idx < 0) return noSuchUser(ctx, db);
  auto& data = db.MutableDB();
  const std::string uid = data.Users[static_cast<size_t>(idx)].Uid;
  // Groups refer to members by uid, so the uid is taken out of every group as well; otherwise they
  // would keep naming a user who no longer exists. The order of the remaining members is kept.
  for (auto& group : data.Groups) RemoveID(group.MemberUsers, uid);
  auto& users = data.Users.MutableItems();
  // `idx` still points at the right record because only groups have changed since the lookup.
  users.erase(users.begin() + idx);
  return SaveAndShow(ctx, db, pageUserList);
}

}  // namespace vorn::plugin_userdb_jsonfile::web
