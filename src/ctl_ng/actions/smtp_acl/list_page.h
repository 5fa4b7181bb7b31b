// One page, one add and one remove for every access list, driven by the
// list's row of kLists.
#pragma once

#include <string>
#include <vector>

#include "ctl_ng/actions/smtp_acl/smtp_acl.h"
#include "lib/commerr/commerr.h"

namespace vorn::ctl_ng::actions::smtp_acl {

// What tells one list's page and store operations from another's.
struct AclList {
  const char* title;
  const char* heading;  // of the entries' column
  const char* placeholder;
  const char* empty;  // the notice of an empty list
  const char* table_class;
  const char* add_action;
  const char* remove_action;
  const char* field;  // the posted parameter holding the value
  commerr::Result<std::vector<std::string>> (*listed)(const Context&);
  commerr::Error (*add)(const Context&, const std::string&);
  commerr::Error (*remove)(const Context&, const std::string&);
};

extern const AclList kIPWhite;
extern const AclList kIPBlack;
extern const AclList kSenderWhite;
extern const AclList kSenderBlack;

// The list's page: its entries in byte order, and the add form; led by
// the red alert of `refusal` when it is not empty.
tk::Result ListPage(const Context& ctx, const AclList& list,
                    const std::string& refusal = "");
// Runs `change` (the list's add or remove) with the posted value, then
// shows the list; a failure shows the error page. A value longer than any
// address is refused on the list's page before anything reads it.
tk::Result Change(const Context& ctx, const AclList& list,
                  commerr::Error (*change)(const Context&, const std::string&),
                  const Params& params);

}  // namespace vorn::ctl_ng::actions::smtp_acl
