// The folders a mailbox's owner subscribed to, in the mailbox's own
// database. A name may be stored more than once.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/vorntypes/imap.h"

namespace vorn::mdir::mbox {

class subscription final : public vorntypes::ImapSubscription {
 public:
  // Opens the database at `path`, creating its table when missing.
  static commerr::Result<std::shared_ptr<subscription>> Open(
      const std::string& path);
  ~subscription() override;

  commerr::Error Close(const context::Context& ctx) override;
  commerr::Error Subscribe(const context::Context& ctx,
                           const std::string& folder) override;
  commerr::Result<std::vector<std::string>> Subscribed(
      const context::Context& ctx) override;
  commerr::Error Unsubscribe(const context::Context& ctx,
                             const std::string& folder) override;

 private:
  explicit subscription(sqlite3* conn) : conn_(conn) {}
  sqlite3* conn_;
};

}  // namespace vorn::mdir::mbox
