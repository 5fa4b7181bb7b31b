// The typed settings tree: one holder with a fixed settings-database key for
// every global setting. One tree is built per configuration generation and
// carried in every context of that generation under "ctx_params".
// InitSettings writes the first-run defaults through it.
#pragma once

#include <memory>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vornsettings/auth.h"
#include "lib/vornsettings/cals.h"
#include "lib/vornsettings/http_svc.h"
#include "lib/vornsettings/imap.h"
#include "lib/vornsettings/lmtp.h"
#include "lib/vornsettings/log.h"
#include "lib/vornsettings/queue.h"
#include "lib/vornsettings/reports.h"
#include "lib/vornsettings/smtp.h"
#include "lib/vornsettings/spamav.h"
#include "lib/vornsettings/srv.h"
#include "lib/vornsettings/system.h"
#include "lib/vornsettings/transport_encryption.h"
#include "lib/vornsettings/web.h"
#include "lib/vorntypes/ctxvalues.h"

namespace vorn::vornsettings {

struct Settings {
  srv::Srv Srv;
  auth::Auth Auth;
  smtp::SMTP SMTP;
  queue::Queue Queue;
  lmtp::LMTP LMTP;
  imap::IMAP IMAP;
  web::Web Web;
  http_svc::HTTP HTTP;
  spamav::SpamAV SpamAV;
  transport_encryption::TransportEnc TransportEnc;
  system::System System;
  log::Log Log;
  reports::Reports Reports;
  cals::Calendars Cals;
};

// A new tree. Building touches no database: the holders reach the settings
// database through the context of each call.
std::shared_ptr<const Settings> New();

// `ctx` with `settings` stored under "ctx_params".
context::Context WithSettings(const context::Context& ctx,
                              std::shared_ptr<const Settings> settings);

// The tree carried by `ctx`; every context of the system carries one, so
// its absence is a programming error.
const Settings& FromContext(const context::Context& ctx);

// Writes the default of every setting that has one and whose key is not
// stored, through the tree carried by `ctx`, with the data directory of the
// context values, and answers the first failed read or write (traced); the
// writes before it stay. A stored value is never replaced, whatever it is,
// so a database that lost its "ServerName" keeps its bindings. Nothing is
// written while "ServerName" holds a value. "ServerName" is written last, so
// a run that stops part of the way leaves it empty and the next run writes
// the missing defaults instead of leaving keys that read as zero.
commerr::Error InitSettings(const context::Context& ctx);

// `parent` carrying a generation: `values` under "ctx_values" and a new
// tree under "ctx_params".
context::Context WithGeneration(
    const context::Context& parent,
    std::shared_ptr<vorntypes::CtxValuesStruct> values);

}  // namespace vorn::vornsettings
