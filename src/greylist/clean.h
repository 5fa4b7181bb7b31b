// The steps shared by the entry operations and the cleaning pass. The Must
// forms raise the first failed settings access; callers run them inside
// noerrors::PanicToError.
#pragma once

#include <string>

#include "greylist/greylist.h"

namespace vorn::greylist {

// Take the entry off its list and delete its timestamp key.
void delGrelisted(const Context& ctx, const std::string& entry);
void delWhitelisted(const Context& ctx, const std::string& entry);

// The cleaning pass: removes the entries whose lifetime has ended, unless a
// pass runs already or the last one is less than an interval old.
Error cleanExpired(const Context& ctx, const Clock& now);

}  // namespace vorn::greylist
