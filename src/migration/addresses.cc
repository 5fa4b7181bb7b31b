// Addresses between a migrating domain and its virtual domain.
#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "migration/keys.h"
#include "migration/migration.h"

namespace vorn::migration {
namespace {

struct Parts {
  std::string local;
  std::string domain;  // up to a second "@", if any
};

// nullopt for an address without "@".
std::optional<Parts> Split(const std::string& address) {
  size_t at = address.find('@');
  if (at == std::string::npos) return std::nullopt;
  size_t end = address.find('@', at + 1);
  return Parts{
      address.substr(0, at),
      address.substr(
          at + 1, end == std::string::npos ? std::string::npos : end - at - 1)};
}

}  // namespace

Result<std::string> FromVirtual(const Context& ctx,
                                const std::string& address) {
  auto parts = Split(address);
  if (!parts) return address;
  auto domain = DomByVirtual(ctx, parts->domain);
  // DomByVirtual gives nullopt for a failed read too, so the address then passes through
  // unchanged.
  if (!domain) return address;
  return parts->local + "@" + *domain;
}

Result<std::string> ToVirtual(const Context& ctx, const std::string& address) {
  // Only the copy used for the lookups and the rewrite is lower-cased; the early return gives back
  // the caller's text.
  auto parts = Split(uc::ToLower(address));
  if (!parts || !EnabledForDom(ctx, parts->domain)) return address;
  auto virtual_domain = VirtualDomByDom(ctx, parts->domain);
  // EnabledForDom treats a failed read as off, but once migration is known to be on, a failed read
  // goes to the caller.
  if (!virtual_domain) {
    return commerr::Fail(commerr::Trace(virtual_domain.error()));
  }
  return parts->local + "@" + *virtual_domain;
}

bool IsLocalEmail(const Context& ctx, const std::string& address) {
  const std::string lower = uc::ToLower(address);
  size_t at = lower.find('@');
  if (at == std::string::npos) return false;
  // Matches because SetSettings stores whole addresses in lower case.
  return LocalEmailsKey(lower.substr(at + 1)).Contains(ctx, lower);
}

}  // namespace vorn::migration
