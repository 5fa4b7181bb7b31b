#include "ctl_ng/actions/dkim/dkim.h"
#include "ctl_ng/tools/domain_pages.h"
#include "ctl_ng/tools/tools.h"
#include "dkim/dkim.h"
#include "lib/commerr/refusal.h"
#include "lib/helpers/strings.h"
#include "lib/vornsettings/base/form_text.h"

namespace vorn::ctl_ng::actions::dkim {

namespace keys = ::vorn::dkim;

// The key sizes the store makes.
constexpr int64_t kMinBits = 1024;
constexpr int64_t kMaxBits = 4096;

tk::Result Save(const Context& ctx, structs::Session* session, Params params) {
  const std::string& domain = tools::PostedRef(params, "mail_domain");
  // A key of a domain that is not served here would sign nothing, and its
  // TXT line would never be listed.
  if (commerr::Error err = tools::CheckLocalDomain(ctx, domain)) {
    return tools::TracedServerError(ctx, err);
  }
  // Read in place: a copy of a long value would be held while the refused
  // form is built.
  const std::string& selector = tools::PostedRef(params, "selector");
  auto bits = vornsettings::base::ParseInt64(tools::PostedRef(params, "bits"));
  // Refused values come back on the form as typed, before a key is made.
  commerr::Error refused;
  if (!bits || *bits < kMinBits || *bits > kMaxBits) {
    refused = commerr::Refuse("Размер ключа в битах",
                              "нужно целое число от 1024 до 4096");
  } else if (selector.empty()) {
    refused = commerr::Refuse("Селектор", "значение не может быть пустым");
  } else if (!helpers::IsDnsName(selector)) {
    refused = commerr::Refuse(
        "Селектор", "нужно имя DNS из латинских букв, цифр, «-» и «.»");
  }
  if (refused) {
    params["err_msg"] = refused.Text();
    return GenPage(ctx, session, std::move(params));
  }
  if (commerr::Error err = keys::GenereateNewDkimKeyForDomain(
          ctx, domain, selector, static_cast<int>(*bits))) {
    return tools::TracedServerError(ctx, err);
  }
  return ListPage(ctx, session, {});
}

tk::Result Delete(const Context& ctx, structs::Session* session,
                  Params params) {
  if (commerr::Error err =
          keys::RemoveDomainKey(ctx, tools::PostedRef(params, "mail_domain"))) {
    return tools::TracedServerError(ctx, err);
  }
  return ListPage(ctx, session, {});
}

}  // namespace vorn::ctl_ng::actions::dkim
