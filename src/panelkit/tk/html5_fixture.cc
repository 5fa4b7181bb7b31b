// Writes one console document that holds every control of both element
// families, for a strict HTML parser to read (html5_check.py).
#include <iostream>

#include "lib/htmlbuilder/htmlbuilder.h"
#include "lib/htmlbuilder/inputs.h"
#include "panelkit/elements/elements.h"
#include "panelkit/tk/inputs.h"
#include "panelkit/tk/menu.h"
#include "panelkit/tk/paginator.h"

namespace {

namespace elements = vorn::elements;
namespace htmlbuilder = vorn::htmlbuilder;
namespace tk = vorn::tk;
using elements::El;

// Texts that must come back from the parser exactly as written here.
constexpr char kTricky[] = "A & B <c> \"d\" 'e' &amp; &#9650; \\ ▲";
// Holds what would end or break a JavaScript string if left as it is: both kinds of quote, a
// backslash and a line break.
constexpr char kWarn[] = "Удалить 'a' \"b\" c\\d\nx?";

// Returns the whole body as one group. Besides ordinary controls it includes the empty forms that
// are easy to render wrongly: selects without rows, an empty textarea, a list item without
// children, an empty table body and an empty div.
El Controls() {
  tk::Menu menu = tk::NewMenu("/ctl");
  // Makes the item for one page, with the number serving both as the visible text and as the
  // "page" parameter. It refers to the local menu, so it must not be used after this function
  // returns.
  auto page_item = [&menu](int64_t page, const std::string& cls) {
    return menu.Item("list", std::to_string(page), cls,
                     {{"page", std::to_string(page)}});
  };
  // The cells are label, value and state. BsSelect compares the state with the exact word
  // "selected", so B is chosen while the empty state of A and the "x" of C leave them unselected.
  tk::Rows rows = {{"A & B", "a", ""}, {"B", "b", "selected"}, {"C", "c", "x"}};
  // kTricky is placed in a hidden field, labelled inputs of both families and a textarea, because
  // attribute values and element text are read by different parser rules and each must give back
  // the same characters. The form has the id "form", and the controls with ids carry different
  // names, since a strict parse also depends on sound attributes and nesting.
  return elements::Group({
      elements::Form(
          {{"id", "form"}, {"method", "post"}, {"action", "/ctl"}},
          {tk::Hidden("tricky", kTricky), tk::Submit("Сохранить", "btn"),
           tk::NamedSubmit("save", "Save", "btn"),
           tk::ConfirmedSubmit("Перезапуск", "btn", "it's \"x\""),
           tk::Checkbox("Debug", "form-control", false),
           tk::Checkbox("Trace", "form-control", true),
           tk::BsInput("login", "Логин", kTricky),
           tk::BsPassword("password", "Пароль", ""),
           tk::BsBaseInput("mail", "Почта", "a@b", "email", {{"class", "c"}}),
           tk::BsNumberMin("port", "Порт", 25, 1),
           tk::BsFile("attachment-Key", "Ключ"),
           tk::BsTextarea("list", "Список", "a\nb <c>\n", 0, 0),
           tk::BsTextarea("empty", "Пусто", "", 3, 0),
           tk::BsSelect("choice", rows), tk::BsSelect("none", {}),
           tk::BsSelectOnChange("onchange", rows, "this.form.submit();"),
           elements::Select({{"name", "raw"}},
                            {elements::Option("A & B", "1", true)}),
           elements::TextArea({{"name", "area"}}, kTricky),
           elements::TextButton({{"type", "button"}}, "Кнопка")}),
      menu.Item("dkim", "DKIM", "btn btn-link btn-sm btn-block", {}),
      menu.Item("main", "M", "c", {{"action", "other"}}),
      menu.Button(
          "edit",
          elements::Markupf("<b>{}</b> <sub>({})</sub>", "a&b.ru", "<Maildir>"),
          "btn", {{"idx", "0"}}),
      menu.ConfirmedMenuItem("delete", "Удалить", "btn", kWarn, {}),
      menu.SmallInputItem("add_ip", "IP", "ip", "Добавить", "btn", {}),
      menu.SmallInputValueItem("quota", "Квота", "q", "OK", "5", "btn", {}),
      menu.DropListItem("pick", "Папка", "folder", "OK", "btn", {}, rows),
      menu.DropListItem("pick", "", "folder2", "OK", "btn", {}, {}),
      menu.SmallDropListItem("pick", "Папка", "folder3", "OK", "btn", {}, rows),
      tk::Paginator(10, 5, page_item),
      tk::Paginator(0, 1, page_item),
      elements::Table(
          {{"class", "table w-auto"}},
          {elements::Thead({elements::Tr(
               {elements::Th({{"scope", "col"}}, {elements::Text("#")})})}),
           elements::Tbody({elements::Tr({elements::Td(
               {menu.Item("x", "X", "btn", {}), elements::Text("")})})}),
           elements::Tbody({})}),
      elements::Ul({}, {elements::Li({}, {elements::Text("a < b")}),
                        elements::Li({}, {})}),
      elements::P({},
                  {elements::SpanLine({}, {elements::Text("x")}),
                   elements::Span({}, {elements::Img({{"src", "a.png"}})})}),
      elements::DivLine({{"class", "alert alert-danger"}, {"role", "alert"}},
                        {htmlbuilder::Text("ошибка сервера")}),
      elements::Div({}, {}),
      htmlbuilder::Div(
          {}, {htmlbuilder::BsInput("old", "Старый", kTricky),
               htmlbuilder::Hidden("action", "login"),
               htmlbuilder::Submit("Войти", "btn"),
               htmlbuilder::SpanLine({}, {htmlbuilder::Children{42}})}),
  });
}

}  // namespace

// Builds the whole tree first, then prints it once to standard output, so the checker can read the
// page from there.
int main() {
  // The style and script texts hold "<", ">" and "&", which must come out raw, whereas the "&" in
  // the title must become "&amp;". One head thus exercises both rules, in the compact and in the
  // open layout.
  El head = elements::Head(
      {elements::Meta({{"charset", "utf-8"}}), elements::Title("Все & всё"),
       elements::Link({{"rel", "stylesheet"}, {"href", "/static/css/b.css"}}),
       elements::ScriptRemote({{"src", "/static/js/j.js"}}),
       elements::CompactTag("style", {}, {elements::Text("a > b { x: 1 }")}),
       elements::Tag("script", {}, {elements::Text("if (1 < 2 && 3) {}")})});
  El doc =
      elements::Html({{"lang", "ru"}}, {head, elements::Body({Controls()})});
  // The doctype is not part of the tree and has to come before it: without one, an HTML5 parser
  // reports an error at the first tag and falls back to quirks mode.
  std::cout << "<!DOCTYPE html>\n" << doc.Html(0);
  return 0;
}
