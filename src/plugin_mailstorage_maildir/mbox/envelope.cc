#include "plugin_mailstorage_maildir/mbox/envelope.h"

#include <fmt/format.h>

#include "lib/rawmessage/address_entries.h"
#include "plugin_mailstorage_maildir/mbox/imap_text.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

std::string subjectMember(std::string_view subject) {
  if (subject.empty()) return std::string(kNil);
  if (subject.size() > kMaxQuotedSubject) return literal(subject);
  return imapString(subject);
}

// One address structure: (name adl mailbox host), a group's start marker
// (NIL NIL name NIL) or its end marker (NIL NIL NIL NIL).
std::string addressMember(const rawmessage::AddressEntry& entry) {
  using Kind = rawmessage::AddressEntry::Kind;
  switch (entry.kind) {
    case Kind::kGroupStart:
      return fmt::format("(NIL NIL {} NIL)", imapString(entry.name));
    case Kind::kGroupEnd:
      return "(NIL NIL NIL NIL)";
    case Kind::kMailbox:
      break;
  }
  return fmt::format("({} {} {} {})", imapNString(entry.name),
                     imapNString(entry.route), imapString(entry.local),
                     imapString(entry.domain));
}

// The address-list member for a raw header value; NIL when nothing in it
// reads as an address.
std::string addressList(std::string_view value) {
  auto entries = rawmessage::ParseAddressEntries(value);
  if (entries.empty()) return std::string(kNil);
  std::string out = "(";
  for (const auto& entry : entries) out += addressMember(entry);
  out += ")";
  return out;
}

}  // namespace

std::string envelopeFileds(const context::Context&,
                           const rawmessage::Header& header) {
  const std::string from = addressList(header.Get("from"));
  const std::string sender = header.Get("sender");
  const std::string reply_to = header.Get("reply-to");
  return fmt::format(
      "({} {} {} {} {} {} {} {} {} {})", imapNString(header.Get("date")),
      subjectMember(header.Get("subject")), from,
      sender.empty() ? from : addressList(sender),
      reply_to.empty() ? from : addressList(reply_to),
      addressList(header.Get("to")), addressList(header.Get("cc")),
      addressList(header.Get("bcc")), imapNString(header.Get("in-reply-to")),
      imapNString(header.Get("message-id")));
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
