#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {
namespace {

// The one quota root; its name holds a space, so replies quote it.
constexpr std::string_view kQuotaRoot = "User quota";

}  // namespace

Error Session::cmdGetQuota(const Context& ctx, const Params& p) {
  const std::string& root = p.at("quotaroot");
  const std::string& tag = p.at("tag");
  std::string_view bare = root;
  while (!bare.empty() && bare.front() == '"') bare.remove_prefix(1);
  while (!bare.empty() && bare.back() == '"') bare.remove_suffix(1);
  if (!uc::EqualFoldAscii(bare, kQuotaRoot)) {
    Reply(fmt::format("{} NO Quota root doesn't exist", tag));
    return ErrContinue;
  }
  if (Error err = quotaLine(ctx, root))
    return ServerFailure(ctx, tag, "GETQUOTA", err);
  Reply(fmt::format("{} OK GETQUOTA completed.", tag));
  return ErrContinue;
}

// The folder is not looked up: every folder has the one root.
Error Session::cmdGetQuotaRoot(const Context& ctx, const Params& p) {
  const std::string& name = p.at("mbname");
  const std::string& tag = p.at("tag");
  if (emptyName(name, tag)) return ErrContinue;
  std::string quoted = fmt::format("\"{}\"", kQuotaRoot);
  Reply(fmt::format("* QUOTAROOT {} {}", name, quoted));
  if (Error err = quotaLine(ctx, quoted))
    return ServerFailure(ctx, tag, "GETQUOTAROOT", err);
  Reply(fmt::format("{} OK GETQUOTAROOT completed.", tag));
  return ErrContinue;
}

// Usage and limit in kilobytes; a user without a quota gets no resource.
Error Session::quotaLine(const Context& ctx, std::string_view root) {
  auto quota = Mbox->GetQuota(ctx);
  if (!quota) return commerr::Trace(quota.error());
  std::string resource;
  if (*quota > 0) {
    auto usage = Mbox->MbUsage(ctx);
    if (!usage) return commerr::Trace(usage.error());
    resource = fmt::format("STORAGE {} {}", *usage, *quota);
  }
  Reply(fmt::format("* QUOTA {} ({})", root, resource));
  return {};
}

}  // namespace vorn::imap::session
