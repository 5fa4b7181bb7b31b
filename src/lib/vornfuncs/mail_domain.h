// The spelling of a mail domain in the plugin bindings.
#pragma once

#include <string>
#include <string_view>

namespace vorn::vornfuncs {

// `domain` trimmed of white space and lower-cased: the form in which the
// bindings store a mail domain and in which their lookups compare it, so a
// domain given in any case names the same binding.
std::string NormalMailDomain(std::string_view domain);

}  // namespace vorn::vornfuncs
