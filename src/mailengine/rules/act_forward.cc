// Actions that pass the message on to other addresses: "redirect_to"
// instead of storing it, "copy_to" besides.
#include <fmt/format.h>

#include <algorithm>

#include "lib/commerr/commerr.h"
#include "lib/helpers/strings.h"
#include "lib/helpers/uc/uc.h"
#include "lib/mimemessage/header_block.h"
#include "mailengine/rules/actions.h"
#include "plugins/mailstorage/bindings.h"
#include "plugins/userdb/expand.h"
#include "plugins/userdb/users.h"
#include "util/new_message.h"

namespace vorn::rules {

namespace {

// The addresses `address` stands for: the members of a local alias, the
// canonical address of a local user, or a remote address as written.
Result<helpers::StringSet> recipients(const Context& ctx,
                                      const std::string& address,
                                      const std::string& domain) {
  // Whether the domain is local decides everything that follows, so a failed lookup fails the
  // action instead of treating the address as remote.
  auto local = mailstorage::GetLocalDomains(ctx);
  if (!local) return commerr::Fail(commerr::Trace(local.error()));
  const std::string lower_domain = uc::ToLower(domain);
  helpers::StringSet rcpts;
  if (std::ranges::none_of(*local, [&](const std::string& d) {
        return uc::ToLower(d) == lower_domain;
      })) {
    // The local part of a remote address keeps its case, because only the receiving server may
    // decide whether case matters there.
    rcpts.Add(address);
    return rcpts;
  }
  auto expanded = userdb::ExpandAlias(ctx, uc::ToLower(address));
  if (!expanded) return commerr::Fail(commerr::Trace(expanded.error()));
  if (!expanded->empty()) {
    rcpts.Extend(*expanded);
    return rcpts;
  }
  auto normal = userdb::NormalEmail(ctx, address);
  if (!normal) return commerr::Fail(commerr::Trace(normal.error()));
  rcpts.Add(*normal);
  return rcpts;
}

// The message as delivered without its "Return-Path" and "Envelope-to"
// fields.
std::string withoutDeliveryFields(const std::string& body) {
  // Only the header block is edited, so a body line that looks like one of these fields survives.
  // With no header block the text is returned unchanged.
  const auto block = mimemessage::CutHeaderBlock(body);
  if (block.end == 0) return body;
  std::string cleaned =
      mimemessage::DelKeyFromHeader(block.bytes, "Return-Path");
  cleaned = mimemessage::DelKeyFromHeader(cleaned, "Envelope-to");
  return cleaned + body.substr(block.end);
}

// Shared path of both actions; `redirect` selects the journal texts and whether the state changes.
// The new mail is sent in the name of the original recipient, item.Rcpt.
Error forward(const Context& ctx, mbox::MBox* box, const DeliveryItem& item,
              DeliveryState& state, const Values& values, bool redirect) {
  if (values.empty()) return commerr::Trace(errRulesNoArgs);
  const std::string& address = values[0];
  // Forwarding to the recipient's own address would send the message round in a circle. It is
  // skipped as a success before the state is touched, so even a redirect leaves the message to be
  // stored.
  if (uc::ToLower(address) == uc::ToLower(item.Rcpt)) return {};
  size_t at = address.find('@');
  if (at == std::string::npos) return commerr::Trace(errRulesInvalidEmail);
  // The domain ends at a second "@", as it does for folder rules: "x@a@b" gives "a".
  std::string domain = address.substr(at + 1);
  domain = domain.substr(0, domain.find('@'));
  auto rcpts = recipients(ctx, address, domain);
  if (!rcpts) return commerr::Trace(rcpts.error());

  // The callback captures locals by reference, so it may only run during this call.
  auto id = util::QueueNewMessage(
      ctx, withoutDeliveryFields(item.Body), item.Rcpt, *rcpts, [&] {
        rulesWarn(
            box, item,
            redirect
                ? fmt::format("Message redirect to {} failed.", address)
                : fmt::format("Message copy to {} queue failed.", address));
      });
  if (!id) return commerr::Trace(id.error());
  if (!redirect) {
    rulesInfo(box, item,
              fmt::format("Message copy {} queued. New Meesage-ID: {}", address,
                          *id));
    return {};
  }
  rulesInfo(box, item,
            fmt::format("Message redirected to {}. New Meesage-ID: {}", address,
                        *id));
  // The state changes only after queueing has succeeded; a failed redirect must not cancel the
  // storing of the message. Redirected tells this case from a reject, which also clears Store but
  // leaves Redirected alone.
  state.Store = false;
  state.Redirected = true;
  state.StopProcess = true;
  return {};
}

}  // namespace

Error rulesActProcessRedirectTo(const Context& ctx, mbox::MBox* box,
                                const DeliveryItem& item, ImapMessage&,
                                DeliveryState& state, const Values& values) {
  return forward(ctx, box, item, state, values, true);
}

Error rulesActProcessCopyTo(const Context& ctx, mbox::MBox* box,
                            const DeliveryItem& item, ImapMessage&,
                            DeliveryState& state, const Values& values) {
  return forward(ctx, box, item, state, values, false);
}

}  // namespace vorn::rules
