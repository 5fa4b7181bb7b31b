// The storage plugin of the test server, "testStorage": it offers
// calendars and shared folders and answers their actions over state kept in
// the JSON file "storage.json" of its directory, one member per family of
// actions, and appends every Do it receives to "do.jsonl" there as one
// JSON line {"action": ..., "params": {...}}. The file is read before and
// written after each action, so that a test may change it between requests.
#pragma once

#include <filesystem>
#include <mutex>

#include "testing/calendar_actions.h"
#include "testing/fake_mailstorage.h"
#include "testing/shared_folder_actions.h"

namespace vorn::test_server {

class TestStorage : public testing::FakeMailstorage {
 public:
  explicit TestStorage(std::filesystem::path dir);

  commerr::Result<std::any> Do(const context::Context& ctx,
                               const std::string& action,
                               vorntypes::Params params) override;

 private:
  commerr::Error Log(const std::string& action,
                     const vorntypes::Params& params) const;
  commerr::Error Load();
  commerr::Error Save() const;

  const std::filesystem::path dir_;
  // One action at a time, from reading the file to writing it back.
  std::mutex mu_;
  testing::CalendarState calendars_;
  testing::SharedFolderState shared_folders_;
};

}  // namespace vorn::test_server
