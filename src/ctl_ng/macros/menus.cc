/*
 * Builds the left-hand menus of the two consoles as lists of ready list items. Each list starts
 * with the logo and goes on with one posting form per entry, made by a tk::Menu bound to the
 * target path. The order of the calls is the order on the screen, and flags of the session decide
 * on the optional entries. No state is kept between pages: a menu is built anew from the session
 * it is given.
 */
#include "ctl_ng/macros/macros.h"

namespace vorn::ctl_ng::macros {

namespace {

constexpr char kEntryClass[] = "btn btn-link btn-sm btn-block";
constexpr char kAclLabel[] = "Белый и чёрный списки SMTP";

El Logo() {
  return MenuLine(elements::Img(
      {{"src", "/static/icons/logo-200x200.png"},
       {"alt", "Vorn logo"},
       {"width", "150"},
       {"height", "150"},
       {"style",
        "margin-left: auto; margin-right: auto; display: flex; "
        "justify-content: center; margin-top: 5%;  margin-bottom: 10%"}}));
}

// Returns a bare div, so the caller has to wrap it with MenuLine. Bootstrap's script opens the
// list through data-toggle; each item inside is a form of its own that posts one of the four
// actions.
El AclDropDown(const tk::Menu& menu) {
  static constexpr const char* kItems[][2] = {
      {"ips_whitelist", "Белый. IP серверов отправителей"},
      {"senders_whitelist", "Белый. email отправителей"},
      {"ips_blacklist", "Чёрный. IP серверов отправителей"},
      {"senders_blacklist", "Чёрный. email отправителей"},
  };
  std::vector<El> items;
  for (const auto& [action, label] : kItems) {
    items.push_back(elements::Span(
        {{"class", "dropdown-item"}},
        {menu.Item(action, label, "text-left btn btn-link btn-sm btn-block",
                   {})}));
  }
  return elements::Div(
      {{"class", "dropdown"}},
      {elements::TextButton(
           {{"class", "btn btn-link btn-sm btn-block dropdown-toggle"},
            {"data-toggle", "dropdown"},
            {"aria-expanded", "false"}},
           kAclLabel),
       elements::Div({{"class", "dropdown-menu border border-danger"}},
                     std::move(items))});
}

}  // namespace

std::vector<El> Menu(const std::string& target,
                     const structs::Session& session) {
  tk::Menu menu = tk::NewMenu(target);
  std::vector<El> lines = {Logo()};
  // Captures lines and menu by reference, so a call appends straight to the list being returned.
  auto entry = [&](const char* action, const char* label) {
    lines.push_back(MenuLine(menu.Item(action, label, kEntryClass, {})));
  };
  entry("main", "Информационная панель");
  entry("settings", "Основные настройки");
  entry("dkim", "DKIM");
  if (session.MigrationMode) entry("migration", "Мигрируемые домены");
  // The four list pages take up a single line of the menu, whose place MenuTest checks by index.
  if (session.SmtpACL) lines.push_back(MenuLine(AclDropDown(menu)));
  entry("banned_ips", "Заблокированные IP");
  entry("userdb_providers", "Провайдеры БД пользователей");
  entry("mail_storages", "Хранилища почты");
  entry("global_rules_domains", "Глобальные правила");
  if (session.HaveSharedFolders) entry("shared_folder_domains", "Общие папки");
  if (session.HaveCalendars) entry("calendars", "Календари");
  entry("smtp_queue", "Очередь SMTP");
  entry("settingsdb", "БД параметров");
  entry("misc", "Инструменты");
  return lines;
}

std::vector<El> UserMenu(const std::string& target,
                         const structs::Session& session) {
  tk::Menu menu = tk::NewMenu(target);
  // Sent as a hidden field with each entry, so the mailbox stays the same from page to page.
  const elements::Params user = {{"user_email", session.User}};
  std::vector<El> lines = {Logo()};
  auto entry = [&](const char* action, const char* label) {
    lines.push_back(MenuLine(menu.Item(action, label, kEntryClass, user)));
  };
  entry("main", "Профиль пользователя");
  entry("rules", "Правила обработки входящих писем");
  if (session.HaveSharedFolders) entry("sf_folder_list", "Общие папки");
  if (session.HaveCalendars) entry("calendars", "Календари");
  return lines;
}

}  // namespace vorn::ctl_ng::macros
