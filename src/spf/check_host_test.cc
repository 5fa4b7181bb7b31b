// Whether a result came from a matching term or from the record's end, and
// how many questions an evaluation asks.
#include <gtest/gtest.h>

#include "spf/spf.h"
#include "spf/stub_lookup.h"

namespace vorn::spf {
namespace {

TEST(CheckHost, TellsDefaultNeutralFromMatchedTerms) {
  struct Case {
    const char* record;
    Result result;
    bool by_default;
  } cases[] = {
      {"v=spf1 ip4:192.0.2.1", Result::kNeutral, true},
      {"v=spf1 ip4:192.0.2.1 ?all", Result::kNeutral, false},
      {"v=spf1 ?ip4:198.51.100.7", Result::kNeutral, false},
      {"v=spf1 redirect=other.example", Result::kNeutral, true},
      {"v=spf1 include:other.example -all", Result::kFail, false},
      {"v=spf1 ip4:198.51.100.0/24 -all", Result::kPass, false},
      {"v=spf1 a:missing.example", Result::kNeutral, true},
      {"v=spf1 a:down.example", Result::kTempError, false},
      {"v=spf1 ip4:1.2.3.4/33", Result::kPermError, false},
  };
  for (const auto& c : cases) {
    testing::StubLookup dns(nlohmann::json{
        {"mail.example", {{{"TXT", c.record}}}},
        {"other.example", {{{"TXT", "v=spf1 ip4:192.0.2.9"}}}},
        {"down.example", {"TIMEOUT"}},
    });
    Outcome out = CheckHost(dns, ParseAddr("198.51.100.7"), "helo.example",
                            "user@mail.example");
    EXPECT_EQ(ResultWord(out.result), std::string(ResultWord(c.result)))
        << c.record;
    EXPECT_EQ(out.by_default, c.by_default) << c.record;
  }
}

TEST(CheckHost, NoRecordIsNoneAndNotDefault) {
  testing::StubLookup dns(nlohmann::json::object());
  Outcome out = CheckHost(dns, ParseAddr("198.51.100.7"), "helo.example",
                          "user@nothing.example");
  EXPECT_EQ(out.result, Result::kNone);
  EXPECT_FALSE(out.by_default);
}

TEST(CheckHost, UnknownClientAddressMatchesNoAddressTerm) {
  testing::StubLookup dns(nlohmann::json{
      {"mail.example",
       {{{"TXT", "v=spf1 ip4:0.0.0.0/0 a -all"}}, {{"A", "192.0.2.1"}}}},
  });
  Outcome out = CheckHost(dns, std::nullopt, "helo.example", "u@mail.example");
  EXPECT_EQ(out.result, Result::kFail);
}

// The client's validated names are asked once however often a record uses
// them: ten %{p} macros in one term asked ten PTR questions and their
// address questions before.
TEST(CheckHost, AsksTheClientsNamesOnceAnEvaluation) {
  std::string many_p;
  for (int i = 0; i < 10; ++i) many_p += "%{p}.";
  struct Case {
    std::string record;
    Result result;
    int questions;  // TXT, PTR, A of its name, then the terms' own
  } cases[] = {
      {"v=spf1 exists:" + many_p + "x.example -all", Result::kFail, 4},
      {"v=spf1 ptr:other.example a:%{p} ptr -all", Result::kPass, 4},
  };
  for (const auto& c : cases) {
    testing::StubLookup dns(nlohmann::json{
        {"mail.example", {{{"TXT", c.record}}}},
        {"7.100.51.198.in-addr.arpa", {{{"PTR", "host.example"}}}},
        {"host.example", {{{"A", "198.51.100.7"}}}},
    });
    Outcome out = CheckHost(dns, ParseAddr("198.51.100.7"), "helo.example",
                            "user@mail.example");
    EXPECT_EQ(ResultWord(out.result), std::string(ResultWord(c.result)))
        << c.record;
    EXPECT_EQ(dns.questions(), c.questions) << c.record;
  }
}

}  // namespace
}  // namespace vorn::spf
