// Runs every case of the RFC 7208 test suite against the evaluator, each
// scenario's zone data served by a stub resolver.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "spf/spf.h"
#include "spf/stub_lookup.h"

namespace vorn::spf {
namespace {

TEST(SpfSuite, EveryCaseGivesAnAllowedResult) {
  std::ifstream in(SPF_SUITE_JSON);
  ASSERT_TRUE(in) << SPF_SUITE_JSON;
  auto scenarios = nlohmann::json::parse(in);
  int total = 0, passed = 0;
  for (const auto& sc : scenarios) {
    for (auto& [name, tc] : sc["tests"].items()) {
      ++total;
      testing::StubLookup dns(sc["zonedata"]);
      auto ip = ParseAddr(tc["host"].get<std::string>());
      Outcome out =
          CheckHost(dns, ip, tc.value("helo", ""), tc.value("mailfrom", ""));
      std::vector<std::string> allowed;
      if (tc["result"].is_array())
        allowed = tc["result"].get<std::vector<std::string>>();
      else
        allowed.push_back(tc["result"].get<std::string>());
      std::string got = ResultWord(out.result);
      if (std::find(allowed.begin(), allowed.end(), got) != allowed.end()) {
        ++passed;
      } else {
        ADD_FAILURE() << sc["description"].get<std::string>() << " / " << name
                      << ": got " << got << ", want " << tc["result"].dump();
      }
    }
  }
  std::cout << "SPF suite: " << passed << " of " << total << " cases pass\n";
  EXPECT_GT(total, 200);
}

}  // namespace
}  // namespace vorn::spf
