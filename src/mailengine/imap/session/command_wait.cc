#include <chrono>
#include <utility>

#include "lib/commerr/commerr.h"
#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

bool Session::GoneQuiet() {
  // Back from WaitCommand: the command's time runs on.
  if (lineDeadline_) return false;
  // Bytes read ahead are a command already on its way.
  if (Reader.HoldsBlock()) return false;
  // Thousands of sessions may wait at once.
  if (Mbox) Mbox->ReleaseMemory();
  const auto now = std::chrono::steady_clock::now();
  const auto line_deadline = Reader.LineDeadline();
  const auto idle_deadline = now + IndexIdleLimit();
  if (idle_deadline >= line_deadline) return false;
  Conn->SetReadDeadline(idle_deadline);
  // Anything but the end of the wait (bytes, the end, a failure) is the
  // read's to find.
  if (!Conn->WaitReadable().Timeout()) return false;
  if (Mbox) Mbox->Suspend();
  lineDeadline_ = line_deadline;
  return true;
}

void Session::WaitCommand() {
  Conn->SetReadDeadline(lineDeadline_);
  Conn->WaitReadable();
}

commerr::Result<helpers::NetReader::Line> Session::readCommand() {
  // After a quiet while the line must come by the time counted from the
  // start of the wait; otherwise the read's own time limit holds.
  if (auto deadline = std::exchange(lineDeadline_, std::nullopt)) {
    Conn->SetReadDeadline(*deadline);
    Error err = Conn->WaitReadable();
    if (err.Timeout()) return commerr::Fail(commerr::Trace(err));
  }
  return Reader.ReadLine();
}

}  // namespace vorn::imap::session
