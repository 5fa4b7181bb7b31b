// Texts placed inside the JavaScript string literals of event handlers.
#pragma once

#include <string>
#include <string_view>

namespace vorn::tk {

// `text` as the contents of a single-quoted JavaScript string: backslash,
// CR, LF, U+2028 and U+2029 escaped; quotes escaped, or dropped when
// `drop_quotes`. The handler's HTML escaping is the tree's business.
std::string JsStringContents(std::string_view text, bool drop_quotes);

// "return confirm('...');" asking `warn`.
std::string ConfirmScript(std::string_view warn, bool drop_quotes);

}  // namespace vorn::tk
