// The received message rebuilt from the milter's change requests.
#pragma once

#include <string>
#include <string_view>

#include "milter/milter.h"

namespace vorn::smtp::checker {

// Whether the milter asked for any change.
bool HasChanges(const milter::lastAction& action);

// `message` with the new subject, the added and changed fields and the
// new body of `action`. Fields are appended as CRLF, name, ": ", value
// after the header block; a change to a field the block lacks (or has
// fewer of than its index) is appended the same way.
std::string Rewrite(std::string_view message, const milter::lastAction& action);

}  // namespace vorn::smtp::checker
