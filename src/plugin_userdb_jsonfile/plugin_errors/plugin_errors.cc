/*
 * Builds the plugin's shared error values and the one error that carries data, an unreadable
 * database file with its path and cause. Unreadable() wraps the cause in a node, and
 * UnreadablePath() later finds that node by type, however deeply other errors wrap it.
 */
#include "plugin_userdb_jsonfile/plugin_errors/plugin_errors.h"

#include <memory>

#include "lib/commerr/commerr.h"

namespace vorn::plugin_userdb_jsonfile::plugin_errors {
namespace {

class UnreadableDB final : public commerr::ErrorNode {
 public:
  UnreadableDB(std::string path, commerr::Error cause)
      : path_(std::move(path)), cause_(std::move(cause)) {}
  std::string Text() const override {
    // The text leaves out the path, so a caller that needs it has to ask UnreadablePath().
    return "user database file cannot be read: " +
           commerr::UnTrace(cause_).Text();
  }
  commerr::Error Unwrap() const override { return cause_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  commerr::Error cause_;
};

}  // namespace

const commerr::Error ErrNoSuchID = commerr::New("no db with this ID");
const commerr::Error ErrNoSuchUserEmail =
    commerr::New("no user with this email");
const commerr::Error ErrActionNotFound = commerr::New("action not found");
const commerr::Error ErrNoSettingsForSourceID =
    commerr::New("no settings for this source id");
const commerr::Error ErrNoSuchSourceID = commerr::New("no such sourceID");
const commerr::Error ErrInvalidSourceID = commerr::New("invalid source id");

commerr::Error Unreadable(std::string path, commerr::Error cause) {
  return commerr::Error(
      std::make_shared<UnreadableDB>(std::move(path), std::move(cause)));
}

std::optional<std::string> UnreadablePath(const commerr::Error& err) {
  // Starts at `err` itself and follows Unwrap() inwards, so the outermost match wins; an empty
  // `err` skips the loop and gives nullopt.
  for (commerr::Error at = err; at; at = at.node()->Unwrap()) {
    if (const auto* node = dynamic_cast<const UnreadableDB*>(at.node())) {
      return node->path();
    }
  }
  return std::nullopt;
}

}  // namespace vorn::plugin_userdb_jsonfile::plugin_errors
