// The tools page over a pool of its own holding a test-only tool plugin.
#include "ctl_ng/actions/misc/misc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/ctx.h"
#include "testing/fake_plugin.h"
#include "testing/journal_capture.h"
#include "types/plugin_pool.h"

namespace vorn::ctl_ng::actions::misc {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A tool plugin with pages, answering `answer` and keeping what it got.
class Tool : public testing::FakePlugin<> {
 public:
  using FakePlugin::FakePlugin;
  // Set by each test before the call. It is a std::any, so a test can also hand back something
  // that is not a page.
  std::any answer;
  // Stays empty until Web is called, which lets a test tell that the call arrived as well as what
  // it carried.
  std::optional<std::tuple<std::string, std::string, vorntypes::FormParams>>
      got;

  commerr::Result<std::any> Web(const context::Context&,
                                const std::string& instance,
                                const std::string& action,
                                vorntypes::FormParams params) override {
    got.emplace(instance, action, params);
    return answer;
  }
  bool WebExists(const context::Context&) override { return true; }
};

// Registers one tool in a pool made for the test, so the list holds that tool and nothing else.
class MiscPagesTest : public ::testing::Test {
 protected:
  MiscPagesTest() {
    // `ctx_` was built from `values_` before this body runs and finds the pool through that shared
    // struct.
    values_->Plugins = pool_;
    EXPECT_FALSE(pool_->Set(ctx_, "tool", vorntypes::kMisc, tool_));
  }

  std::shared_ptr<vorntypes::CtxValuesStruct> values_ =
      testing::DebugValues(true);
  std::shared_ptr<types::PluginPool> pool_ =
      std::make_shared<types::PluginPool>();
  // The description carries markup on purpose, to show that the list escapes it.
  std::shared_ptr<Tool> tool_ =
      std::make_shared<Tool>("tool", vorntypes::kMisc, "<b>desc</b>");
  // Must stay below `values_`, since members are initialised in declaration order.
  context::Context ctx_ = testing::CtxWith(values_);
  structs::Session session_;
};

// Edit and ListPage share a signature, so one loop holds both to the same output.
TEST_F(MiscPagesTest, ListShowsEachToolWithItsPanel) {
  for (auto page : {ListPage, Edit}) {
    std::string html = page(ctx_, &session_, {}).Block.Html(0);
    EXPECT_THAT(html, HasSubstr("<b>&lt;b&gt;desc&lt;/b&gt;</b>"));
    EXPECT_THAT(
        html, HasSubstr("name=\"plugin_name\" type=\"hidden\" value=\"tool\""));
    EXPECT_THAT(html, HasSubstr("value=\"misc_ctl\""));
    EXPECT_THAT(
        html, HasSubstr("name=\"sub_action\" type=\"hidden\" value=\"main\""));
    EXPECT_THAT(
        html, HasSubstr("name=\"PluginName\" type=\"hidden\" value=\"tool\""));
    EXPECT_THAT(html, HasSubstr("value=\"Панель управления\""));
    // The description's own tags must not come through unescaped; the bold tag expected above
    // encloses the escaped text.
    EXPECT_THAT(html, Not(HasSubstr("<b>desc</b>")));
  }
}

TEST_F(MiscPagesTest, CtlHandsTheFieldsToTheTool) {
  // A page is handed over as a shared_ptr to tk::Result inside the std::any. The first failure
  // below answers with a string instead and is refused.
  tool_->answer = std::make_shared<tk::Result>(
      tk::Result{.Title = "Tool page", .Block = elements::Text("tool body")});
  tk::Result page =
      Ctl(ctx_, &session_,
          {{"sub_action", "main"}, {"PluginName", "tool"}, {"x", "1"}});
  EXPECT_EQ(page.Title, "Tool page");
  EXPECT_THAT(page.Block.Html(0), HasSubstr("tool body"));
  ASSERT_TRUE(tool_->got);
  auto [instance, action, params] = *tool_->got;
  EXPECT_EQ(instance, "");
  // "sub_action" arrives as the action argument and is no longer among the fields compared below.
  EXPECT_EQ(action, "main");
  // Unlike the settings database's panel, the tool gets its own name.
  EXPECT_EQ(params,
            (vorntypes::FormParams{{"PluginName", "tool"}, {"x", "1"}}));

  // Three ways to fail: an answer that is not a page, a request without "sub_action", and one
  // without "PluginName", for which no plugin is found. Each gives the error page and leaves its
  // reason in the journal.
  struct {
    elements::Params params;
    std::any answer;
    const char* debug;
  } failures[] = {
      {{{"sub_action", "main"}, {"PluginName", "tool"}},
       std::string("no page"),
       "misc_ctl returns invalid result"},
      {{{"PluginName", "tool"}}, std::any(), "no such key: sub_action"},
      {{{"sub_action", "main"}}, std::any(), "plugin not found"},
  };
  for (auto& f : failures) {
    testing::JournalCapture journal;
    tool_->answer = f.answer;
    EXPECT_EQ(Ctl(ctx_, &session_, f.params).Title, "Ошибка") << f.debug;
    ASSERT_FALSE(journal.lines().empty()) << f.debug;
    EXPECT_THAT(journal.lines().front().second, HasSubstr(f.debug));
  }
}

// Tells an empty pool, which is a normal state with a notice, from a pool holding a plugin that
// cannot serve as a tool, which is an error.
TEST_F(MiscPagesTest, NoToolsAndUnreadableTools) {
  auto empty = testing::DebugValues(true);
  empty->Plugins = std::make_shared<types::PluginPool>();
  std::string html =
      ListPage(testing::CtxWith(empty), &session_, {}).Block.Html(0);
  EXPECT_THAT(html, HasSubstr("Нет установленных модулей инструментов"));

  // A kind-99 plugin without the tool operations.
  class NotATool : public testing::FakePlugin<vorntypes::Plugin> {
    using FakePlugin::FakePlugin;
  };
  // The pool accepts the plugin under the tool kind, so the mismatch shows only when the list is
  // read. The good tool is still registered, yet the whole page becomes an error.
  EXPECT_FALSE(
      pool_->Set(ctx_, "other", vorntypes::kMisc,
                 std::make_shared<NotATool>("other", vorntypes::kMisc)));
  EXPECT_EQ(ListPage(ctx_, &session_, {}).Title, "Ошибка");
}

}  // namespace
}  // namespace vorn::ctl_ng::actions::misc
