/*
 * Turns a calendar received by mail into a stored calendar object and the invitations that follow
 * from it. PutIcsFromEmail decodes the text, puts domain and user in the context and builds a
 * path, which the put takes apart again into calendar id and UID. For a user of a domain without
 * calendars just an attendee state is updated; for others the permission is checked, the tree is
 * stripped and stored, and old attendee states are compared with new ones to choose who gets mail.
 * The tree is changed on the way, so the order of steps matters.
 */
#include "dav/caldav/backend.h"

#include <fmt/format.h>

#include <algorithm>
#include <any>
#include <charconv>
#include <chrono>

#include "dav/caldav/http_error.h"
#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"
#include "plugins/mailstorage/calendars.h"
#include "plugins/userdb/groups.h"

namespace vorn::caldav {
namespace {

using vorntypes::CalendarAttendee;

// A missing key and a value that is not a std::string both give an empty string, because the
// pointer form of any_cast answers null instead of throwing.
std::string CtxString(const Context& ctx, const char* key) {
  const std::any* value = ctx.Value(key);
  const std::string* text = value ? std::any_cast<std::string>(value) : nullptr;
  return text ? *text : std::string();
}

std::string Lower(std::string text) {
  // The byte is taken as unsigned because std::tolower is undefined for negative values other than
  // EOF.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return text;
}

// Only the lower-case prefix is removed.
std::string Address(const std::string& value) {
  std::string_view text(value);
  if (text.starts_with("mailto:")) text.remove_prefix(7);
  return Lower(std::string(text));
}

// The part after the first '@', or an empty string when there is none.
std::string DomainOf(const std::string& address) {
  size_t at = address.find('@');
  return at == std::string::npos ? std::string() : address.substr(at + 1);
}

Result<std::pair<int64_t, std::string>> getCalIdObjectUid(
    const std::string& path) {
  std::vector<std::string> pieces;
  for (size_t pos = 0;;) {
    size_t slash = path.find('/', pos);
    pieces.push_back(path.substr(pos, slash - pos));
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  if (pieces.size() < 6) {
    return commerr::Fail(
        commerr::New(fmt::format("bad path format: {}", path)));
  }
  int64_t cal_id = 0;
  const std::string& id = pieces[4];
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), cal_id);
  // The number must fill the whole piece: "12x" stops before the end and is refused, as is a value
  // too large for int64_t.
  if (id.empty() || ec != std::errc() || end != id.data() + id.size()) {
    return commerr::Fail(
        commerr::Trace(commerr::New(fmt::format("bad calendar id: {}", id))));
  }
  std::string uid = pieces[5];
  // A UID may itself hold slashes, so the remaining pieces are joined again before the suffix is
  // cut.
  for (size_t i = 6; i < pieces.size(); ++i) uid += "/" + pieces[i];
  if (uid.ends_with(".ics")) uid.resize(uid.size() - 4);
  return std::pair(cal_id, uid);
}

// The user's groups are fetched first because a calendar can be shared with a group as well as
// with the user. With no matching calendar the default permission is answered, not an error, and
// the caller's comparison then refuses the put.
Result<vorntypes::CalsPermission> getCalendarPerm(const Context& ctx,
                                                  const std::string& domain,
                                                  const std::string& user,
                                                  int64_t cal_id) {
  auto groups = userdb::GetUserGroups(ctx, user);
  if (!groups) return commerr::Fail(commerr::Trace(groups.error()));
  auto cals =
      mailstorage::GetSharedCalendars(ctx, domain, user, *groups, cal_id);
  if (!cals) return commerr::Fail(commerr::Trace(cals.error()));
  if (cals->empty()) return vorntypes::CalsPermission();
  return cals->front().Permissions;
}

// The organizer and the attendee records; the ORGANIZER property and the
// organizer's own ATTENDEE property are marked accepted in the tree.
std::pair<std::string, std::vector<CalendarAttendee>> getOrganizerAndAttendees(
    Component& tree, const std::string& user) {
  Component* event = FirstEvent(tree);
  if (!event) return {};
  std::string organizer = user;
  if (Property* prop = FirstProp(*event, "ORGANIZER")) {
    // These edits stay in the caller's tree, so they reach both the stored JSON and the
    // invitation.
    prop->Params.erase("SCHEDULE-AGENT");
    prop->Params["PARTSTAT"] = {"ACCEPTED"};
    organizer = prop->Value;
    if (organizer.starts_with("mailto:")) organizer.erase(0, 7);
  }
  organizer = Lower(organizer);
  std::vector<CalendarAttendee> attendees;
  auto it = event->Props.find("ATTENDEE");
  if (it == event->Props.end()) return {organizer, attendees};
  for (Property& prop : it->second) {
    std::string address = Address(prop.Value);
    // Set before PARTSTAT is read below, so that the organizer's record also says ACCEPTED
    // whatever the mail claimed.
    if (address == organizer) prop.Params["PARTSTAT"] = {"ACCEPTED"};
    auto partstat = prop.Params.find("PARTSTAT");
    CalendarAttendee record{.Attendee = address};
    if (partstat != prop.Params.end() && !partstat->second.empty()) {
      record.Partstat = partstat->second.front();
    }
    bool seen = std::any_of(
        attendees.begin(), attendees.end(),
        [&](const CalendarAttendee& a) { return a.Attendee == address; });
    if (!seen) attendees.push_back(std::move(record));
  }
  return {organizer, attendees};
}

// The two flags lead to different audiences: a changed set mails every attendee, a changed own
// state just the outside ones.
struct AttendeeChanges {
  bool set_changed = false;
  bool own_state_changed = false;
};

AttendeeChanges isAteendeesChanged(
    const std::string& user, const std::string& organizer,
    const std::vector<CalendarAttendee>& fresh,
    const std::vector<CalendarAttendee>& stored) {
  auto find = [&](const std::string& address) {
    return std::find_if(
        stored.begin(), stored.end(),
        [&](const CalendarAttendee& a) { return a.Attendee == address; });
  };
  AttendeeChanges changes;
  if (user == organizer) {
    // Fresh addresses are unique, so equal sizes with each fresh address found in the stored list
    // mean equal sets. Answers are not compared here, and a user who is not the organizer never
    // sets this flag.
    changes.set_changed =
        fresh.size() != stored.size() ||
        std::any_of(fresh.begin(), fresh.end(), [&](const CalendarAttendee& a) {
          return find(a.Attendee) == stored.end();
        });
  }
  for (const CalendarAttendee& a : fresh) {
    if (a.Attendee != user) continue;
    auto old = find(a.Attendee);
    // A user who was not stored before has no old answer to differ from, so a first appearance
    // does not count as a change.
    if (old != stored.end() && old->Partstat != a.Partstat) {
      changes.own_state_changed = true;
    }
  }
  return changes;
}

Result<std::string> putCalendarObject(const Context& ctx,
                                      const std::string& path,
                                      Component& tree) {
  using commerr::Fail;
  using commerr::Trace;
  std::string user = CtxString(ctx, kCtxUser);
  std::string domain = CtxString(ctx, kCtxDomain);
  auto ids = getCalIdObjectUid(path);
  if (!ids) return Fail(Trace(ids.error()));
  auto [cal_id, uid] = *ids;
  auto cal_domains = mailstorage::GetDomainsSupportsCalendars(ctx);
  if (!cal_domains) return Fail(Trace(cal_domains.error()));

  // This branch comes before the permission check, since an outside attendee needs no access to
  // the calendar to answer. If the user is not among the attendees nothing is written and the put
  // still succeeds.
  if (std::find(cal_domains->begin(), cal_domains->end(), DomainOf(user)) ==
      cal_domains->end()) {
    // An outside attendee's answer: only that attendee's state changes.
    auto [organizer, attendees] = getOrganizerAndAttendees(tree, user);
    for (const CalendarAttendee& attendee : attendees) {
      if (attendee.Attendee != user) continue;
      if (Error err = mailstorage::UpdateAttendee(ctx, domain, uid, attendee)) {
        return Fail(Trace(err));
      }
      break;
    }
    return path;
  }

  auto perm = getCalendarPerm(ctx, domain, user, cal_id);
  if (!perm) return Fail(Trace(perm.error()));
  if (*perm != vorntypes::kCalsPermissionAll) {
    return Fail(NewHTTPError(403, ErrForbidden));
  }
  Component* event = FirstEvent(tree);
  if (event) {
    // Done before the tree becomes JSON, so these properties are neither stored nor able to make
    // two puts of the same event look different.
    std::erase_if(event->Props, [](const auto& entry) {
      return entry.first.starts_with("X-MOZ");
    });
  }
  auto times = getEventStartEnd(tree);
  if (!times) return Fail(Trace(times.error()));
  bool transparent = false;
  if (event) {
    Property* transp = FirstProp(*event, "TRANSP");
    // Without TRANSP the event counts as busy, which is the iCalendar default.
    transparent = transp && transp->Value != "OPAQUE";
  }
  auto [organizer, attendees] = getOrganizerAndAttendees(tree, user);
  // Read before the write below, which replaces the attendee list; the comparison needs the old
  // answers.
  auto stored_attendees = mailstorage::GetAttendees(ctx, domain, uid);
  if (!stored_attendees) return Fail(Trace(stored_attendees.error()));
  // Attendees are kept as records beside the data. Left in the JSON, a mere change of answer would
  // make the data differ and send mail to everybody. They must already have been collected above.
  if (event) event->Props.erase("ATTENDEE");
  auto data = CalendarJSON(tree);
  if (!data) return Fail(Trace(data.error()));
  auto stored = mailstorage::GetCalendarObjectData(ctx, domain, cal_id, uid);
  if (!stored) return Fail(Trace(stored.error()));
  AttendeeChanges changes =
      isAteendeesChanged(user, organizer, attendees, *stored_attendees);

  bool changed = true;
  auto now = std::chrono::system_clock::now();
  if (*stored) {
    vorntypes::CalendarObjectWithData& record = **stored;
    // Compared before record.Data is overwritten a few lines down; afterwards the two would always
    // be equal. A new object keeps the initial true, so its first put invites all attendees.
    changed = record.Data != *data || changes.set_changed;
    record.Start = times->first;
    record.End = times->second;
    record.Data = *data;
    record.UpdatedAt = now;
    record.Transparent = transparent;
    record.Attendees = attendees;
    record.Organizer = organizer;
    if (Error err =
            mailstorage::UpdateCalendarObjectData(ctx, user, domain, record)) {
      return Fail(Trace(err));
    }
  } else {
    vorntypes::CalendarObjectWithData record;
    record.Uid = uid;
    record.UpdatedAt = now;
    record.Start = times->first;
    record.End = times->second;
    record.Transparent = transparent;
    record.Organizer = organizer;
    record.CalId = cal_id;
    record.Data = *data;
    record.Attendees = attendees;
    if (Error err =
            mailstorage::AddCalendarObjectData(ctx, user, domain, record)) {
      return Fail(Trace(err));
    }
  }
  // Moves on with each successful store, even when nothing changed that deserves mail.
  if (Error err = mailstorage::UpdateCalendarCtag(ctx, domain, cal_id)) {
    return Fail(Trace(err));
  }
  auto current = mailstorage::GetAttendees(ctx, domain, uid);
  if (!current) return Fail(Trace(current.error()));
  std::vector<CalendarAttendee> recipients;
  if (changed) {
    recipients = *current;
  } else if (changes.own_state_changed) {
    // Only the outside attendees hear of the user's own answer.
    for (const CalendarAttendee& a : *current) {
      std::string other = DomainOf(a.Attendee);
      // An address without '@' has an empty domain, which would also differ from the calendar's
      // domain, so the '@' is checked separately.
      if (a.Attendee.find('@') != std::string::npos && other != domain) {
        recipients.push_back(a);
      }
    }
  }
  if (Error err = sendInvite(ctx, user, recipients, tree)) {
    return Fail(Trace(err));
  }
  return path;
}

}  // namespace

