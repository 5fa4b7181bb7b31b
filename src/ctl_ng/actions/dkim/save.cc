#include <algorithm>
#include <climits>

#include "ctl_ng/actions/dkim/dkim.h"
#include "ctl_ng/tools/domain_pages.h"
#include "ctl_ng/tools/tools.h"
#include "dkim/dkim.h"
#include "lib/vornsettings/base/form_text.h"

namespace vorn::ctl_ng::actions::dkim {

namespace keys = ::vorn::dkim;

tk::Result Save(const Context& ctx, structs::Session* session, Params params) {
  const std::string domain = tools::Posted(params, "mail_domain");
  // A key of a domain that is not served here would sign nothing, and its
  // TXT line would never be listed.
  if (commerr::Error err = tools::CheckLocalDomain(ctx, domain)) {
    return tools::TracedServerError(ctx, err);
  }
  auto bits = vornsettings::base::ParseInt64(tools::Posted(params, "bits"));
  if (!bits) return tools::TracedServerError(ctx, bits.error());
  // The store refuses every size outside its range, so a size beyond int
  // is passed as the nearest int and refused there.
  const int size =
      static_cast<int>(std::clamp<int64_t>(*bits, INT_MIN, INT_MAX));
  if (commerr::Error err = keys::GenereateNewDkimKeyForDomain(
          ctx, domain, tools::Posted(params, "selector"), size)) {
    return tools::TracedServerError(ctx, err);
  }
  return ListPage(ctx, session, {});
}

tk::Result Delete(const Context& ctx, structs::Session* session,
                  Params params) {
  if (commerr::Error err =
          keys::RemoveDomainKey(ctx, tools::Posted(params, "mail_domain"))) {
    return tools::TracedServerError(ctx, err);
  }
  return ListPage(ctx, session, {});
}

}  // namespace vorn::ctl_ng::actions::dkim
