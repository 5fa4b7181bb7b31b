#include "lib/commerr/commerr.h"
#include "mailengine/smtp/checker/checker.h"
#include "mailengine/smtp/session/session.h"

namespace vorn::smtp::session {

DataResult validator::Data(const context::Context& ctx,
                           vorntypes::MessageReaderWriter& message,
                           Session& s) const {
  // The milter is told about the client itself; sender and recipients
  // travel as arguments, so the record needs no sender of its own.
  checker::checker ch =
      checker::New(s.Sid, s.SenderIP, s.SenderPort, s.HeloHost, "", "");
  auto scan = ch.MilterScan(ctx, s.Sender, s.Recipients.Get(), message);
  if (!scan) return {nullptr, commerr::Trace(scan.error())};
  if (!scan->accepted) return {nullptr, ErrValidateMilterScanDiscard};
  return {scan->replacement, ErrValidateOK};
}

}  // namespace vorn::smtp::session
