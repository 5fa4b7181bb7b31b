/*
 * Builds the settings tree and ties it to contexts. WithGeneration puts the context values in
 * first and then a fresh tree, and FromContext later finds that tree from the same context or one
 * derived from it. The tree is const and shared, so contexts hand on one object and not copies.
 */
#include "lib/vornsettings/settings.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace vorn::vornsettings {

std::shared_ptr<const Settings> New() {
  // Designated initializers must follow the order in which Settings declares its fields.
  return std::make_shared<const Settings>(Settings{
      .Srv = srv::New(),
      .Auth = auth::New(),
      .SMTP = smtp::New(),
      .Queue = queue::New(),
      .LMTP = lmtp::New(),
      .IMAP = imap::New(),
      .Web = web::New(),
      .HTTP = http_svc::New(),
      .SpamAV = spamav::New(),
      .TransportEnc = transport_encryption::New(),
      .System = system::New(),
      .Log = log::New(),
      .Reports = reports::New(),
      .Cals = cals::New(),
  });
}

context::Context WithSettings(const context::Context& ctx,
                              std::shared_ptr<const Settings> settings) {
  return ctx.WithValue(vorntypes::kCtxParamsKey, std::move(settings));
}

const Settings& FromContext(const context::Context& ctx) {
  auto* settings = context::ValueAs<std::shared_ptr<const Settings>>(
      ctx, vorntypes::kCtxParamsKey);
  // Covers both a context without the entry and an entry holding a null pointer.
  if (settings == nullptr || *settings == nullptr) {
    std::fputs("context carries no ctx_params\n", stderr);
    std::abort();
  }
  // The reference owns nothing; the caller must keep a context that holds the tree.
  return **settings;
}

context::Context WithGeneration(
    const context::Context& parent,
    std::shared_ptr<vorntypes::CtxValuesStruct> values) {
  return WithSettings(vorntypes::WithCtxValues(parent, std::move(values)),
                      New());
}

}  // namespace vorn::vornsettings
