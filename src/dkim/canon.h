// RFC 6376's relaxed canonical forms of a header field and of a body: the
// bytes a DKIM signature covers, as the signer and every verifier make
// them from the message.
#pragma once

#include <string>
#include <string_view>

namespace vorn::dkim {

// `field` is a header field's raw lines: its first line and its
// continuation lines, with or without their line breaks. Its name
// lower-cased, a colon, its value unfolded with every run of blanks made
// one space and none at either end, then CR LF.
std::string RelaxedHeader(std::string_view field);

// Every line of `body` (lines end at LF, with or without a CR before it;
// a last line without one is ended) without the blanks at its end, every
// other run of blanks made one space, leading ones included, and ended by
// CR LF; the empty lines at the end removed, so an empty body stays empty.
std::string RelaxedBody(std::string_view body);

}  // namespace vorn::dkim
