#include "lib/commerr/refusal.h"

#include <fmt/core.h>

namespace vorn::commerr {
namespace {

class Refusal final : public ErrorNode {
 public:
  explicit Refusal(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

}  // namespace

Error Refuse(const std::string& label, const std::string& need) {
  return Error(
      std::make_shared<Refusal>(fmt::format("Поле «{}»: {}", label, need)));
}

std::optional<std::string> RefusalText(const Error& err) {
  for (Error at = err; at; at = at.node()->Unwrap()) {
    if (dynamic_cast<const Refusal*>(at.node()) != nullptr) return at.Text();
  }
  return std::nullopt;
}

}  // namespace vorn::commerr
