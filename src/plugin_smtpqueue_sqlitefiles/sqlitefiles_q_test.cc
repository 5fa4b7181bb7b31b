// The plugin face: identity, settings form, Do and Web dispatch, the
// in-memory and spool buffers.
#include "plugin_smtpqueue_sqlitefiles/sqlitefiles_q.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "lib/commerr/commerr.h"
#include "lib/commerr/refusal.h"
#include "lib/gojson/gojson.h"
#include "panelkit/tk/result.h"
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

  const std::string other = q.env().dir() + "/srv/q";
  ASSERT_FALSE(p.SetSettings(q.ctx(), "", {{"SMTPQueueDir", other}}));
  EXPECT_EQ(FormValue(*p.GetSettings(q.ctx(), "")), other);
  ASSERT_FALSE(p.DelSettings(q.ctx(), ""));
  EXPECT_EQ(FormValue(*p.GetSettings(q.ctx(), "")), other);
  // A directory that is missing, empty or relative would put the index
  // into the server's working directory, and one the server cannot make
  // would leave it without a queue: refused by the check and by the save
  // alike, naming the field, the stored one kept.
  const std::string file = q.env().dir() + "/file";
  std::ofstream(file) << "x";
  const std::string absolute =
      "нужен абсолютный путь к каталогу (начинается с «/»)";
  const std::pair<vorntypes::FormParams, std::string> refused[] = {
      {{}, absolute},
      {{{"SMTPQueueDir", ""}}, absolute},
      {{{"SMTPQueueDir", "q"}}, absolute},
      {{{"SMTPQueueDir", "./srv/q"}}, absolute},
      {{{"SMTPQueueDir", file}}, "это не каталог"},
      {{{"SMTPQueueDir", file + "/q"}}, "часть пути — не каталог"},
  };
  for (const auto& [options, need] : refused) {
    const std::string want =
        "Поле «Root directory path of smtp queue files»: " + need;
    EXPECT_EQ(commerr::RefusalText(p.SetSettings(q.ctx(), "", options)), want);
    vorntypes::Params args(options.begin(), options.end());
    auto checked = p.Do(q.ctx(), "check", args);
    ASSERT_FALSE(checked);
    EXPECT_EQ(commerr::RefusalText(checked.error()), want);
  }
  EXPECT_EQ(FormValue(*p.GetSettings(q.ctx(), "")), other);
  auto checked =
      p.Do(q.ctx(), "check", {{"SMTPQueueDir", q.env().dir() + "/new"}});
  ASSERT_TRUE(checked) << checked.error().Text();
  EXPECT_FALSE(std::filesystem::exists(q.env().dir() + "/new"));
  EXPECT_EQ(FormValue(*p.GetSettings(q.ctx(), "")), other);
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

  const std::string other = q.env().dir() + "/srv/q";
  ASSERT_FALSE(p.SetSettings(q.ctx(), "", {{"SMTPQueueDir", other}}));
  config = p.Do(q.ctx(), "get_config", {});
  EXPECT_EQ(gojson::Marshal(std::any_cast<gojson::Json>(*config)),
            "{\"SMTPQueueDir\":\"" + other + "\"}");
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

// A queue whose directory could not be used at its opening says why on
// every page, and to the dashboard; the next good opening forgets it.
TEST(SqliteFilesQTest, AQueueThatDidNotOpenSaysWhyOnEveryPage) {
  QueueEnv q(/*open=*/false);
  sqlitefilesQ p(
      {{"main", [](const context::Context&, const vorntypes::FormParams&) {
          return std::any(std::string("page"));
        }}});
  auto fault = [&] {
    auto answer = p.Do(q.ctx(), "fault", {});
    EXPECT_TRUE(answer) << answer.error().Text();
    return answer ? std::any_cast<std::string>(*answer) : "";
  };
  EXPECT_EQ(fault(), "");
  std::ofstream(q.QueueDir()) << "x";
  ASSERT_TRUE(p.Open(q.ctx()));
  const std::string why =
      "Поле «Root directory path of smtp queue files»: это не каталог";
  EXPECT_EQ(fault(), why);
  auto page = p.Web(q.ctx(), "", "main", {});
  ASSERT_TRUE(page) << page.error().Text();
  const auto& shown = std::any_cast<const vorntypes::WebPage&>(*page);
  EXPECT_EQ(shown->Title, "Очередь SMTP не работает");
  EXPECT_THAT(shown->Block.Html(0), ::testing::HasSubstr(why));
  EXPECT_FALSE(p.Web(q.ctx(), "", "other", {}));

  std::filesystem::remove(q.QueueDir());
  ASSERT_FALSE(p.Open(q.ctx()));
  EXPECT_EQ(fault(), "");
  page = p.Web(q.ctx(), "", "main", {});
  ASSERT_TRUE(page);
  EXPECT_EQ(std::any_cast<std::string>(*page), "page");
  ASSERT_FALSE(p.Close(q.ctx()));
}

// A directory made unusable while the queue is open: the console's
// operations open the index there afresh, so the pages and the dashboard
// say why at once, and stop saying it once the directory is mended.
TEST(SqliteFilesQTest, AQueueWhoseDirectoryBreaksWhileOpenSaysWhy) {
  QueueEnv q(/*open=*/false);
  sqlitefilesQ p(
      {{"main", [](const context::Context&, const vorntypes::FormParams&) {
          return std::any(std::string("page"));
        }}});
  ASSERT_FALSE(p.Open(q.ctx()));
  std::filesystem::rename(q.QueueDir(), q.QueueDir() + ".moved");
  std::ofstream(q.QueueDir()) << "x";
  auto fault = p.Do(q.ctx(), "fault", {});
  ASSERT_TRUE(fault) << fault.error().Text();
  EXPECT_EQ(std::any_cast<std::string>(*fault),
            "Поле «Root directory path of smtp queue files»: это не каталог");
  auto page = p.Web(q.ctx(), "", "main", {});
  ASSERT_TRUE(page) << page.error().Text();
  EXPECT_EQ(std::any_cast<const vorntypes::WebPage&>(*page)->Title,
            "Очередь SMTP не работает");

  std::filesystem::remove(q.QueueDir());
  std::filesystem::rename(q.QueueDir() + ".moved", q.QueueDir());
  EXPECT_EQ(std::any_cast<std::string>(*p.Do(q.ctx(), "fault", {})), "");
  page = p.Web(q.ctx(), "", "main", {});
  ASSERT_TRUE(page);
  EXPECT_EQ(std::any_cast<std::string>(*page), "page");
  ASSERT_FALSE(p.Close(q.ctx()));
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
