// The checks behind RCPT and DATA: whether a recipient, and a received
// message, may be accepted.
#pragma once

#include <memory>
#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/message.h"

namespace vorn::smtp::session {

class Session;

// What the content check of DATA decided.
struct DataResult {
  // The message to queue in place of the received one, when the milter
  // changed it.
  std::shared_ptr<vorntypes::MessageReaderWriter> replacement;
  // ErrValidateOK, ErrValidateMilterScanDiscard, or another (traced) error.
  commerr::Error err;
};

// Holds no state: everything it decides comes from its arguments, the
// session and the settings.
struct validator {
  // One of the ErrValidate values for RCPT, or another (traced) error,
  // vornerrors::ErrUserDBUnavailable among them when a user database that
  // could not be read may hold the recipient. On ErrValidateOK the
  // recipients have been added to the session.
  commerr::Error Rcpt(const context::Context& ctx, const std::string& arg,
                      Session& s) const;
  // The sender checks of DATA: ErrValidateOK or one of the ErrValidate
  // refusals (traced), or another (traced) error, such as
  // vornerrors::ErrUserDBUnavailable when the owner of an authenticated
  // sender's address cannot be read. The session's Sender is
  // replaced by the normalised address, and DnsBlacklisted is filled when
  // the block lists are consulted.
  commerr::Error DataSender(const context::Context& ctx, Session& s) const;
  // The content check of the received `message`: the milter scan for the
  // session's client, sender and recipients. After an error other than a
  // refusal the received message may be gone.
  DataResult Data(const context::Context& ctx,
                  vorntypes::MessageReaderWriter& message, Session& s) const;
};

}  // namespace vorn::smtp::session
