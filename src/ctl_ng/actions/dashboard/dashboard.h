// The administrator console's home page: the state of the server in five
// blocks, read afresh for every request. The mail-client block is shared
// with the user console's profile page.
#pragma once

#include <string>
#include <vector>

#include "ctl_ng/structs/session.h"
#include "lib/commerr/commerr.h"
#include "lib/context/context.h"
#include "panelkit/elements/elements.h"
#include "panelkit/tk/result.h"

namespace vorn::ctl_ng::actions::dashboard {

using commerr::Result;
using context::Context;
using elements::El;

// One mail domain as the domains and DNS blocks see it.
struct DomainInfo {
  std::string Domain;
  // Empty when the domain has no storage.
  std::string MailStorageStr;
  // One text per user-database provider of the domain, in provider order.
  std::vector<std::string> UsersStorageStrs;
};

// The page of the action "main"; the posted parameters are not read. Any
// block's error, or a setting that cannot be read, gives the error page.
tk::Result Page(const Context& ctx, structs::Session* session,
                elements::Params params);

// Each block is one table row: a header cell with its title and a data
// cell with its content. Settings are read with the Must forms, so callers
// run these inside noerrors::PanicToError.
Result<El> GetSmtpQueueBlock(const Context& ctx);
Result<El> GetDomainsBlock(const Context& ctx);
Result<El> GetAntispamBlock(const Context& ctx);
// The login row is added for every user but the administrator.
Result<El> GetMailBlock(const Context& ctx, const structs::Session& session);
Result<El> GetDnsBlock(const Context& ctx);

// The domains bound to a storage, then the domains of the user-database
// providers, each spelling once.
Result<std::vector<std::string>> getAllDomains(const Context& ctx);
Result<std::vector<DomainInfo>> getDomainInfos(const Context& ctx);

// Markup shared by the blocks.
El RowHeader(El label);
// "background: #fbe1df;" on the label when its value is missing.
El RedWhenMissing(const std::string& label, bool missing);
El Row(El header, std::vector<El> data);
// A table of `table_class` centred on the page.
El CentredTable(const std::string& table_class, std::vector<El> rows);

// The content of a console page made of block rows.
El BlocksTable(std::vector<El> rows);

}  // namespace vorn::ctl_ng::actions::dashboard
