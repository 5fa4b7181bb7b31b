#include <chrono>
#include <utility>

#include "lib/commerr/commerr.h"
#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

bool Session::GoneQuiet() {
  // Back from WaitCommand: the command's time runs on.
  if (lineDeadline_) return false;
  const auto now = std::chrono::steady_clock::now();
  lineDeadline_ = now + LineTimeout();
  // Bytes read ahead are a command already on its way.
  if (Reader.HoldsBlock()) return false;
  // Thousands of sessions may wait at once.
  if (Mbox) Mbox->ReleaseMemory();
  const auto idle_deadline = now + IndexIdleLimit();
  if (idle_deadline >= lineDeadline_) return false;
  Conn->SetReadDeadline(idle_deadline);
  // Anything but the end of the wait (bytes, the end, a failure) is the
  // read's to find.
  if (!Conn->WaitReadable().Timeout()) return false;
  if (Mbox) Mbox->Suspend();
  return true;
}

void Session::WaitCommand() {
  Conn->SetReadDeadline(lineDeadline_);
  Conn->WaitReadable();
}

commerr::Result<helpers::NetReader::Line> Session::readCommand() {
  auto deadline = std::exchange(lineDeadline_, std::nullopt);
  if (deadline && !Reader.HoldsBlock()) {
    Conn->SetReadDeadline(*deadline);
    Error err = Conn->WaitReadable();
    if (err.Timeout()) return commerr::Fail(commerr::Trace(err));
  }
  return Reader.ReadLine();
}

}  // namespace vorn::imap::session
