// Writes whole console documents for a strict HTML parser to read
// (html5_check.py): with no argument their number, with an index that one.
#include <any>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/params_constructor.h"
#include "ctl_ng/tools/tools.h"
#include "lib/commerr/error.h"
#include "panelkit/tk/alert.h"
#include "testing/ctx.h"

namespace {

namespace elements = vorn::elements;
namespace macros = vorn::ctl_ng::macros;
namespace tools = vorn::ctl_ng::tools;
namespace tk = vorn::tk;
using elements::El;
using Item = std::vector<std::any>;

// An item or a description, built value by value: braces would copy a
// single nested list instead of wrapping it.
template <class... Values>
std::vector<std::any> L(Values... values) {
  // Each argument becomes exactly one element, in the order given: L() is empty, while L(L())
  // holds one element, an empty list.
  std::vector<std::any> list;
  (list.push_back(std::any(std::move(values))), ...);
  return list;
}

// Holds the characters that HTML must escape in text and in quoted attributes, along with one
// outside ASCII. It is used as a label, a field value, an error text and a paragraph.
constexpr char kTricky[] = "A & B <c> \"d\" 'e' ▲";

// Turns on every flag set here; Documents also renders a page with an empty session, so both
// extremes are covered.
vorn::ctl_ng::structs::Session AllFlags() {
  return {.User = "u@b.ru",
          .IsAdmin = true,
          .SmtpACL = true,
          .MigrationMode = true,
          .HaveSharedFolders = true,
          .HaveCalendars = true};
}

// Values are spelled as int64_t and std::string because std::any keeps the exact type: a bare 5
// would be stored as int and a literal as const char*, and a cast to the intended type would fail.
El SettingsForm() {
  vorn::vorntypes::SettingsDesc desc = {
      L(int64_t{98}, std::string("IMAP")),
      L(int64_t{1}, std::string("ServerName"), std::string(kTricky),
        std::string(kTricky)),
      L(int64_t{2}, std::string("Password"), std::string("Пароль"),
        std::string("secret")),
      L(int64_t{3}, std::string("Port"), std::string("Порт"), int64_t{-5}),
      L(int64_t{4}, std::string("Debug"), std::string("Отладка"), false),
      L(int64_t{5}, std::string("Hosts"), std::string("Узлы"),
        std::vector<std::string>{"a", "b <c>"}),
      L(int64_t{6}, std::string("Workers"), std::string("Потоки"), int64_t{4},
        int64_t{1}),
      L(int64_t{7}, std::string("Key"), std::string("Ключ")),
      L(int64_t{97}, std::string("Tls"), std::string("TLS"),
        tk::Rows{{"1.3", "1.3", ""}, {"1.2", "1.2", "selected"}}),
      L(int64_t{99}, L(L(int64_t{99}, L(L(int64_t{1}, std::string("Inner"),
                                          std::string("В"), std::string()))),
                       L(int64_t{99}, L()))),
  };
  // On failure the text goes to the error stream and the program exits with 1, so the standard
  // output never carries a partial document.
  auto rows = tools::ConstructParams(desc);
  if (!rows) {
    std::cerr << rows.error().Text() << "\n";
    std::exit(1);
  }
  return elements::Form({{"method", "post"}, {"action", "/ctl"}},
                        {tk::Hidden("action", "settings_save"),
                         elements::Table({{"class", "table w-auto"}},
                                         {elements::Tbody(std::move(*rows))}),
                         tk::Submit("Сохранить", "btn btn-primary")});
}

// The order of the returned list is the index that main accepts: 0 is the dashboard, 1 the user's
// error page, 2 the server error with an empty session, 3 the sign-in page.
std::vector<std::string> Documents() {
  tk::Result dashboard = {
      .Title = "Информационная панель",
      .Script = elements::Tag("script", {}, {elements::Text("if (1 < 2) {}")}),
      .CSS = elements::Tag("style", {}, {elements::Text("a > b { x: 1 }")}),
      .SubMenu = {{.Title = "Очередь",
                   .Action = "smtp_queue_ctl",
                   .SubAction = "list",
                   .SubParams = {{"PluginName", "q"}}}},
      .Controls = {macros::MenuLine(
          tk::NewMenu("/ctl").Item("dkim_genkey", "Создать", "btn", {}))},
      .BackAction = tk::BackAction{.Action = "main"}};
  // The dashboard has one control and a back action, so Block leaves four: separator, menu line,
  // separator, back button.
  dashboard = macros::Block("/ctl", dashboard, SettingsForm());
  tk::Result error = macros::Block(
      "/user_ctl",
      tools::TracedServerError(
          vorn::testing::CtxWith(vorn::testing::DebugValues(false)),
          vorn::commerr::New(kTricky)),
      El());
  // Replaces only the body that Block has just built; the title and the other fields of the result
  // stay.
  error.Block = tk::ServerError().Block;
  // AppendHtml adds to the string it is given, so the doctype has to be there first.
  std::string sign_in = "<!DOCTYPE html>\n";
  elements::Html(
      {{"lang", "ru"}},
      {macros::Head("Вход", El(), El()),
       macros::BodyWithoutFooter({elements::P({}, {elements::Text(kTricky)})})})
      .AppendHtml(sign_in, 0);
  return {macros::Page(AllFlags(), dashboard),
          macros::UserPage(AllFlags(), error),
          macros::Page({}, tk::ServerError()), sign_in};
}

}  // namespace

// All documents are built even when only their number is asked for, so a settings form that cannot
// be built already fails that first call.
int main(int argc, char** argv) {
  std::vector<std::string> docs = Documents();
  if (argc < 2) {
    std::cout << docs.size() << "\n";
    return 0;
  }
  // The index must be a number from 0 to one less than the printed count; stoul throws on other
  // text and at() on a larger index, before anything is written.
  std::cout << docs.at(std::stoul(argv[1]));
  return 0;
}
