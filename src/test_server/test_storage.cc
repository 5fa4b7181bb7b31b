/*
 * Answers storage actions over state that lives in a file between calls. Do holds the lock while
 * it logs the call, loads the file into the two state members, runs the handler and saves the
 * members again; a failure to log, load or save ends the call with an error. The handlers are
 * registered once with pointers to those members, so loading assigns new values to them in place.
 */
#include "test_server/test_storage.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "test_server/calendars.h"
#include "test_server/shared_folders.h"

namespace vorn::test_server {
namespace {

constexpr char kState[] = "storage.json";
constexpr char kLog[] = "do.jsonl";

// The value as JSON: texts, numbers, yes/no and lists of texts; any other
// type (a record passed by pointer) as null.
nlohmann::json ValueJson(const std::any& value) {
  // any_cast matches only the exact type held, so an int or a string literal also ends up as null.
  if (auto* text = std::any_cast<std::string>(&value)) return *text;
  if (auto* number = std::any_cast<int64_t>(&value)) return *number;
  if (auto* yes = std::any_cast<bool>(&value)) return *yes;
  if (auto* list = std::any_cast<std::vector<std::string>>(&value)) {
    return *list;
  }
  return nullptr;
}

commerr::Error FileError(const std::string& what,
                         const std::filesystem::path& path) {
  return commerr::New(what + " " + path.string());
}

}  // namespace

TestStorage::TestStorage(std::filesystem::path dir)
    : FakeMailstorage("testStorage", "Test storage"), dir_(std::move(dir)) {
  testing::AddCalendarActions(actions, &calendars_);
  testing::AddSharedFolderActions(actions, &shared_folders_);
}

commerr::Result<std::any> TestStorage::Do(const context::Context& ctx,
                                          const std::string& action,
                                          vorntypes::Params params) {
  std::lock_guard lock(mu_);
  if (dir_.empty()) {
    return commerr::Fail(commerr::New("VORN_TEST_STORAGE_DIR is not set"));
  }
  // Logged before loading, so that a call is on record even when the state file cannot be read.
  if (commerr::Error err = Log(action, params)) return commerr::Fail(err);
  if (commerr::Error err = Load()) return commerr::Fail(err);
  // Past FakeMailstorage, which would keep every call.
  auto answer = FakePlugin::Do(ctx, action, std::move(params));
  // Saves after a handler's error too; if saving fails, its error replaces the handler's answer.
  if (commerr::Error err = Save()) return commerr::Fail(err);
  return answer;
}

commerr::Error TestStorage::Log(const std::string& action,
                                const vorntypes::Params& params) const {
  nlohmann::json line = {{"action", action},
                         {"params", nlohmann::json::object()}};
  for (const auto& [name, value] : params) {
    line["params"][name] = ValueJson(value);
  }
  std::ofstream out(dir_ / kLog, std::ios::app);
  out << line.dump() << "\n";
  // A write may fail only when the buffer is emptied, so the stream is checked after the flush.
  out.flush();
  if (!out) return FileError("cannot append to", dir_ / kLog);
  return {};
}

commerr::Error TestStorage::Load() {
  std::ifstream in(dir_ / kState);
  // A file that cannot be opened counts as a fresh state. The members are reset because they still
  // hold what the previous action left.
  if (!in) {
    calendars_ = {};
    shared_folders_ = {};
    return {};
  }
  std::stringstream text;
  text << in.rdbuf();
  try {
    nlohmann::json doc = nlohmann::json::parse(text.str());
    calendars_ = CalendarsFromJson(doc.value("calendars", nlohmann::json()));
    shared_folders_ =
        SharedFoldersFromJson(doc.value("shared_folders", nlohmann::json()));
  } catch (const nlohmann::json::exception& e) {
    // An exception from the folders leaves the calendars already replaced. That does no harm to
    // the file, as Do returns before saving and the next call loads both again.
    return commerr::New(std::string("bad ") + kState + ": " + e.what());
  }
  return {};
}

commerr::Error TestStorage::Save() const {
  nlohmann::json doc = {
      {"calendars", CalendarsToJson(calendars_)},
      {"shared_folders", SharedFoldersToJson(shared_folders_)}};
  // Whole or not at all, for a test that reads it meanwhile.
  std::filesystem::path temp = dir_ / (std::string(kState) + ".tmp");
  {
    // The inner block closes the stream before the file is renamed.
    std::ofstream out(temp, std::ios::trunc);
    out << doc.dump(1, '\t') << "\n";
    out.flush();
    if (!out) return FileError("cannot write", temp);
  }
  std::error_code ec;
  // Both names are in the same directory, so the rename replaces the old file in one step.
  std::filesystem::rename(temp, dir_ / kState, ec);
  if (ec) return FileError("cannot rename " + ec.message() + ":", temp);
  return {};
}

}  // namespace vorn::test_server
