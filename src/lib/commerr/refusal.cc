/*
 * Turns an unusable form value into an error with its own record type, which lets RefusalText pick
 * it out of a chain of wrappers by type. RefuseLong checks posted values against their bounds, and
 * KeepRefusal stores the resulting message in the form.
 */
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
    // Takes the text of the refusal itself, leaving out what wrappers around it say.
    if (dynamic_cast<const Refusal*>(at.node()) != nullptr) return at.Text();
  }
  return std::nullopt;
}

bool Longer(std::string_view text, const Length& length) {
  // A text never has more characters than bytes, so one whose bytes fit needs no counting.
  if (length.bytes || text.size() <= length.most) {
    return text.size() > length.most;
  }
  std::size_t count = 0;
  for (unsigned char c : text) {
    // Every byte but a continuation byte starts a character.
    if ((c & 0xC0) != 0x80 && ++count > length.most) return true;
  }
  return false;
}

Error RefuseLong(std::map<std::string, std::string>& form,
                 const std::vector<BoundField>& fields) {
  Error first;
  for (const BoundField& field : fields) {
    auto it = form.find(std::string(field.name));
    if (it == form.end() || !Longer(it->second, field.length)) continue;
    // Swapped out rather than cleared, which would keep the room.
    std::string().swap(it->second);
    // Later long values are still emptied, but only the first one is reported.
    if (!first) first = Refuse(std::string(field.label), field.length.need);
  }
  return first;
}

void KeepRefusal(std::map<std::string, std::string>& form,
                 const std::string& key, const Error& refusal) {
  if (!refusal) return;
  std::string& message = form[key];
  if (message.empty()) message = refusal.Text();
}

}  // namespace vorn::commerr
