// The plugin face: identity, settings form, Do and Web dispatch, the
// in-memory and spool buffers.
#include "plugin_smtpqueue_sqlitefiles/sqlitefiles_q.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "lib/commerr/commerr.h"
#include "lib/gojson/gojson.h"
#include "plugin_smtpqueue_sqlitefiles/structs/file_rw.h"
#include "plugin_smtpqueue_sqlitefiles/structs/spill_rw.h"
#include "plugin_smtpqueue_sqlitefiles/test_env.h"

namespace vorn::plugin_smtpqueue_sqlitefiles {
namespace {

using testutil::ModeOf;
using testutil::QueueEnv;
using Item = std::vector<std::any>;

std::string Text(const commerr::Error& err) {
  return commerr::UnTrace(err).Text();
}

// The one form row's value, after checking its shape.
std::string FormValue(const vorntypes::SettingsDesc& desc) {
  EXPECT_EQ(desc.size(), 1u);
  const auto& row = std::any_cast<const Item&>(desc.at(0));
  EXPECT_EQ(std::any_cast<int64_t>(row.at(0)), 1);
  EXPECT_EQ(std::any_cast<std::string>(row.at(1)), "SMTPQueueDir");
  EXPECT_EQ(std::any_cast<std::string>(row.at(2)),
            "Root directory path of smtp queue files");
  return std::any_cast<std::string>(row.at(3));
}

TEST(SqliteFilesQTest, Identity) {
  QueueEnv q(/*open=*/false);
  auto& p = q.queue();
  EXPECT_EQ(*p.GetName(q.ctx()), "sqliteFilesSmtpQueue");
  EXPECT_EQ(*p.GetDesc(q.ctx()), "Sqlite metadata and message files");
  EXPECT_EQ(*p.GetVersion(q.ctx()), "1.0.0");
  EXPECT_EQ(*p.GetPType(q.ctx()), 3);
  EXPECT_FALSE(p.IsShared(q.ctx()));
  EXPECT_TRUE(p.WebExists(q.ctx()));
  EXPECT_TRUE(p.Init(q.ctx()));
  EXPECT_EQ(sdbPluginRoot(), "plugins|3|sqliteFilesSmtpQueue");
}

TEST(SqliteFilesQTest, SettingsForm) {
  QueueEnv q(/*open=*/false);
  auto& p = q.queue();
  EXPECT_EQ(FormValue(*p.GetSettings(q.ctx(), "ignored")), q.QueueDir());

  for (const std::string& data :
       {std::string("/var/vorn/"), std::string("/var/vorn")}) {
    q.env().values().DataDir = data;
    EXPECT_EQ(FormValue(*p.GetEmptySettings(q.ctx())), "/var/vorn/queue");
  }

  ASSERT_FALSE(p.SetSettings(q.ctx(), "", {{"SMTPQueueDir", "/srv/q"}}));
  EXPECT_EQ(FormValue(*p.GetSettings(q.ctx(), "")), "/srv/q");
  ASSERT_FALSE(p.DelSettings(q.ctx(), ""));
  EXPECT_EQ(FormValue(*p.GetSettings(q.ctx(), "")), "/srv/q");
  // A directory that is missing, empty or relative would put the index
  // into the server's working directory: refused, the stored one kept.
  for (const vorntypes::FormParams& refused :
       {vorntypes::FormParams{}, vorntypes::FormParams{{"SMTPQueueDir", ""}},
        vorntypes::FormParams{{"SMTPQueueDir", "q"}},
        vorntypes::FormParams{{"SMTPQueueDir", "./srv/q"}}}) {
    EXPECT_TRUE(p.SetSettings(q.ctx(), "", refused));
  }
  EXPECT_EQ(FormValue(*p.GetSettings(q.ctx(), "")), "/srv/q");
}

TEST(SqliteFilesQTest, DoDispatch) {
  QueueEnv q;
  auto& p = q.queue();
  auto host = p.Do(q.ctx(), "get_host", {});
  ASSERT_FALSE(host);
  EXPECT_EQ(Text(host.error()), "action not found");

  auto config = p.Do(q.ctx(), "get_config", {});
  ASSERT_TRUE(config) << config.error().Text();
  const auto* json = std::any_cast<gojson::Json>(&*config);
  ASSERT_NE(json, nullptr);
  EXPECT_EQ(gojson::Marshal(*json),
            "{\"SMTPQueueDir\":\"" + q.QueueDir() + "\"}");

  ASSERT_FALSE(p.SetSettings(q.ctx(), "", {{"SMTPQueueDir", "/srv/q"}}));
  config = p.Do(q.ctx(), "get_config", {});
  EXPECT_EQ(gojson::Marshal(std::any_cast<gojson::Json>(*config)),
            "{\"SMTPQueueDir\":\"/srv/q\"}");
}

TEST(SqliteFilesQTest, WebServesItsPageTable) {
  QueueEnv q(/*open=*/false);
  auto page = q.queue().Web(q.ctx(), "", "main", {});
  ASSERT_FALSE(page);
  EXPECT_EQ(Text(page.error()), "action not found");

  sqlitefilesQ with_pages(
      {{"main", [](const context::Context&, const vorntypes::FormParams& f) {
          return std::any(f.at("x"));
        }}});
  page = with_pages.Web(q.ctx(), "", "main", {{"x", "shown"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(std::any_cast<std::string>(*page), "shown");
  EXPECT_FALSE(with_pages.Web(q.ctx(), "", "other", {}));
}

TEST(SqliteFilesQTest, TempBuffersAreIndependentAndTouchNoFile) {
  QueueEnv q(/*open=*/false);
  auto a = *q.queue().GetTempReaderWriter(q.ctx());
  auto b = *q.queue().GetTempReaderWriter(q.ctx());
  ASSERT_TRUE(a->Write(std::string_view("abc")));
  EXPECT_EQ(*b->Size(), 0);
  EXPECT_EQ(a->Name(), "");
  EXPECT_FALSE(std::filesystem::exists(q.QueueDir()));
}

// Past 1 MiB the buffer continues in a private file of the queue directory
// that Destroy removes; what was written in memory comes along.
TEST(SqliteFilesQTest, TempBufferSpillsToAFileBeyondOneMiB) {
  QueueEnv q(/*open=*/false);
  auto rw = *q.queue().GetTempReaderWriter(q.ctx());
  const std::string first(structs::kTempInMemory, 'a');
  ASSERT_TRUE(rw->Write(first));
  EXPECT_EQ(rw->Name(), "");
  ASSERT_TRUE(rw->Write(std::string_view("bc")));
  const std::string path = rw->Name();
  ASSERT_EQ(path, q.QueueDir() + "/tmp/" + rw->FileName());
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ModeOf(q.QueueDir() + "/tmp"), 0700u);
  ASSERT_TRUE(rw->Write(std::string_view("d")));
  EXPECT_FALSE(rw->Sync());
  EXPECT_EQ(*rw->Size(), static_cast<int64_t>(first.size() + 3));
  ASSERT_FALSE(rw->ReOpen());
  EXPECT_EQ(*rw->ReadAll(), first + "bcd");
  EXPECT_FALSE(rw->Destroy());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(rw->Destroy());
}

// What a crash leaves in tmp goes at the next opening; the file of a
// buffer still receiving (across a reload of the same process) stays.
TEST(SqliteFilesQTest, OpenRemovesTemporaryFilesThatNoBufferHolds) {
  QueueEnv q(/*open=*/false);
  auto live = *q.queue().GetTempReaderWriter(q.ctx());
  const std::string text(structs::kTempInMemory + 1, 'x');
  ASSERT_TRUE(live->Write(text));
  const std::string tmp = q.QueueDir() + "/tmp";
  { std::ofstream(tmp + "/0123456789abcdef0123456789abcdef") << "cut"; }
  std::filesystem::create_directory(tmp + "/dir");

  ASSERT_FALSE(q.queue().Open(q.ctx()));
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(tmp)) {
    left.insert(e.path().filename().string());
  }
  EXPECT_EQ(left, (std::set<std::string>{live->FileName(), "dir"}));
  ASSERT_FALSE(live->ReOpen());
  EXPECT_EQ(*live->ReadAll(), text);

  // Destroyed or not, a buffer that is gone holds nothing.
  auto dropped = *q.queue().GetTempReaderWriter(q.ctx());
  ASSERT_TRUE(dropped->Write(text));
  const std::string dropped_path = dropped->Name();
  dropped.reset();
  EXPECT_FALSE(live->Destroy());
  ASSERT_FALSE(q.queue().Open(q.ctx()));
  EXPECT_FALSE(std::filesystem::exists(dropped_path));
  EXPECT_FALSE(std::filesystem::exists(live->Name()));
}

// A kill between deleting a row and removing its file leaves the file; the
// next opening removes it, and nothing of a queued item or of a file
// written after the opening began.
TEST(SqliteFilesQTest, OpenRemovesSpoolFilesThatNoRowNames) {
  QueueEnv q;
  ASSERT_FALSE(q.Add("kept\r\n", "a@example.com"));
  const std::set<std::string> queued = q.SpoolFiles();
  ASSERT_EQ(queued.size(), 1u);
  const std::string orphan = q.SpoolDir() + "/0123456789abcdef0123456789abcdef";
  { std::ofstream(orphan) << "left by a kill"; }
  const auto old =
      std::filesystem::last_write_time(orphan) - std::chrono::seconds(5);
  std::filesystem::last_write_time(orphan, old);
  std::filesystem::create_directory(q.SpoolDir() + "/dir");
  const std::string fresh = q.SpoolDir() + "/fedcba9876543210fedcba9876543210";
  { std::ofstream(fresh) << "still being written"; }
  std::filesystem::last_write_time(
      fresh,
      std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));

  ASSERT_FALSE(q.queue().Open(q.ctx()));
  std::set<std::string> want = queued;
  want.insert({"dir", "fedcba9876543210fedcba9876543210"});
  EXPECT_EQ(q.SpoolFiles(), want);
  EXPECT_EQ(q.SqlInt("select count(*) from queue"), 1);
}

TEST(SqliteFilesQTest, SpoolBufferOperations) {
  QueueEnv q(/*open=*/false);
  auto made = q.queue().GetNewMsgReaderWriter(q.ctx());
  ASSERT_TRUE(made) << made.error().Text();
  auto rw = *made;
  EXPECT_THAT(rw->FileName(), ::testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_EQ(rw->Name(), q.SpoolDir() + "/" + rw->FileName());
  EXPECT_EQ(ModeOf(rw->Name()), 0600u);
  EXPECT_EQ(ModeOf(q.SpoolDir()), 0700u);

  ASSERT_TRUE(rw->Write(std::string_view("hello world")));
  EXPECT_FALSE(rw->Sync());
  EXPECT_EQ(*rw->Size(), 11);
  ASSERT_EQ(*rw->Seek(6, vorntypes::kSeekStart), 6);
  EXPECT_EQ(*rw->ReadAll(), "world");
  char buf[4];
  auto end = rw->Read(buf);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(), commerr::ErrEOF);

  rw->SetFlags({"\\Seen"});
  EXPECT_THAT(rw->GetFlags(), ::testing::ElementsAre("\\Seen"));
  rw->GetParams()["k"] = 1;
  EXPECT_TRUE(rw->GetParams().empty());

  ASSERT_FALSE(rw->ReOpen());
  EXPECT_EQ(*rw->ReadAll(), "hello world");
  ASSERT_FALSE(rw->Close());
  EXPECT_FALSE(rw->Close());
  ASSERT_FALSE(rw->Destroy());
  EXPECT_FALSE(std::filesystem::exists(rw->Name()));
  EXPECT_FALSE(rw->Destroy());
}

}  // namespace
}  // namespace vorn::plugin_smtpqueue_sqlitefiles
