// Helpers that every console page uses: the error page, the form map, the
// administrator console's flags.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ctl_ng/structs/session.h"
#include "lib/commerr/commerr.h"
#include "lib/context/context.h"
#include "lib/vorntypes/plugin.h"
#include "panelkit/elements/elements.h"
#include "panelkit/tk/alert.h"
#include "panelkit/tk/result.h"

namespace vorn::ctl_ng::tools {

using commerr::Result;
using context::Context;
using elements::El;
using elements::Params;

// Form values as the request carries them: every value of every field.
using FormValues = std::map<std::string, std::vector<std::string>>;

// Fills the administrator console's flags. Only a failure to read
// "SmtpAcl" is returned; the other flags fall back to false with a debug
// line. Without a settings database nothing is read.
commerr::Error SetCtlSession(const Context& ctx, structs::Session* session);

// Where the forms of a page that serves both consoles post: "/ctl" when the
// session acts as the administrator himself, "/user_ctl" for a mailbox user,
// also when the administrator acts for one through "user_email".
std::string ConsolePath(const structs::Session& session);

// The red alert holding `message`.
El Error(const std::string& message);
// The grey notice holding `message`, for a list without entries.
El Notice(const std::string& message);

// A list of values, each with one button that posts `Action` with the
// value in the hidden field `Field`.
struct ValueTable {
  std::string Heading;  // of the values' column
  std::string Class;    // of the table
  std::string Button;   // label of every row's button
  std::string Action;
  std::string Field;
  std::string Empty;  // the notice shown instead of an empty table
};
// The table of `values` in their order under the headings Heading and
// "Действие", or the notice Empty when there are none.
El ValueRows(const ValueTable& table, const std::vector<std::string>& values);

// The error page for `err`, whose text goes only to the debug journal.
using tk::TracedServerError;

// The first value of every field that has one, trimmed.
Params Form2map(FormValues form);
// The value of `key`; a field that was not posted reads as empty.
std::string Posted(const Params& params, const std::string& key);
// The same in place, for a value that may be as long as the whole post.
using vorntypes::PostedRef;
// The value of `key` and the map without it; a missing key fails with
// "no such key: <key>".
Result<std::pair<std::string, Params>> PopFromMap(const std::string& key,
                                                  Params params);
// The field `key` taken out of `params`, its value not copied, to be put
// back with params.insert; a missing key fails as with PopFromMap.
Result<Params::node_type> TakeFromMap(const std::string& key, Params& params);

}  // namespace vorn::ctl_ng::tools
