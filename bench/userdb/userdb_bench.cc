// Auth and UserByEmail of the JSON-file user database against a file of
// 10,000 users and 1,000 nested groups, beside one parse of that file. Every
// operation answers from the database as loaded at that moment; the parsed
// copy of an unchanged file saves the parse, which is what these figures
// compare. Then the console's members page of a group of 5,000 users,
// beside one load of its file, for 10,000 and 20,000 users. Last, the
// console's "save_new_user" beside its floor, one load for a change and one
// atomic save of the same file; these grow the file by one user an
// iteration, so they run after the lookups.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "lib/vornfuncs/userdb_providers.h"
#include "lib/vornsettings/settings.h"
#include "lib/vorntypes/ctxvalues.h"
#include "panelkit/tk/result.h"
#include "plugin_settingsdb_sqlite/sqlite_settings_db.h"
#include "plugin_userdb_jsonfile/json_userdb.h"
#include "plugin_userdb_jsonfile/udb/codec.h"
#include "plugin_userdb_jsonfile/udb/password.h"
#include "plugin_userdb_jsonfile/web/web.h"
#include "plugins/userdb/users.h"
#include "types/plugin_pool.h"

namespace {

using vorn::context::Context;
namespace structs = vorn::plugin_userdb_jsonfile::structs;
namespace udb = vorn::plugin_userdb_jsonfile::udb;

constexpr int kUsers = 10000;
constexpr int kGroups = 1000;
constexpr char kID[] = "0123456789abcdef0123456789abcdef";
// The last user in the file: every lookup scans the whole list.
const std::string kUser = fmt::format("user{}@example.com", kUsers - 1);
constexpr char kPassword[] = "correct horse";

std::string Hex32(int i) { return fmt::format("{:032x}", i); }

// `users` users with one alternate address each; groups of ten users, each
// group a member of the group at a tenth of its position, "Masters" at the
// top.
structs::JsonDB Directory(int users = kUsers) {
  structs::JsonDB db;
  std::string digest = udb::PasswordDigest(kPassword);
  for (int i = 0; i < users; ++i) {
    db.Users.push_back(
        {.Uid = Hex32(i),
         .Email = fmt::format("user{}@example.com", i),
         .Password = digest,
         .DisplayName = fmt::format("User {}", i),
         .AlternateEmails = {fmt::format("alt{}@example.com", i)},
         .Quota = 100});
  }
  for (int g = 0; g < kGroups; ++g) {
    structs::JsonGroup group{
        .Gid = Hex32(1000000 + g),
        .Name = g == 0 ? "Masters" : fmt::format("group{}", g),
        .Email = fmt::format("group{}@example.com", g),
        .MemberGroups = structs::NullableList<std::string>::Empty(),
        .MemberUsers = structs::NullableList<std::string>::Empty()};
    for (int u = 0; u < 10; ++u) group.MemberUsers.push_back(Hex32(g * 10 + u));
    db.Groups.push_back(group);
    if (g > 0) db.Groups[g / 10].MemberGroups.push_back(group.Gid);
  }
  return db;
}

struct Fixture {
  Fixture() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "vorn-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    auto values = std::make_shared<vorn::vorntypes::CtxValuesStruct>();
    auto settings = vorn::plugin_settingsdb_sqlite::NewSqliteSettingsDb();
    ctx = vorn::vornsettings::WithGeneration(Context::Background(), values);
    settings->Open(ctx, {{"DatabaseDir", dir}});
    values->Settings = settings;
    auto pool = std::make_shared<vorn::types::PluginPool>();
    pool->Set(ctx, vorn::plugin_userdb_jsonfile::Name, vorn::vorntypes::kUserDB,
              plugin);
    values->Plugins = pool;

    plugin->SetSettings(ctx, kID,
                        {{"Dir", dir}, {"MasterUsersGroup", "Masters"}});
    vorn::vornfuncs::SetUserDBProvider(
        ctx, {.Name = "main",
              .MailDomain = "example.com",
              .PluginName = vorn::plugin_userdb_jsonfile::Name,
              .SourceID = kID});
    text = udb::EncodeDB(Directory());
    std::ofstream(dir + "/jsonUserDB_" + kID + ".gob") << text;
  }
  ~Fixture() {
    ctx_values().Settings->Close(ctx);
    std::filesystem::remove_all(dir);
  }
  vorn::vorntypes::CtxValuesStruct& ctx_values() {
    return vorn::vorntypes::CtxValues(ctx);
  }

  std::string dir;
  std::string text;
  Context ctx = Context::Background();
  std::shared_ptr<vorn::plugin_userdb_jsonfile::jsonUserDB> plugin =
      std::make_shared<vorn::plugin_userdb_jsonfile::jsonUserDB>();
};

Fixture& F() {
  static auto* fixture = new Fixture;
  return *fixture;
}

void ParseFile(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) benchmark::DoNotOptimize(udb::DecodeDB(f.text));
  state.counters["file_bytes"] = static_cast<double>(f.text.size());
}
BENCHMARK(ParseFile)->Unit(benchmark::kMillisecond);

