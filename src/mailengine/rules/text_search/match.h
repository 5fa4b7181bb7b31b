// Finding a phrase of words in a text, for the body conditions of the
// filtering rules.
#pragma once

#include <string_view>

namespace vorn::text_search {

// Whether the words of `phrase` stand one after the other among the words
// of `text`. Words are the maximal runs of Unicode letters and digits (the
// phrase also keeps "*" in its words), compared in Unicode lower case. A
// text word that breaks a partial match is not tried again as the start of
// a new one, so "a b" is not found in "a a b". A phrase without words is
// never found. Linear in the length of text and phrase.
bool Match(std::string_view text, std::string_view phrase);

// Whether the text word `word` matches the phrase word `pattern`, both
// lower-cased: "*x*" contains x ("*" alone matches every word), "*x" ends
// with x, "x*" begins with x, otherwise the two are equal. A "*" inside a
// pattern is an ordinary character.
bool wordMatch(std::string_view pattern, std::string_view word);

}  // namespace vorn::text_search
