#include "lib/msgview/view.h"

namespace vorn::msgview {

commerr::Result<std::shared_ptr<vorntypes::ImapMessage>> NewReaderView(
    std::shared_ptr<vorntypes::MessageReaderWriter>) {
  return commerr::Fail(commerr::New("not implemented"));
}

}  // namespace vorn::msgview
