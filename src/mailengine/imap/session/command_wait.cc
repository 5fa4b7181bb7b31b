#include <chrono>

#include "lib/commerr/commerr.h"
#include "lib/helpers/stack.h"
#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

commerr::Result<helpers::NetReader::Line> Session::readCommand() {
  // Bytes read ahead are a command already on its way.
  if (Reader.HoldsBlock()) return Reader.ReadLine();
  // Thousands of sessions may wait at once.
  if (Mbox) Mbox->ReleaseMemory();
  const auto now = std::chrono::steady_clock::now();
  const auto line_deadline = now + LineTimeout();
  const auto idle_deadline = now + IndexIdleLimit();
  if (idle_deadline < line_deadline) {
    Conn->SetReadDeadline(idle_deadline);
    Error err = Conn->WaitReadable();
    if (err.Timeout()) {
      if (Mbox) Mbox->Suspend();
      helpers::ReleaseUnusedStack();
      // The line's own time counts from the start of the wait.
      Conn->SetReadDeadline(line_deadline);
      err = Conn->WaitReadable();
      if (err.Timeout()) return commerr::Fail(commerr::Trace(err));
    }
    // Anything else (bytes, the end, a failure) is the read's to find.
  }
  return Reader.ReadLine();
}

}  // namespace vorn::imap::session
