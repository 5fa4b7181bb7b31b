/*
 * Keeps one DKIM key per domain in the settings, as three strings: PEM, selector and DNS line.
 * Generating writes all three, GetPrivKeySelector reads the first two and parses the PEM anew on
 * each call, and GetDnsTxt needs just the third. Errors raised by the Must functions become
 * returned ones through PanicToError.
 */
#include "dkim/dkim.h"
#include "dkim/keys.h"
#include "lib/commerr/commerr.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornfuncs/settings_keys.h"
#include "lib/vornsettings/base/holders.h"

namespace vorn::dkim {
namespace {

// Stored keys are found by these exact strings, so changing a format loses sight of them.
std::string PemKey(const std::string& domain) {
  return "dkim|" + domain + "|privateKeyPem";
}
std::string SelectorKey(const std::string& domain) {
  return "dkim|" + domain + "|selector";
}
std::string DnsTxtKey(const std::string& domain) {
  return "dkim|" + domain + "|dnsTxt";
}

}  // namespace

const Error ErrNoDkimKeyForDomain = commerr::New("no dkim key for domain");

Error GenereateNewDkimKeyForDomain(const Context& ctx,
                                   const std::string& domain,
                                   const std::string& selector, int bits) {
  // Comes before any write, so a refused size or selector leaves the domain's present key alone.
  auto made = createKeyForDomain(ctx, domain, selector, bits);
  if (!made) return commerr::Trace(made.error());
  Error err = noerrors::PanicToError([&] {
    vornfuncs::MustSetString(ctx, PemKey(domain), made->private_key_pem);
    vornfuncs::MustSetString(ctx, SelectorKey(domain), selector);
    vornfuncs::MustSetString(ctx, DnsTxtKey(domain), made->dns_txt);
  });
  if (err) return commerr::Trace(err);
  return {};
}

Result<KeySelector> GetPrivKeySelector(const Context& ctx,
                                       const std::string& domain) {
  std::string pem, selector;
  Error err = noerrors::PanicToError([&] {
    pem = vornfuncs::MustGetString(ctx, PemKey(domain));
    // An empty PEM counts as no key; raising skips the selector.
    if (pem.empty()) noerrors::Raise(ErrNoDkimKeyForDomain);
    selector = vornfuncs::MustGetString(ctx, SelectorKey(domain));
  });
  if (err) return commerr::Fail(commerr::Trace(err));
  auto key = ParsePrivateKeyPem(pem);
  if (!key) return commerr::Fail(commerr::Trace(key.error()));
  return KeySelector{std::move(*key), std::move(selector)};
}

Result<std::string> GetDnsTxt(const Context& ctx, const std::string& domain) {
  auto txt = vornsettings::base::String(DnsTxtKey(domain)).Get(ctx);
  if (!txt) return commerr::Fail(commerr::Trace(txt.error()));
  if (txt->empty()) return commerr::Fail(ErrNoDkimKeyForDomain);
  return txt;
}

Error RemoveDomainKey(const Context& ctx, const std::string& domain) {
  Error err = noerrors::PanicToError([&] {
    // The PEM goes first, as GetPrivKeySelector tells by it whether a key exists.
    vornfuncs::MustDel(ctx, PemKey(domain));
    vornfuncs::MustDel(ctx, SelectorKey(domain));
    vornfuncs::MustDel(ctx, DnsTxtKey(domain));
  });
  if (err) return commerr::Trace(err);
  return {};
}

}  // namespace vorn::dkim
