#include "ctl_ng/session/store.h"
#include "ctl_ng/views/views.h"

namespace vorn::ctl_ng::views {

std::string SessionUser(const httplib::Request& req) {
  auto values = session::Store::Default().Read(req.get_header_value("Cookie"),
                                               session::kCookieName);
  if (!values) return "";
  auto it = values->find(session::kUserName);
  return it == values->end() ? "" : it->second;
}

void SeeOther(httplib::Response& res, const std::string& location) {
  res.status = 303;
  res.set_header("Location", location);
}

httplib::Params FormValues(const web::Request& req) {
  // The body's fields are moved, not copied: one may be the size of the
  // whole body.
  httplib::Params form = std::move(req.form);
  req.form.clear();
  for (const auto& [key, value] : req.params) form.emplace(key, value);
  return form;
}

std::string FirstValue(const httplib::Params& form, const std::string& key) {
  // Equal keys keep their order of insertion.
  auto it = form.lower_bound(key);
  return it == form.end() || it->first != key ? "" : it->second;
}

}  // namespace vorn::ctl_ng::views
