#include "plugin_userdb_jsonfile/udb/loaded_json.h"

#include <fmt/core.h>
#include <sys/stat.h>

#include <optional>

#include "lib/commerr/commerr.h"
#include "lib/helpers/paths.h"
#include "lib/journal/journal.h"
#include "logutils/logutils.h"
#include "logutils/stored_dir.h"
#include "plugin_userdb_jsonfile/plugin_errors/plugin_errors.h"
#include "plugin_userdb_jsonfile/tools/tools.h"
#include "plugin_userdb_jsonfile/udb/codec.h"
#include "plugin_userdb_jsonfile/udb/files.h"
#include "plugin_userdb_jsonfile/udb/parsed_cache.h"
#include "plugin_userdb_jsonfile/udb/paths.h"

namespace vorn::plugin_userdb_jsonfile::udb {
namespace {

// The save itself; the caller holds the source's write lock. A directory
// the server cannot write is refused as its settings field, so that the
// console page of the change says what keeps it from being stored.
Error WriteDB(const std::string& path, const structs::JsonDB& db) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return commerr::Trace(commerr::New(fmt::format("{} is a directory", path)));
  }
  if (Error err = helpers::RefuseDataDir(tools::kDirLabel, DirOf(path))) {
    return commerr::Trace(err);
  }
  if (Error err = MkdirAll(DirOf(path), 0700)) return commerr::Trace(err);
  if (Error err = helpers::ReplaceFile(path, EncodeDB(db)))
    return commerr::Trace(err);
  return {};
}

// The database in the file at `path`. A missing file (or directory) is a
// failure like any other: it may be away for a moment (moved aside, or
// being saved by an editor that removes it first), and an empty database
// written in its place would make every user unknown, or replace the one
// being put back. Only the settings form writes an empty file, that of a
// new source or of one moved to a directory without its file
// (CreateEmptyDB).
Result<std::shared_ptr<const structs::JsonDB>> ReadDB(const Context& ctx,
                                                      const std::string& path) {
  struct stat st;
  const bool seen = ::stat(path.c_str(), &st) == 0;
  auto db = ReadParsed(ctx, path, seen ? &st : nullptr);
  if (!db) return commerr::Fail(commerr::Trace(db.error()));
  return db;
}

Result<LoadedJson> Load(const Context& ctx, const std::string& root,
                        const std::string& source_id) {
  if (!tools::SourceIDListed(ctx, root, source_id)) {
    return commerr::Fail(plugin_errors::ErrNoSuchID);
  }
  auto params = tools::ReadParams(ctx, root, source_id);
  if (!params) return commerr::Fail(commerr::Trace(params.error()));
  // Reading needs no write access: a database on a read-only file system,
  // or in a directory of another owner, still serves its users.
  const std::string setting = tools::DirKey(root, source_id);
  auto dir = logutils::StoredDir(setting, tools::kDirLabel, params->Dir,
                                 helpers::DirUse::kRead);
  if (!dir) return commerr::Fail(commerr::Trace(dir.error()));
  auto path = DBPath(*dir, source_id);
  if (!path) return commerr::Fail(commerr::Trace(path.error()));

  auto db = ReadDB(ctx, *path);
  if (!db) {
    // Said as the directory's own faults are: the setting names the
    // provider, whose users cannot be known meanwhile.
    logutils::SystemError(fmt::format(
        "setting {} holds a directory whose user database cannot be read "
        "(\"{}\": {})",
        setting, *dir, commerr::UnTrace(db.error()).Text()));
    return commerr::Fail(
        commerr::Trace(plugin_errors::Unreadable(*path, db.error())));
  }
  return LoadedJson(std::move(*db), std::move(*params), std::move(*path),
                    source_id);
}

}  // namespace

LoadedJson::LoadedJson(std::shared_ptr<const structs::JsonDB> db,
                       structs::JsonFileParams params, std::string path,
                       std::string id)
    : Params(std::move(params)),
      Path(std::move(path)),
      ID(std::move(id)),
      db_(std::move(db)) {}

structs::JsonDB& LoadedJson::MutableDB() {
  if (!own_) {
    own_ = std::make_shared<structs::JsonDB>(*db_);
    db_ = own_;
  }
  return *own_;
}

Error LoadedJson::SaveDB(const Context& ctx) const {
  std::optional<SourceLock> lock;
  if (!lock_ || lock_->id() != ID) lock.emplace(ID);
  Error err = WriteDB(Path, DB());
  if (err) journal::Debug(ctx, commerr::Trace(err));
  return err;
}

Result<LoadedJson> LoadJsonDB(const Context& ctx, const std::string& root,
                              const std::string& source_id) {
  return Load(ctx, root, source_id);
}

Result<LoadedJson> LoadJsonDBForUpdate(const Context& ctx,
                                       const std::string& root,
                                       const std::string& source_id) {
  auto lock = std::make_unique<SourceLock>(source_id);
  auto loaded = Load(ctx, root, source_id);
  if (!loaded) return loaded;
  loaded->lock_ = std::move(lock);
  return loaded;
}

}  // namespace vorn::plugin_userdb_jsonfile::udb
