#include "mailengine/smtp/checker/checker.h"

namespace vorn::checker {
namespace {

// Answers every question with a failure, so that SPF ends in temperror
// and the check fails, until a resolver is bound here.
class Unbound : public spf::Lookup {
 public:
  spf::Answer TXT(const std::string&) override { return Fail(); }
  spf::Answer A(const std::string&) override { return Fail(); }
  spf::Answer AAAA(const std::string&) override { return Fail(); }
  spf::Answer MX(const std::string&) override { return Fail(); }
  spf::Answer PTR(const std::string&) override { return Fail(); }

 private:
  static spf::Answer Fail() { return {spf::LookupStatus::kFail, {}}; }
};

}  // namespace

std::shared_ptr<spf::Lookup> DefaultLookup() {
  return std::make_shared<Unbound>();
}

}  // namespace vorn::checker
