// The fixture of the facade's tests: a generation over a real settings
// database in a fresh directory, and a plugin pool of its own holding two
// fake storage plugins, a pooled kind-2 plugin that is no storage, and
// placeholders of the other required kinds.
#pragma once

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <any>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/vornfuncs/mail_storages.h"
#include "plugins/loader.h"
#include "testing/fake_mailstorage.h"
#include "testing/journal_capture.h"
#include "testing/settings_db.h"

namespace vorn::mailstorage {

using Strings = std::vector<std::string>;
using Shown = std::map<std::string, std::string>;

// A parameter value as text: texts as they are, integers, yes/no, lists in
// brackets, records passed by pointer as "ptr:" and the address; values of
// any other type as "?", so that a parameter of the wrong type shows.
inline std::string ShowValue(const std::any& value) {
  if (auto* text = std::any_cast<std::string>(&value)) return *text;
  if (auto* number = std::any_cast<int64_t>(&value))
    return std::to_string(*number);
  if (auto* yes = std::any_cast<bool>(&value)) return *yes ? "true" : "false";
  if (auto* list = std::any_cast<Strings>(&value)) {
    return "[" + fmt::format("{}", fmt::join(*list, ",")) + "]";
  }
  if (auto* object =
          std::any_cast<const vorntypes::CalendarObjectWithData*>(&value)) {
    return fmt::format("ptr:{}", static_cast<const void*>(*object));
  }
  if (auto* attendee =
          std::any_cast<const vorntypes::CalendarAttendee*>(&value)) {
    return fmt::format("ptr:{}", static_cast<const void*>(*attendee));
  }
  return "?";
}

inline Shown Show(const vorntypes::Params& params) {
  Shown shown;
  for (const auto& [name, value] : params) shown[name] = ShowValue(value);
  return shown;
}

// The failure of a result, none on success.
template <typename T>
commerr::Error ErrOf(const commerr::Result<T>& result) {
  return result ? commerr::Error() : result.error();
}

inline std::string Ptr(const void* record) {
  return fmt::format("ptr:{}", record);
}

class FacadeTest : public ::testing::Test {
 protected:
  FacadeTest() {
    auto other = [](const char* name, int64_t kind) {
      return std::make_shared<testing::FakePlugin<>>(name, kind);
    };
    EXPECT_FALSE(plugins::LoadPlugins(
        ctx, {store, second, other("notStorage", vorntypes::kMailStorage),
              other("udb", vorntypes::kUserDB),
              other("queue", vorntypes::kSmtpQueue),
              other("sdb", vorntypes::kSettingsDb)}));
  }

  // Binds `domain` as given, bypassing the facade.
  void Bind(const std::string& domain, const std::string& plugin = "fake") {
    ASSERT_FALSE(vornfuncs::SetMailStorage(
        ctx, {.MailDomain = domain, .PluginName = plugin, .PluginDesc = "d"}));
  }

  // The text of an error without its trace.
  static std::string Text(const commerr::Error& err) {
    return commerr::UnTrace(err).Text();
  }

  // The debug lines written so far.
  Strings DebugLines() {
    Strings lines;
    for (const auto& [priority, line] : journal.lines()) lines.push_back(line);
    return lines;
  }

  testing::JournalCapture journal;
  testing::Generation gen;
  const context::Context& ctx = gen.ctx;
  std::shared_ptr<testing::FakeMailstorage> store =
      std::make_shared<testing::FakeMailstorage>("fake", "Fake storage");
  std::shared_ptr<testing::FakeMailstorage> second =
      std::make_shared<testing::FakeMailstorage>("second", "Second storage");
};

}  // namespace vorn::mailstorage
