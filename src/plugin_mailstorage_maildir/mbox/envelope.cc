#include "plugin_mailstorage_maildir/mbox/envelope.h"

#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "lib/journal/journal.h"
#include "lib/rawmessage/address.h"
#include "plugin_mailstorage_maildir/mbox/imap_text.h"

namespace vorn::mdir::mbox {
namespace {

std::string subjectMember(std::string_view subject) {
  if (subject.empty()) return std::string(kNil);
  if (subject.size() > kMaxQuotedSubject) return literal(subject);
  return imapString(subject);
}

std::string addressMember(const rawmessage::Address& address) {
  const std::string name =
      address.Name.empty() ? std::string(kNil) : imapString(address.Name);
  std::string_view addr = address.Address;
  const size_t at = addr.find('@');
  if (at == std::string_view::npos) {
    return fmt::format("({} NIL {} NIL)", name,
                       imapString(uc::TrimSpace(addr)));
  }
  std::string_view host = addr.substr(at + 1);
  host = host.substr(0, host.find('@'));
  return fmt::format("({} NIL {} {})", name,
                     imapString(uc::TrimSpace(addr.substr(0, at))),
                     imapString(uc::TrimSpace(host)));
}

// The address-list member for a raw header value; a group gives its members.
std::string addressList(const context::Context& ctx, std::string_view value) {
  if (value.empty()) return std::string(kNil);
  const std::string normalized = rawmessage::NormalizeAddressList(value);
  auto addresses = rawmessage::ParseAddressList(normalized);
  if (!addresses) {
    journal::Debug(ctx,
                   commerr::Trace(commerr::New(fmt::format(
                       "parse Address list: {}, Original address list: [{}]",
                       addresses.error().Text(), normalized))));
    return std::string(kNil);
  }
  if (addresses->empty()) return std::string(kNil);
  std::string out = "(";
  for (const auto& address : *addresses) out += addressMember(address);
  out += ")";
  return out;
}

}  // namespace

std::string envelopeFileds(const context::Context& ctx,
                           const rawmessage::Header& header) {
  const std::string from = addressList(ctx, header.Get("from"));
  const std::string sender = header.Get("sender");
  const std::string reply_to = header.Get("reply-to");
  return fmt::format(
      "({} {} {} {} {} {} {} {} {} {})", imapNString(header.Get("date")),
      subjectMember(header.Get("subject")), from,
      sender.empty() ? from : addressList(ctx, sender),
      reply_to.empty() ? from : addressList(ctx, reply_to),
      addressList(ctx, header.Get("to")), addressList(ctx, header.Get("cc")),
      addressList(ctx, header.Get("bcc")),
      imapNString(header.Get("in-reply-to")),
      imapNString(header.Get("message-id")));
}

}  // namespace vorn::mdir::mbox
