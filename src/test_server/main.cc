// The server for system tests that need a mail storage with calendars or
// shared folders: vorn's start-up with one more plugin, TestStorage, keeping
// its files in the directory named by VORN_TEST_STORAGE_DIR. Built with the
// tests and never installed.
#include <cstdlib>
#include <memory>

#include "main/process.h"
#include "main/registry.h"
#include "test_server/test_storage.h"

int main() {
  const char* dir = std::getenv("VORN_TEST_STORAGE_DIR");
  auto registry = vorn::main::Registry();
  registry.push_back(
      std::make_shared<vorn::test_server::TestStorage>(dir ? dir : ""));
  return vorn::main::RunProcess(std::move(registry));
}
