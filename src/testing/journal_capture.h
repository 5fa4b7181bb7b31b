// Captures journal lines in unit tests.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/journal/sink.h"

namespace vorn::testing {

// Registers a journal sink that appends each message and its priority to a list under a lock, and
// hands out copies of that list.
class JournalCapture {
 public:
  JournalCapture() {
    journal::SetSink([this](int priority, std::string_view msg) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(priority, std::string(msg));
    });
  }
  // The sink holds this object's address, so it must be gone before the members are.
  ~JournalCapture() { journal::SetSink(nullptr); }

  std::vector<std::pair<int, std::string>> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<int, std::string>> lines_;
};

}  // namespace vorn::testing