void PluginAuth(benchmark::State& state) {
  Fixture& f = F();
  bool master = state.range(0) != 0;
  // The master of the benchmark is in a group four levels below Masters.
  std::string user = master ? "user9999@example.com" : kUser;
  if (!f.plugin->Auth(f.ctx, kID, user, kPassword, master).value_or(false)) {
    state.SkipWithError("login refused");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        f.plugin->Auth(f.ctx, kID, user, kPassword, master));
  }
}
BENCHMARK(PluginAuth)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void PluginUserByEmail(benchmark::State& state) {
  Fixture& f = F();
  if (f.plugin->UserByEmail(f.ctx, kID, kUser).value_or("") != kUser) {
    state.SkipWithError("user not found");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.plugin->UserByEmail(f.ctx, kID, kUser));
  }
}
BENCHMARK(PluginUserByEmail)->Unit(benchmark::kMicrosecond);

void FacadeAuth(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        vorn::userdb::Auth(f.ctx, kUser, kPassword, false));
  }
}
BENCHMARK(FacadeAuth)->Unit(benchmark::kMicrosecond);

void FacadeUserByEmail(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    benchmark::DoNotOptimize(vorn::userdb::UserByEmail(f.ctx, kUser));
  }
}
BENCHMARK(FacadeUserByEmail)->Unit(benchmark::kMicrosecond);

// A source of its own per user count: Masters holds every other user, 5,000
// in all, and its nine member groups.
constexpr int kMembers = 5000;

std::string MembersSource(int users) {
  static std::map<int, std::string> sources;
  if (auto it = sources.find(users); it != sources.end()) return it->second;
  Fixture& f = F();
  std::string id = fmt::format("{:032x}", users);
  std::string dir = fmt::format("{}/members{}", f.dir, users);
  std::filesystem::create_directories(dir);
  f.plugin->SetSettings(f.ctx, id, {{"Dir", dir}});
  structs::JsonDB db = Directory(users);
  auto& members = db.Groups[0].MemberUsers.MutableItems();
  members.clear();
  for (int i = 0; i < kMembers; ++i) members.push_back(Hex32(2 * i));
  std::ofstream(dir + "/jsonUserDB_" + id + ".gob") << udb::EncodeDB(db);
  return sources[users] = id;
}

// Floor: one load of the file as a change leaves it, read and parsed afresh.
void LoadFile(benchmark::State& state) {
  Fixture& f = F();
  const int users = static_cast<int>(state.range(0));
  const std::string id = MembersSource(users);
  const std::string path =
      fmt::format("{}/members{}/jsonUserDB_{}.gob", f.dir, users, id);
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    auto db = udb::DecodeDB(text);
    if (!db) {
      state.SkipWithError("parse failed");
      return;
    }
    benchmark::DoNotOptimize(db);
  }
}
BENCHMARK(LoadFile)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The members page through the plugin's console entry, rendered. With
// `fresh`, the file is touched first, so the page pays a whole parse too.
void MembersPage(benchmark::State& state, bool fresh) {
  Fixture& f = F();
  const int users = static_cast<int>(state.range(0));
  const std::string id = MembersSource(users);
  const std::string path =
      fmt::format("{}/members{}/jsonUserDB_{}.gob", f.dir, users, id);
  vorn::plugin_userdb_jsonfile::jsonUserDB plugin(
      vorn::plugin_userdb_jsonfile::web::Actions());
  size_t bytes = 0;
  for (auto _ : state) {
    if (fresh)
      std::filesystem::last_write_time(
          path, std::filesystem::file_time_type::clock::now());
    auto page =
        plugin.Web(f.ctx, id, "group_members", {{"gid", Hex32(1000000)}});
    auto* result =
        page ? std::any_cast<vorn::vorntypes::WebPage>(&*page) : nullptr;
    if (!result || (*result)->Title != "Участники группы [Masters]") {
      state.SkipWithError(result ? (*result)->Title.c_str() : "no page");
      return;
    }
    bytes = (*result)->Block.Html(0).size();
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(MembersPage, cached, false)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MembersPage, fresh, true)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);

void LoadAndSave(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    auto loaded = udb::LoadJsonDBForUpdate(
        f.ctx, vorn::plugin_userdb_jsonfile::sdbPluginRoot(), kID);
    if (!loaded) {
      state.SkipWithError("load failed");
      return;
    }
    loaded->MutableDB().Users.push_back({.Uid = Hex32(-1)});
    if (loaded->SaveDB(f.ctx)) {
      state.SkipWithError("save failed");
      return;
    }
  }
}
BENCHMARK(LoadAndSave)->Unit(benchmark::kMillisecond);

void WebSaveNewUser(benchmark::State& state) {
  Fixture& f = F();
  vorn::plugin_userdb_jsonfile::jsonUserDB plugin(
      vorn::plugin_userdb_jsonfile::web::Actions());
  // Every address is new to the file, across repetitions too.
  static int n = 0;
  for (auto _ : state) {
    auto page = plugin.Web(f.ctx, kID, "save_new_user",
                           {{"displayName", "New"},
                            {"email", fmt::format("new{}@example.com", n++)},
                            {"password", kPassword},
                            {"passVerify", kPassword}});
    auto* result =
        page ? std::any_cast<vorn::vorntypes::WebPage>(&*page) : nullptr;
    if (!result || (*result)->Title != "Список пользователей в базе JSON") {
      state.SkipWithError(result ? (*result)->Title.c_str() : "no page");
      return;
    }
  }
}
BENCHMARK(WebSaveNewUser)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
