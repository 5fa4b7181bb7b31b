// The older element family, still used by the sign-in page: children are
// values of any kind, walked recursively (nested lists are flattened, values
// that are neither nodes nor lists render as nothing).
#pragma once

#include <any>
#include <string>
#include <vector>

#include "lib/htmlbuilder/node.h"

namespace vorn::htmlbuilder {

// Entries: El, Children, std::vector<El>; anything else renders as nothing.
using Children = std::vector<std::any>;

El Text(std::string text);
El Tag(std::string name, Params params, Children children);
El CompactTag(std::string name, Params params, Children children);
El Html(Params params, Children children);
El Div(Params params, Children children);
El SpanLine(Params params, Children children);
El Input(Params params);

}  // namespace vorn::htmlbuilder
