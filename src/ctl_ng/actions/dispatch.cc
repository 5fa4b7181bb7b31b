#include "ctl_ng/actions/actions.h"
#include "lib/commerr/refusal.h"

namespace vorn::ctl_ng::actions {
namespace {

commerr::Result<actFunc> Find(const Table& table, const std::string& action) {
  auto it = table.find(action);
  if (it == table.end()) {
    return commerr::Fail(commerr::Trace(commerr::New("no such action")));
  }
  return it->second;
}

}  // namespace

commerr::Result<tk::Result> Do(const context::Context& ctx,
                               structs::Session* session,
                               const std::string& action,
                               elements::Params params) {
  auto page = Find(List, action);
  if (!page) return commerr::Fail(page.error());
  // A value longer than any domain names none: the page refuses it on its
  // form, and the session does not hold it a second time.
  auto domain = params.find("mail_domain");
  session->Domain =
      domain == params.end() ||
              commerr::Longer(domain->second, commerr::kDomainLength)
          ? ""
          : domain->second;
  return (*page)(ctx, session, std::move(params));
}

commerr::Result<tk::Result> UserDo(const context::Context& ctx,
                                   structs::Session* session,
                                   const std::string& action,
                                   elements::Params params) {
  auto page = Find(UserList, action);
  if (!page) return commerr::Fail(page.error());
  return (*page)(ctx, session, std::move(params));
}

}  // namespace vorn::ctl_ng::actions
