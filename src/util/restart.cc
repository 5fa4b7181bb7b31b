#include "util/restart.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>

#include "lib/commerr/commerr.h"
#include "lib/vorntypes/ctxvalues.h"

namespace vorn::util {

namespace {
constexpr char kAnswerKey[] = "restart_after_answer";

std::atomic<int> awaiting_answer{0};

// A line for every request, written before the request's caller goes on,
// in the file that VORN_TEST_RESTART_LOG names: the system tests read it
// after a page's answer to learn whether the page asked for a restart,
// which the journal would tell them only once the second has passed.
void TellTests() {
#ifdef VORN_TEST_HOOKS
  const char* path = std::getenv("VORN_TEST_RESTART_LOG");
  if (path == nullptr) return;
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  constexpr std::string_view kLine = "restart requested\n";
  if (::write(fd, kLine.data(), kLine.size()) < 0) {
    // Nothing to do: the tests find the line missing.
  }
  ::close(fd);
#endif
}

}  // namespace

commerr::Error Restart(const context::Context& ctx) {
  std::optional<context::Context> answered;
  if (const auto* value = context::ValueAs<context::Context>(ctx, kAnswerKey)) {
    answered = *value;
  }
  try {
    std::thread([channel = vorntypes::CtxValues(ctx).Restart,
                 answered = std::move(answered)] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      if (answered) {
        ++awaiting_answer;
        answered->Wait();
        --awaiting_answer;
      }
      // Fails at once when the generation has retired its channel.
      channel->Send(true);
    }).detach();
  } catch (const std::system_error& e) {
    return commerr::Trace(commerr::New(fmt::format("restart: {}", e.what())));
  }
  TellTests();
  return {};
}

context::Context AfterAnswer(const context::Context& ctx,
                             context::Context answered) {
  return ctx.WithValue(kAnswerKey, std::move(answered));
}

namespace internal {

int AwaitingAnswer() { return awaiting_answer.load(); }

}  // namespace internal

}  // namespace vorn::util
