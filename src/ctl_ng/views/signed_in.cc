#include <chrono>
#include <mutex>
#include <unordered_map>

#include "ctl_ng/views/views.h"
#include "plugins/userdb/users.h"

namespace vorn::ctl_ng::views {
namespace {

using Clock = std::chrono::steady_clock;

// How long an answer of the user databases stands: a user removed there
// loses the console within this time, while a busy user's pages do not ask
// for every request.
constexpr auto kRecheck = std::chrono::seconds(3);
// Beyond this many names the answers are all dropped at once.
constexpr std::size_t kMaxRemembered = 10000;

struct Answer {
  bool exists;
  Clock::time_point at;
};

std::mutex mu;
std::unordered_map<std::string, Answer>& Answers() {
  static auto* answers = new std::unordered_map<std::string, Answer>;
  return *answers;
}

bool MailboxUserExists(const context::Context& ctx, const std::string& name) {
  auto now = Clock::now();
  {
    std::lock_guard lock(mu);
    auto it = Answers().find(name);
    if (it != Answers().end() && now - it->second.at < kRecheck) {
      return it->second.exists;
    }
  }
  auto user = userdb::UserByEmail(ctx, name);
  bool exists = user && !user->empty();
  std::lock_guard lock(mu);
  auto& answers = Answers();
  if (answers.size() >= kMaxRemembered) answers.clear();
  answers[name] = {exists, now};
  return exists;
}

}  // namespace

std::string SignedInUser(const context::Context& ctx,
                         const httplib::Request& req) {
  std::string name = SessionUser(req);
  if (name.empty() || name == kAdminName) return name;
  return MailboxUserExists(ctx, name) ? name : "";
}

}  // namespace vorn::ctl_ng::views
