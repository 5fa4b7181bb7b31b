// Control-service answers.
#pragma once

#include "ctl.pb.h"
#include "lib/commerr/error.h"
#include "lib/gojson/gojson.h"

namespace vorn::tools {

// A Response whose data is `record` as compact JSON.
commerr::Result<ctl::Response> ToResponse(const gojson::Json& record);

}  // namespace vorn::tools
