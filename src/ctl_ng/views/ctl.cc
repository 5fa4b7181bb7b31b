#include <optional>

#include "ctl_ng/actions/actions.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/tools.h"
#include "ctl_ng/views/views.h"
#include "lib/commerr/refusal.h"
#include "lib/helpers/base64.h"
#include "lib/journal/journal.h"
#include "lib/vorntypes/ctxvalues.h"

namespace vorn::ctl_ng::views {
namespace {

// What both consoles read from a request before the page function runs.
struct Dispatch {
  std::string signed_in;
  std::string action;
  elements::Params params;
  structs::Session session;
};

// Every value of every field, grouped by field in the order of arrival.
tools::FormValues Grouped(httplib::Params form) {
  tools::FormValues values;
  for (auto& [key, value] : form) values[key].push_back(std::move(value));
  return values;
}

// The content of `upload` in Base64, encoded piece by piece into room made
// for it once, each piece of the content let go once encoded: the content
// is never held whole beside its encoding.
commerr::Result<std::string> Base64Of(web::Upload& upload) {
  std::string encoded;
  encoded.reserve((upload.size() + 2) / 3 * 4);
  commerr::Error err = upload.Take(
      [&](std::string_view piece) { encoded += helpers::Base64Encode(piece); });
  if (err) return commerr::Fail(commerr::Trace(err));
  return encoded;
}

void Fail(const Call& call, const commerr::Error& err) {
  journal::Debug(call.ctx, commerr::Trace(err));
  SeeOther(call.res, "/");
}

// The posted form, the action and the Session's User and IsAdmin; nullopt
// when the request has been answered with 303 "/".
std::optional<Dispatch> ReadRequest(const Call& call) {
  Dispatch d;
  d.signed_in = SessionUser(call.req);
  if (call.req.method == "POST") {
    d.params = tools::Form2map(Grouped(FormValues(call.req)));
    for (const auto& upload : call.req.uploads) {
      if (upload->name() != kAttachment) continue;
      auto encoded = Base64Of(*upload);
      if (!encoded) {
        Fail(call, encoded.error());
        return std::nullopt;
      }
      d.params[kAttachment] = *std::move(encoded);
      break;
    }
    auto popped = tools::PopFromMap("action", std::move(d.params));
    if (!popped) {
      Fail(call, popped.error());
      return std::nullopt;
    }
    d.action = std::move(popped->first);
    d.params = std::move(popped->second);
  } else {
    // The query was parsed with the request line; "action" stays in it.
    httplib::Params query(call.req.params.begin(), call.req.params.end());
    d.params = tools::Form2map(Grouped(std::move(query)));
    d.action = "main";
  }
  auto email = d.params.find("user_email");
  // No mailbox has a longer address; one would be held again by the session
  // and by every link of the page.
  if (email != d.params.end() &&
      commerr::Longer(email->second, commerr::kAddressLength)) {
    Fail(call, commerr::Trace(commerr::New("user_email too long")));
    return std::nullopt;
  }
  // The pages' own messages travel in these fields to the form they show
  // again, which says them as posted: one longer than any message is a long
  // post the page would copy, and is dropped.
  for (const char* key : {"err_msg", "errMsg"}) {
    auto message = d.params.find(key);
    if (message != d.params.end() &&
        commerr::Longer(message->second, commerr::kNameLength)) {
      d.params.erase(message);
    }
  }
  d.session.User = email != d.params.end() && !email->second.empty()
                       ? email->second
                       : d.signed_in;
  d.session.IsAdmin = d.signed_in == structs::kAdminName;
  return d;
}

void WritePage(const Call& call, std::string page) {
  call.res.status = 200;
  call.res.set_content(std::move(page), "text/html; charset=utf-8");
}

// A local part that could name a path outside the domain's mailboxes.
bool UnsafeLocalPart(std::string_view local) {
  return local.empty() || local == "." || local == ".." ||
         local.find('/') != std::string_view::npos ||
         local.find('\0') != std::string_view::npos;
}

}  // namespace

void MainCtl(const Call& call) {
  auto d = ReadRequest(call);
  if (!d) return;
  if (!vorntypes::CtxValues(call.ctx).Settings &&
      d->action != "edit_settingsdb" && d->action != "save_settingsdb") {
    tk::Result page = actions::List.at("settingsdb_type")(call.ctx, &d->session,
                                                          std::move(d->params));
    return WritePage(call, macros::Page(d->session, page));
  }
  if (commerr::Error err = tools::SetCtlSession(call.ctx, &d->session)) {
    return Fail(call, err);
  }
  auto page =
      actions::Do(call.ctx, &d->session, d->action, std::move(d->params));
  if (!page) return Fail(call, page.error());
  WritePage(call, macros::Page(d->session, *page));
}

void UserCtl(const Call& call) {
  auto d = ReadRequest(call);
  if (!d) return;
  structs::Session& session = d->session;
  std::size_t at = session.User.find('@');
  if (at == std::string::npos) return SeeOther(call.res, "/");
  std::size_t end = session.User.find('@', at + 1);
  session.Domain = session.User.substr(
      at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
  if (session.Domain.empty()) return SeeOther(call.res, "/");
  // The storage builds the mailbox's path from the local part.
  if (UnsafeLocalPart(std::string_view(session.User).substr(0, at))) {
    return SeeOther(call.res, "/");
  }
  if (commerr::Error err = setUserCtlSession(call.ctx, &session)) {
    return Fail(call, err);
  }
  d->params["mail_domain"] = session.Domain;
  if (!session.IsAdmin && session.User != d->signed_in) {
    return SeeOther(call.res, "/");
  }
  auto page =
      actions::UserDo(call.ctx, &session, d->action, std::move(d->params));
  if (!page) return Fail(call, page.error());
  WritePage(call, macros::UserPage(session, *page));
}

}  // namespace vorn::ctl_ng::views
