// The folders a mailbox's owner subscribed to, in the mailbox's own
// database. A name may be stored more than once.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/vorntypes/imap.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

// The list holds no connection: each operation opens the database for its
// own span. A session keeps the list from login to logout but uses it
// seldom, and an open connection would cost every idle session its memory.
class subscription final : public vorntypes::ImapSubscription {
 public:
  // The list in the database at `path`, its table made when missing and
  // each name of `defaults` that it lacks added.
  static commerr::Result<std::shared_ptr<subscription>> Open(
      const std::string& path, const std::vector<std::string>& defaults);

  // Every later operation fails.
  commerr::Error Close(const context::Context& ctx) override;
  commerr::Error Subscribe(const context::Context& ctx,
                           const std::string& folder) override;
  commerr::Result<std::vector<std::string>> Subscribed(
      const context::Context& ctx) override;
  commerr::Error Unsubscribe(const context::Context& ctx,
                             const std::string& folder) override;

 private:
  explicit subscription(std::string path) : path_(std::move(path)) {}
  // The database opened for one operation; closed when the result goes.
  commerr::Result<std::unique_ptr<sqlite3, void (*)(sqlite3*)>> connect() const;

  std::string path_;
  bool closed_ = false;
};

}  // namespace vorn::plugin_mailstorage_maildir::mbox
