// Form inputs of the older family, in the console's Bootstrap style.
#pragma once

#include <string>

#include "lib/htmlbuilder/htmlbuilder.h"

namespace vorn::htmlbuilder {

El Hidden(const std::string& name, const std::string& value);
El Submit(const std::string& label, const std::string& cls);

// A labelled input group: a caption span with the id "basic-" + name, then
// the input (id = name, aria-describedby = "basic-" + name). `extra` is set
// on the input last and replaces attributes of the same name.
El BsBaseInput(const std::string& name, const std::string& label,
               const std::string& value, const std::string& type,
               const Params& extra);
El BsInput(const std::string& name, const std::string& label,
           const std::string& value);
El BsPassword(const std::string& name, const std::string& label,
              const std::string& value);

// The labelled group of BsBaseInput around any control; the toolkit puts
// its file inputs and text areas into it.
El InputGroup(const std::string& name, const std::string& label, El control);

}  // namespace vorn::htmlbuilder
