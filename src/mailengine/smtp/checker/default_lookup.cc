#include <chrono>
#include <string>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/dns/dns.h"
#include "mailengine/smtp/checker/checker.h"

namespace vorn::smtp::checker {
namespace {

// However many names a policy makes the evaluation ask, it ends in
// temperror after this long, so a slow DNS server cannot hold the SMTP
// session for many query time-outs in a row.
constexpr std::chrono::seconds kEvaluationLimit{20};

// Answers SPF's questions through the server's resolver, every question
// under the one context of the check it was made for.
class ResolverLookup : public spf::Lookup {
 public:
  explicit ResolverLookup(const Context& ctx)
      : bounded_(context::WithTimeout(ctx, kEvaluationLimit)) {}
  ~ResolverLookup() override { bounded_.second(); }
  ResolverLookup(const ResolverLookup&) = delete;
  ResolverLookup& operator=(const ResolverLookup&) = delete;

  spf::Answer TXT(const std::string& name) override {
    return Convert(resolver_.LookupTXT(ctx(), name));
  }
  spf::Answer A(const std::string& name) override {
    return Convert(resolver_.LookupA(ctx(), name));
  }
  spf::Answer AAAA(const std::string& name) override {
    return Convert(resolver_.LookupAAAA(ctx(), name));
  }
  spf::Answer MX(const std::string& name) override {
    auto mx = resolver_.LookupMX(ctx(), name);
    if (!mx) return Failed(mx.error());
    // A null MX names no host whose addresses could be asked.
    std::vector<std::string> hosts;
    for (const dns::Mx& m : *mx)
      if (!m.host.empty()) hosts.push_back(m.host);
    return {spf::LookupStatus::kOk, std::move(hosts)};
  }
  spf::Answer PTR(const std::string& ip) override {
    return Convert(resolver_.LookupPTR(ctx(), ip));
  }

 private:
  const Context& ctx() const { return bounded_.first; }

  static spf::Answer Convert(commerr::Result<std::vector<std::string>> res) {
    if (!res) return Failed(res.error());
    return {res->empty() ? spf::LookupStatus::kVoid : spf::LookupStatus::kOk,
            *std::move(res)};
  }

  // A name without records of the type, or without any, is a void answer;
  // every other failure leaves the question unanswered.
  static spf::Answer Failed(const commerr::Error& err) {
    if (commerr::Is(err, dns::ErrNoData) || commerr::Is(err, dns::ErrNXDomain))
      return {spf::LookupStatus::kVoid, {}};
    return {spf::LookupStatus::kFail, {}};
  }

  std::pair<Context, context::CancelFunc> bounded_;
  dns::Resolver resolver_;
};

}  // namespace

std::shared_ptr<spf::Lookup> DefaultLookup(const Context& ctx) {
  return std::make_shared<ResolverLookup>(ctx);
}

}  // namespace vorn::smtp::checker
