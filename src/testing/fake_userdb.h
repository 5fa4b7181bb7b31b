// A user-database plugin for unit tests that stands for a broken provider:
// every user operation fails with `failure` and is recorded; Do answers
// from FakePlugin's table, so a test can make it answer the wrong type.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "lib/commerr/commerr.h"
#include "testing/fake_plugin.h"

namespace vorn::testing {

// Routes each user operation through one private helper that notes the call and then returns the
// configured error. A test sets the error if the default does not suit, runs the code under test,
// and reads the record to see which operations were tried and in what order. Identity, settings
// and Do come from the base class and are not recorded.
class FakeUserDB : public FakePlugin<vorntypes::UserDBPlugin> {
 public:
  explicit FakeUserDB(std::string name, std::string desc = "fake userdb")
      : FakePlugin(std::move(name), vorntypes::kUserDB, std::move(desc)) {}

  // Read anew at each call, so a test can change it between two operations.
  commerr::Error failure = commerr::New("broken provider");
  // "Op(source id,argument)" of each user operation, in order.
  std::vector<std::string> calls;

  // Fails with an error rather than answering false, which keeps a broken provider distinct from a
  // wrong password. The password is left out of the record: user "joe" at source "db1" gives
  // "Auth(db1,joe)".
  commerr::Result<bool> Auth(const context::Context&, const std::string& id,
                             const std::string& user, const std::string&,
                             bool) override {
    return Failed<bool>("Auth", id, user);
  }
  commerr::Result<std::vector<std::string>> ExpandAlias(
      const context::Context&, const std::string& id,
      const std::string& address) override {
    return Failed<std::vector<std::string>>("ExpandAlias", id, address);
  }
  commerr::Result<std::vector<vorntypes::GALObjectInfo>> GetGALAllObjectsInfos(
      const context::Context&, const std::string& id) override {
    // There is no argument to note, so the record for source "db1" reads
    // "GetGALAllObjectsInfos(db1,)", with the comma kept.
    return Failed<std::vector<vorntypes::GALObjectInfo>>(
        "GetGALAllObjectsInfos", id, "");
  }
  commerr::Result<std::optional<vorntypes::GALObjectInfo>> GetGALObjectInfo(
      const context::Context&, const std::string& id,
      const std::string& address) override {
    return Failed<std::optional<vorntypes::GALObjectInfo>>("GetGALObjectInfo",
                                                           id, address);
  }
  commerr::Result<std::string> NormalEmail(
      const context::Context&, const std::string& id,
      const std::string& address) override {
    return Failed<std::string>("NormalEmail", id, address);
  }
  commerr::Result<std::string> UserByEmail(
      const context::Context&, const std::string& id,
      const std::string& address) override {
    return Failed<std::string>("UserByEmail", id, address);
  }
  commerr::Result<int64_t> UserQuotaMB(const context::Context&,
                                       const std::string& id,
                                       const std::string& address) override {
    return Failed<int64_t>("UserQuotaMB", id, address);
  }

 private:
  // T appears only in the return type, so each caller has to name it.
  template <typename T>
  commerr::Result<T> Failed(const std::string& op, const std::string& id,
                            const std::string& arg) {
    calls.push_back(op + "(" + id + "," + arg + ")");
    return commerr::Fail(failure);
  }
};

}  // namespace vorn::testing
