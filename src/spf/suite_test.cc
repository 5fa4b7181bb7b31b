// Runs every case of the RFC 7208 test suite against the evaluator, each
// scenario's zone data served by a stub resolver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "spf/spf.h"
#include "spf/stub_lookup.h"

namespace vorn::spf {
namespace {

// The suite's YAML file: VORN_SPF_SUITE names it (or the folder holding
// it), else the shared folder beside the checkout. Empty when neither has it.
std::filesystem::path FindSuite(std::string& looked) {
  namespace fs = std::filesystem;
  // The places are tried in order, the environment's first, and the first regular file wins. A
  // variable that is set but empty counts as unset.
  std::vector<fs::path> places;
  if (const char* env = std::getenv("VORN_SPF_SUITE"); env && *env) {
    fs::path p(env);
    places.push_back(fs::is_directory(p) ? p / "rfc7208-tests.yml" : p);
  }
  places.emplace_back(SPF_SUITE_DEFAULT);
  for (const auto& p : places) {
    if (fs::is_regular_file(p)) return p;
    // Only places that failed are added, so after a complete miss the skip message lists them all,
    // separated by commas.
    looked += (looked.empty() ? "" : ", ") + p.string();
  }
  return {};
}

// Runs `cmd` through the shell and answers what it writes to standard output, or an empty string
// when the pipe cannot be opened. The unique_ptr closes the pipe on leaving. The exit status is
// not passed on, so the caller has only the text to judge by.
std::string ReadCommand(const std::string& cmd) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  if (!pipe) return out;
  char buf[65536];
  while (size_t n = fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
  return out;
}

TEST(SpfSuite, EveryCaseGivesAnAllowedResult) {
  std::string looked;
  auto suite = FindSuite(looked);
  if (suite.empty()) {
    GTEST_SKIP() << "RFC 7208 suite not found; looked in " << looked
                 << " (set VORN_SPF_SUITE to its file or folder)";
  }
  std::string text = ReadCommand("/usr/bin/python3 '" +
                                 std::string(SPF_SUITE_TO_JSON) + "' '" +
                                 suite.string() + "'");
  // Stops the test here, since parsing an empty text would throw.
  ASSERT_FALSE(text.empty()) << "could not convert " << suite;
  auto scenarios = nlohmann::json::parse(text);
  int total = 0, passed = 0;
  for (const auto& sc : scenarios) {
    for (auto& [name, tc] : sc["tests"].items()) {
      ++total;
      // A new resolver for each case, so that no count of questions carries over from the one
      // before.
      testing::StubLookup dns(sc["zonedata"]);
      auto ip = ParseAddr(tc["host"].get<std::string>());
      Outcome out =
          CheckHost(dns, ip, tc.value("helo", ""), tc.value("mailfrom", ""));
      // The suite gives either one word or a list of acceptable ones; "pass" alone becomes a list
      // of one, and the search below serves both forms.
      std::vector<std::string> allowed;
      if (tc["result"].is_array())
        allowed = tc["result"].get<std::vector<std::string>>();
      else
        allowed.push_back(tc["result"].get<std::string>());
      std::string got = ResultWord(out.result);
      if (std::find(allowed.begin(), allowed.end(), got) != allowed.end()) {
        ++passed;
      } else {
        // Does not end the test, so one run reports every case that differs.
        ADD_FAILURE() << sc["description"].get<std::string>() << " / " << name
                      << ": got " << got << ", want " << tc["result"].dump();
      }
    }
  }
  std::cout << "SPF suite: " << passed << " of " << total << " cases pass\n";
  // Guards against a conversion that yields few or no cases: for `[]` the loops run zero times and
  // nothing else would fail.
  EXPECT_GT(total, 200);
}

}  // namespace
}  // namespace vorn::spf
