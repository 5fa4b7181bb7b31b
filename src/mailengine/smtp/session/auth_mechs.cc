#include "mailengine/smtp/session/auth_mechs.h"

namespace vorn::session {

std::string AuthMechNames() { return "PLAIN LOGIN"; }

}  // namespace vorn::session
