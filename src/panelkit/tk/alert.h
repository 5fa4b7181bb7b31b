// Alert boxes, the error page that the console and the plugins' own pages
// show for a failure, and the page of a service that does not work.
#pragma once

#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "panelkit/elements/elements.h"
#include "panelkit/tk/result.h"

namespace vorn::tk {

// A Bootstrap alert box of `kind` ("danger", "secondary", "success")
// holding `text`.
El Alert(const std::string& kind, const std::string& text);

// The error page: "Ошибка" over a red "ошибка сервера". What failed goes to
// the debug journal only, never to the browser.
Result ServerError();

// The error page for `err`, traced and written to the debug journal.
Result TracedServerError(const context::Context& ctx,
                         const commerr::Error& err);

// The page of a service that does not work for a cause the administrator
// can mend: `title` over a red `cause` and a grey `mend` saying where.
Result NotWorking(const std::string& title, const std::string& cause,
                  const std::string& mend);

// The page of a domain's mail storage whose stored root the server cannot
// use: the administrator is told where to mend it, anybody else whom to
// tell.
Result MailStorageNotWorking(const std::string& domain,
                             const std::string& cause, bool admin);

}  // namespace vorn::tk
