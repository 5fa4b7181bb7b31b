/*
 * Wraps a JSON record in a control-service response; an exception thrown while marshalling becomes
 * a traced error, not a crash.
 */
#include "rpc/tools/tools.h"

#include "lib/commerr/commerr.h"

namespace vorn::tools {

commerr::Result<ctl::Response> ToResponse(const gojson::Json& record) {
  ctl::Response response;
  try {
    response.set_data(gojson::Marshal(record));
  } catch (const std::exception& e) {
    return commerr::Fail(commerr::Trace(commerr::New(e.what())));
  }
  return response;
}

}  // namespace vorn::tools
