// The AUTH mechanisms the server offers.
#pragma once

#include <string>

namespace vorn::session {

// The mechanism names joined by blanks, as EHLO lists them.
std::string AuthMechNames();

}  // namespace vorn::session
