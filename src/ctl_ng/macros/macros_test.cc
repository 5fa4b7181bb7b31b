// The page skeleton and the menus.
#include "ctl_ng/macros/macros.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace vorn::ctl_ng::macros {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The left column read as a browser sees it: "-" for a separator, the label
// of each submit button, "logo" for the logo.
std::vector<std::string> Column(const std::string& html) {
  // Only the second alternative has a capture group, so a submit button alone yields a label. The
  // pattern wants type directly followed by value, which holds because the attributes come out in
  // alphabetical order. A plain <button> such as the drop-down's toggle is not matched and leaves
  // no token.
  static const std::regex kToken(
      R"re(class="border-top my-3"|type="submit" value="([^"]*)"|<img )re");
  std::vector<std::string> out;
  for (std::sregex_iterator it(html.begin(), html.end(), kToken), end;
       it != end; ++it) {
    const std::string& m = (*it)[0];
    // The first letters of the match tell which alternative hit: "class" for a separator, "<img"
    // for the logo, and a match starting with "type" falls through to the last branch.
    if (m.starts_with("class")) {
      out.push_back("-");
    } else if (m.starts_with("<img")) {
      out.push_back("logo");
    } else {
      // Group 1 is the text between the quotes of value, so type="submit" value="DKIM" gives DKIM.
      // It is taken as written in the page, with any HTML escapes still in it.
      out.push_back((*it)[1]);
    }
  }
  return out;
}

// A stand-alone button built the way the menus build theirs: a form in a list line. The action "a"
// is the same for every button because Column reads labels only.
El Button(const std::string& label) {
  return MenuLine(tk::NewMenu("/ctl").Item("a", label, "btn", {}));
}

// Who adds which separator: Sidebar puts one before "Выход" and none before the buttons, so the
// others come with the controls that Block returns. With two buttons and a back action the column
// reads "-", B1, B2, "-", "Назад", "-", "Выход".
TEST(BlockTest, LeftColumnUnderTheMenu) {
  struct {
    const char* name;
    std::vector<El> controls;
    std::optional<tk::BackAction> back;
    std::vector<std::string> want;
  } cases[] = {
      {"nothing", {}, std::nullopt, {"-", "Выход"}},
      {"back only",
       {},
       tk::BackAction{"main", {}},
       {"-", "Назад", "-", "Выход"}},
      {"buttons and back",
       {Button("B1"), Button("B2")},
       tk::BackAction{"main", {{"idx", "3"}}},
       {"-", "B1", "B2", "-", "Назад", "-", "Выход"}},
      {"buttons only", {Button("B1")}, std::nullopt, {"-", "B1", "-", "Выход"}},
  };
  // The reference is not const because the controls and the back action are moved out of the case.
  // Each case can therefore feed Block once; its name and expected column stay intact for the
  // check.
  for (auto& c : cases) {
    tk::Result result = Block(
        "/ctl",
        {.Controls = std::move(c.controls), .BackAction = std::move(c.back)},
        elements::Text("x"));
    // Menu and sub menu are passed empty, so every token in the column stems from Block's controls
    // or from Sidebar's own ending.
    EXPECT_THAT(Column(Sidebar({}, {}, result.Controls).Html(0)),
                ::testing::ElementsAreArray(c.want))
        << c.name;
  }
}

// Covers what Block makes of the title and the back action, and that both are left out when not
// given.
TEST(BlockTest, BackButtonAndBody) {
  tk::Result result = Block(
      "/user_ctl",
      {.Title = "T <1>", .BackAction = tk::BackAction{"rules", {{"n", "2"}}}},
      elements::Text("content"));
  // The title is escaped, "T <1>" turning into "T &lt;1&gt;", and the content follows the closing
  // tag with no line break between them.
  EXPECT_EQ(result.Block.Html(0),
            "    <p class=\"text-center font-weight-bold\">\n"
            "T &lt;1&gt;\n"
            "    </p>content");
  // Taking the last control relies on the back button standing after all others. Its action and
  // each of its parameters travel as hidden fields, here action = rules and n = 2.
  std::string back = result.Controls.back().Html(0);
  EXPECT_THAT(back, HasSubstr("action=\"/user_ctl\""));
  EXPECT_THAT(back,
              HasSubstr("name=\"action\" type=\"hidden\" value=\"rules\""));
  EXPECT_THAT(back, HasSubstr("name=\"n\" type=\"hidden\" value=\"2\""));
  EXPECT_THAT(back, HasSubstr("class=\"btn btn-outline-secondary btn-sm "
                              "btn-block\" type=\"submit\" value=\"Назад\""));

  // Without a title the content comes back bare, and without a back action or buttons not even a
  // separator is added to the controls.
  tk::Result untitled = Block("/ctl", {}, elements::Text("content"));
  EXPECT_EQ(untitled.Block.Html(0), "content");
  EXPECT_TRUE(untitled.Controls.empty());
}

TEST(SkeletonTest, Head) {
  // The whole text is compared, so this pins the order of the children too: the given script, the
  // given style, then the column style. Attributes are expected sorted by name, href before rel,
  // although Head lists rel first.
  EXPECT_EQ(
      Head("Информационная панель",
           elements::Tag("script", {}, {elements::Text("s")}),
           elements::Tag("style", {}, {elements::Text("c")}))
          .Html(0),
      "<head>\n"
      "    <meta charset=\"utf-8\" />\n"
      "    <meta content=\"text/html; charset=utf-8\" "
      "http-equiv=\"content-type\" />\n"
      "    <title>Панель управления Vorn | Информационная панель</title>\n"
      "    <link href=\"/static/css/bootstrap.min.css\" rel=\"stylesheet\" />\n"
      "    <link href=\"/static/icons/favicon-32x32.png\" rel=\"icon\" "
      "sizes=\"32x32\" />\n"
      "    <link href=\"/static/icons/favicon-192x192.png\" rel=\"icon\" "
      "sizes=\"192x192\" />\n"
      "    <link href=\"/static/icons/favicon-180x180.png\" "
      "rel=\"apple-touch-icon\" sizes=\"180x180\" />\n"
      "    <meta content=\"/static/icons/favicon-270x270.png\" "
      "name=\"msapplication-TileImage\" />\n"
      "    <script src=\"/static/js/jquery-3.6.1.min.js\"></script>\n"
      "    <script src=\"/static/js/bootstrap.bundle.min.js\"></script>\n"
      "    <script>\ns\n    </script>\n"
      "    <style>\nc\n    </style>\n"
      "    <style>\nbody > .row > .col td {\n\tmin-width: 0 !important;\n}\n"
      "body > .row > .col td, body > .row > .col th {\n"
      "\toverflow-wrap: break-word;\n}\n"
      "body > .row > .col textarea {\n\twidth: 100%;\n\tmin-width: 18em;\n"
      "\twhite-space: pre-wrap;\n\toverflow-wrap: anywhere;\n}\n    </style>\n"
      "</head>");
}

TEST(SkeletonTest, PageDocument) {
  // Only landmarks of the document are checked here; the exact text of its pieces is left to the
  // other tests.
  std::string page = Page({}, Block("/ctl", {.Title = "Информационная панель"},
                                    elements::Text("x")));
  EXPECT_THAT(page, StartsWith("<!DOCTYPE html>\n<html lang=\"ru\">\n"));
  EXPECT_THAT(page, HasSubstr("<title>Панель управления Vorn | "
                              "Информационная панель</title>"));
  EXPECT_THAT(page, HasSubstr("<body style=\"padding-bottom: 70px; "
                              "overflow-x: hidden;\">"));
  // The number in the footer comes from cfg::kVersion, so this literal has to change together with
  // it.
  EXPECT_THAT(
      page, HasSubstr("rgba(0, 0, 0, 1);\">\nПочтовый сервер Vorn v1.36.7\n"));
  EXPECT_THAT(page, HasSubstr("<ul class=\"list-unstyled ps-0\" id=\"menu\">"));
  EXPECT_THAT(page, HasSubstr("action=\"/logout\""));
  EXPECT_THAT(page, HasSubstr("value=\"logout\""));
  // An empty result still gives the full menu, since the entries depend on the session and the
  // target and not on what the page function returned.
  EXPECT_THAT(UserPage({.User = "u@b.ru"}, tk::Result{}),
              HasSubstr("value=\"Профиль пользователя\""));
}

TEST(SkeletonTest, SubMenuEntry) {
  tk::Menu target = tk::NewMenu("/ctl");
  // SubAction ends up as the hidden field "sub_action" beside "action"; together they tell the
  // receiving console which page to show.
  EXPECT_EQ(SubMenu(target, {.Title = "Очередь",
                             .Action = "smtp_queue_ctl",
                             .SubAction = "list"})
                .Html(0),
            "<form accept-charset=\"utf-8\" action=\"/ctl\" method=\"post\">\n"
            "    <input name=\"action\" type=\"hidden\" "
            "value=\"smtp_queue_ctl\" />\n"
            "    <input name=\"sub_action\" type=\"hidden\" value=\"list\" />\n"
            "    <input class=\"btn btn-link btn-sm btn-block\" "
            "type=\"submit\" value=\"Очередь\" />\n"
            "</form>");
  // SubParams add their own hidden fields to the form, one for each key, next to the two that
  // every entry has.
  std::string with_params =
      SubMenu(target, {.Title = "t",
                       .Action = "a",
                       .SubAction = "s",
                       .SubParams = {{"PluginName", "q"}}})
          .Html(0);
  EXPECT_THAT(with_params,
              HasSubstr("name=\"PluginName\" type=\"hidden\" value=\"q\""));
}

// Joins the lines of a menu for Column and checks on the way that each one is a list item. The
// check is an EXPECT because gtest's ASSERT macros need a function returning void.
std::string Lines(const std::vector<El>& lines) {
  std::string out;
  for (const El& line : lines) {
    EXPECT_THAT(line.Html(0), StartsWith("<li class=\"mb-1\">"));
    out += line.Html(0);
  }
  return out;
}

TEST(MenuTest, AdministratorMenu) {
  // A default session has none of the optional entries, which leaves the logo and the ten fixed
  // ones.
  std::string none = Lines(Menu("/ctl", {}));
  EXPECT_THAT(
      Column(none),
      ElementsAre("logo", "Информационная панель", "Основные настройки", "DKIM",
                  "Заблокированные IP", "Провайдеры БД пользователей",
                  "Хранилища почты", "Глобальные правила", "Очередь SMTP",
                  "БД параметров", "Инструменты"));
  EXPECT_THAT(none, HasSubstr("margin-top: 5%;  margin-bottom: 10%\""));
  EXPECT_THAT(none, Not(HasSubstr("dropdown")));

  std::vector<El> all = Menu("/ctl", {.SmtpACL = true,
                                      .MigrationMode = true,
                                      .HaveSharedFolders = true,
                                      .HaveCalendars = true});
  // Fifteen lines but eighteen tokens below: the drop-down is one line that holds four submit
  // buttons. The ASSERT also guards the index used further down, as a shorter list would be read
  // past its end.
  ASSERT_EQ(all.size(), 15u);
  EXPECT_THAT(
      Column(Lines(all)),
      ElementsAre("logo", "Информационная панель", "Основные настройки", "DKIM",
                  "Мигрируемые домены", "Белый. IP серверов отправителей",
                  "Белый. email отправителей",
                  "Чёрный. IP серверов отправителей",
                  "Чёрный. email отправителей", "Заблокированные IP",
                  "Провайдеры БД пользователей", "Хранилища почты",
                  "Глобальные правила", "Общие папки", "Календари",
                  "Очередь SMTP", "БД параметров", "Инструменты"));
  // Index 5 is the drop-down only with MigrationMode on: logo 0, then main, settings, dkim and
  // migration at 1 to 4.
  std::string drop = all[5].Html(0);
  EXPECT_THAT(drop, HasSubstr("<button aria-expanded=\"false\" class=\"btn "
                              "btn-link btn-sm btn-block dropdown-toggle\" "
                              "data-toggle=\"dropdown\">Белый и чёрный списки "
                              "SMTP</button>"));
  EXPECT_THAT(drop, HasSubstr("<div class=\"dropdown-menu border "
                              "border-danger\">"));
  std::string text = Lines(all);
  EXPECT_THAT(text, Not(HasSubstr("mail_domain")));
  EXPECT_THAT(text, Not(HasSubstr("/user_ctl")));
}

TEST(MenuTest, UserMenu) {
  std::vector<El> lines = UserMenu(
      "/user_ctl",
      {.User = "a&b@c.ru", .HaveSharedFolders = true, .HaveCalendars = true});
  std::string text = Lines(lines);
  EXPECT_THAT(Column(text), ElementsAre("logo", "Профиль пользователя",
                                        "Правила обработки входящих писем",
                                        "Общие папки", "Календари"));
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string line = lines[i].Html(0);
    EXPECT_THAT(line, HasSubstr("action=\"/user_ctl\""));
    EXPECT_THAT(line, HasSubstr("<input name=\"user_email\" type=\"hidden\" "
                                "value=\"a&amp;b@c.ru\" />"));
  }
  EXPECT_THAT(text, Not(HasSubstr("mail_domain")));
  // The three lines left without shared folders and calendars are the logo, the profile and the
  // rules.
  EXPECT_EQ(UserMenu("/user_ctl", {}).size(), 3u);
}

}  // namespace
}  // namespace vorn::ctl_ng::macros
