// A generation over a real settings database with the first-run defaults
// (grey entries live 24 hours, white ones 720, a pass at most every 300
// seconds) and a clock the test sets.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "greylist/greylist.h"
#include "greylist/keys.h"
#include "lib/vornsettings/settings.h"
#include "testing/settings_db.h"

namespace vorn::greylist {

inline constexpr int64_t kHour = 3600;
// An arbitrary start of the test's time.
inline constexpr int64_t kT = 1'700'000'000;

class GreylistTest : public ::testing::Test {
 protected:
  GreylistTest() {
    EXPECT_FALSE(vornsettings::InitSettings(ctx));
    db->writes.clear();
  }

  testing::Generation gen;
  const Context& ctx = gen.ctx;
  std::shared_ptr<testing::RecordingDb>& db = gen.db;
  int64_t now = kT;
  Clock clock = [this] { return now; };

  // NewGreylist at `at`, which must succeed.
  Greylist At(int64_t at) {
    now = at;
    auto gl = NewGreylist(ctx, clock);
    EXPECT_TRUE(gl) << gl.error().Text();
    return std::move(gl).value();
  }
  std::vector<std::string> List(const std::string& key) {
    return db->GetStringList(ctx, key).value();
  }
  int64_t Int(const std::string& key) { return db->GetInt(ctx, key).value(); }
  // Whether an integer key is stored at all (a missing one reads as 0).
  bool Stored(const std::string& key) {
    return !db->GetIntList(ctx, key).value().empty();
  }
  void SetInt(const std::string& key, int64_t value) {
    ASSERT_FALSE(db->SetInt(ctx, key, value));
  }
};

}  // namespace vorn::greylist
