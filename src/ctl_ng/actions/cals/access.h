// What the two access lists of a calendar share: grants to addresses and
// grants to groups differ only in the words and actions below, in where
// the group list finds its choices, and in the group flag they send.
#pragma once

#include <cstdint>
#include <optional>

#include "ctl_ng/actions/cals/pieces.h"
#include "panelkit/tk/inputs.h"

namespace vorn::ctl_ng::actions::cals {

struct Grantees {
  bool is_group;
  const char* list_action;
  const char* menu_action;
  const char* add_action;
  const char* update_action;
  const char* delete_action;
  // Patterns of the calendar's name and of a grantee.
  const char* list_title;
  const char* delete_warning;
  const char* column;
  const char* empty_text;
  const char* add_title;
  const char* add_label;
};

extern const Grantees kEmails;
extern const Grantees kGroups;

// Passes for the administrator, and for a user whose calendar `id` is in
// the session's Domain; the storage's error otherwise.
commerr::Error CheckCalendar(const Context& ctx, const Session& session,
                             int64_t id);

// The list of one kind of grants of the posted calendar.
tk::Result GrantList(const Context& ctx, Session* session, Params params,
                     const Grantees& kind);
// The form that adds the posted grantee.
tk::Result AddGrantForm(const Context& ctx, Session* session, Params params,
                        const Grantees& kind);

// The list again with the message that the grantee is required, when the
// posted "access_to" is blank, or that it is too long, when it is longer
// than any address or group (then before anything reads it); none
// otherwise.
std::optional<tk::Result> RefuseGrantee(const Context& ctx, Session* session,
                                        const Params& params,
                                        const Grantees& kind);

enum class Change { kAdd, kUpdate, kDelete };
// Adds, updates or deletes the posted grant; then the list again.
tk::Result ChangeGrant(const Context& ctx, Session* session, Params params,
                       const Grantees& kind, Change change);

// The permission choices, `current` marked.
tk::Rows PermissionRows(const std::string& current);

}  // namespace vorn::ctl_ng::actions::cals