std::string CalendarHomeSetPath(const Context& ctx) {
  return fmt::format("{}/{}/calendars/", "/caldav", CtxString(ctx, kCtxUser));
}

Result<std::string> PutCalendarObject(const Context& ctx,
                                      const std::string& path,
                                      Component& tree) {
  auto put = putCalendarObject(ctx, path, tree);
  if (!put) journal::Debug(ctx, commerr::Trace(put.error()));
  return put;
}

Error PutIcsFromEmail(const Context& ctx, const std::string& domain,
                      const std::string& sender, const std::string& ics) {
  // Both values are std::string, the type CtxString looks for. They replace what the caller's
  // context held under these keys.
  Context put_ctx =
      ctx.WithValue(kCtxDomain, domain).WithValue(kCtxUser, sender);
  // The calendar came in a mail: one that does not decode never will.
  auto tree = DecodeCalendar(ics);
  if (!tree) {
    // Just a decoding failure carries this mark; errors from the put below pass on without it, so
    // a caller can tell a hopeless mail from a failed store.
    return commerr::Trace(commerr::Wrap(commerr::UnTrace(tree.error()).Text(),
                                        vornerrors::ErrUnreadableMessage));
  }
  std::string uid;
  if (Component* event = FirstEvent(*tree)) {
    if (Property* prop = FirstProp(*event, "UID")) uid = prop->Value;
  }
  std::string path =
      fmt::format("{}0/{}.ics", CalendarHomeSetPath(put_ctx), uid);
  auto put = PutCalendarObject(put_ctx, path, *tree);
  if (!put) return commerr::Trace(put.error());
  return {};
}

}  // namespace vorn::caldav
