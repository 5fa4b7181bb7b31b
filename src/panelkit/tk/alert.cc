/*
 * Builds alert boxes and the Result pages that show them. The specific pages rest on the general
 * ones: MailStorageNotWorking only words the texts for NotWorking, and TracedServerError writes to
 * the journal before returning the page of ServerError.
 */
#include "panelkit/tk/alert.h"

#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"

namespace vorn::tk {

// The text goes through elements::Text, so markup characters in a cause appear as plain
// characters. `kind` becomes part of a class name: "danger" gives "alert alert-danger".
El Alert(const std::string& kind, const std::string& text) {
  return elements::DivLine(
      {{"class", "alert alert-" + kind}, {"role", "alert"}},
      {elements::Text(text)});
}

Result ServerError() {
  return {.Title = "Ошибка", .Block = Alert("danger", "ошибка сервера")};
}

Result NotWorking(const std::string& title, const std::string& cause,
                  const std::string& mend) {
  return {.Title = title,
          .Block = elements::Group(
              {Alert("danger", cause), Alert("secondary", mend)})};
}

Result MailStorageNotWorking(const std::string& domain,
                             const std::string& cause, bool admin) {
  return NotWorking(
      fmt::format("Хранилище почты домена {} не работает", domain), cause,
      admin ? fmt::format("Исправьте параметры хранилища: «Хранилища почты» "
                          "→ кнопка домена {}.",
                          domain)
            : "Сообщите об этом администратору сервера.");
}

Result TracedServerError(const context::Context& ctx,
                         const commerr::Error& err) {
  journal::Debug(ctx, commerr::Trace(err));
  return ServerError();
}

}  // namespace vorn::tk
