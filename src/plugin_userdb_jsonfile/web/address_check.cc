/*
 * Decides whether typed addresses may go into a record and words the refusal when they may not.
 * Fields and their addresses are checked in the order given, and the first bad one ends the check.
 * A provider that cannot be read is a failed result, kept apart from a refusal, which is a
 * successful result holding text.
 */
#include "plugin_userdb_jsonfile/web/address_check.h"

#include <fmt/format.h>

#include "lib/commerr/refusal.h"
#include "lib/helpers/uc/uc.h"
#include "lib/helpers/uc/utf8.h"
#include "lib/vornfuncs/userdb_providers.h"

namespace vorn::plugin_userdb_jsonfile::web {
namespace {

constexpr std::string_view kQuotedOnly = "()<>[]:;,\\\"";

// Whether `address` names a mailbox of `domain`: something before its last
// "@" and the domain after it, in any letter case.
bool inDomain(const std::string& address, const std::string& domain) {
  size_t at = address.rfind('@');
  return at != 0 && at != std::string::npos &&
         uc::ToLower(address.substr(at + 1)) == uc::ToLower(domain);
}

}  // namespace

bool IsAddress(std::string_view text) {
  size_t at = text.find('@');
  if (at == 0 || at == std::string_view::npos || at + 1 == text.size() ||
      text.find('@', at + 1) != std::string_view::npos) {
    return false;
  }
  for (char32_t c : uc::ToRunes(text)) {
    // The bound of 0x80 comes before the cast to char, which would cut U+013A down to 0x3A, the
    // colon, and refuse a letter.
    if (uc::IsSpace(c) || uc::IsControl(c) ||
        (c < 0x80 &&
         kQuotedOnly.find(static_cast<char>(c)) != std::string_view::npos)) {
      return false;
    }
  }
  return true;
}

commerr::Result<std::optional<std::string>> AddressRefusal(
    const context::Context& ctx, const udb::LoadedJson& db,
    const std::vector<AddressField>& fields) {
  auto provider = vornfuncs::GetUserDBProvider(ctx, db.ID);
  if (!provider) return commerr::Fail(commerr::Trace(provider.error()));
  const std::string& domain = provider->MailDomain;
  for (const AddressField& field : fields) {
    for (const std::string& address : field.addresses) {
      std::optional<std::string> need;
      // For a local field the domain is tested first, so text without "@" is answered with the
      // domain it needs. An empty address is refused too, so lists must come without blank lines,
      // as AddressList returns them.
      if (field.local && !inDomain(address, domain)) {
        need = fmt::format("нужен адрес в домене {}", domain);
      } else if (!IsAddress(address)) {
        need = kNeedAddress;
      }
      if (need) return commerr::Refuse(field.label, *need).Text();
    }
  }
  return std::nullopt;
}

commerr::Result<std::optional<std::string>> OwnAddressRefusal(
    const context::Context& ctx, const udb::LoadedJson& db,
    const std::string& email, const std::vector<std::string>& alternates) {
  return AddressRefusal(
      ctx, db,
      {{.label = "Адрес e-mail", .addresses = {email}, .local = true},
       {.label = "Список дополнительных адресов e-mail",
        .addresses = alternates,
        .local = true}});
}

}  // namespace vorn::plugin_userdb_jsonfile::web
