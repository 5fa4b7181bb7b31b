/*
 * Binds the four access lists to their pages and actions. Each list is one constant row of texts,
 * action names and smtpacl functions. The page functions pass a row to ListPage, and the changing
 * ones pass a row and one of its operations to Change. No logic differs between lists, so a
 * difference in behaviour comes from the row.
 */
#include "ctl_ng/actions/smtp_acl/list_page.h"
#include "smtpacl/smtpacl.h"

namespace vorn::ctl_ng::actions::smtp_acl {

// A const object is local to its file by default; the extern declaration in list_page.h is what
// lets other files link to these rows. `field` names the form's input and is also the parameter
// Change reads, so one value serves both.
const AclList kIPWhite = {
    .title = "Белый список IP серверов отправителей",
    .heading = "IP сервера отправителя",
    .placeholder = "IP или CIDR",
    .empty = "Нет адресов IP",
    .table_class = "table-striped w-auto",
    .add_action = "whitelist_ip",
    .remove_action = "unwhitelist_ip",
    .field = "ip",
    .listed = smtpacl::WhitelistedIPs,
    .add = smtpacl::WhitelistIP,
    .remove = smtpacl::UnWhitelistIP,
};
// Shares the field "ip" with the white list, so only the action names tell the two lists' forms
// apart.
const AclList kIPBlack = {
    .title = "Чёрный список IP серверов отправителей",
    .heading = "IP сервера отправителя",
    .placeholder = "IP или CIDR",
    .empty = "Нет адресов IP",
    .table_class = "table-striped",
    .add_action = "blacklist_ip",
    .remove_action = "unblacklist_ip",
    .field = "ip",
    .listed = smtpacl::BlacklistedIPs,
    .add = smtpacl::BlacklistIP,
    .remove = smtpacl::UnBlacklistIP,
};
// The sender lists post "email" instead of "ip".
const AclList kSenderWhite = {
    .title = "Белый список email отправителей",
    .heading = "email отправителя",
    .placeholder = "email или шаблон",
    .empty = "Нет адресов email",
    .table_class = "table-striped",
    .add_action = "whitelist_sender",
    .remove_action = "unwhitelist_sender",
    .field = "email",
    .listed = smtpacl::WhitelistedSenders,
    .add = smtpacl::WhitelistSender,
    .remove = smtpacl::UnWhitelistSender,
};
const AclList kSenderBlack = {
    .title = "Чёрный список email отправителей",
    .heading = "email отправителя",
    .placeholder = "email или шаблон",
    .empty = "Нет адресов email",
    .table_class = "table-striped",
    .add_action = "blacklist_sender",
    .remove_action = "unblacklist_sender",
    .field = "email",
    .listed = smtpacl::BlacklistedSenders,
    .add = smtpacl::BlacklistSender,
    .remove = smtpacl::UnBlacklistSender,
};

// The page functions ignore the session and the parameters: the lists belong to no user or domain.
tk::Result WhiteListIPs(const Context& ctx, Session*, Params) {
  return ListPage(ctx, kIPWhite);
}
tk::Result BlackListIPs(const Context& ctx, Session*, Params) {
  return ListPage(ctx, kIPBlack);
}
tk::Result WhiteListEmails(const Context& ctx, Session*, Params) {
  return ListPage(ctx, kSenderWhite);
}
tk::Result BlackListEmails(const Context& ctx, Session*, Params) {
  return ListPage(ctx, kSenderBlack);
}

tk::Result WhitelistIP(const Context& ctx, Session*, Params params) {
  return Change(ctx, kIPWhite, kIPWhite.add, params);
}
tk::Result UnWhitelistIP(const Context& ctx, Session*, Params params) {
  return Change(ctx, kIPWhite, kIPWhite.remove, params);
}
tk::Result BlacklistIP(const Context& ctx, Session*, Params params) {
  return Change(ctx, kIPBlack, kIPBlack.add, params);
}
// Removal passes the same length check as adding, so a value of 321 characters is refused on the
// page before the store is asked.
tk::Result UnBlacklistIP(const Context& ctx, Session*, Params params) {
  return Change(ctx, kIPBlack, kIPBlack.remove, params);
}
tk::Result WhitelistEmail(const Context& ctx, Session*, Params params) {
  return Change(ctx, kSenderWhite, kSenderWhite.add, params);
}
tk::Result UnWhitelistEmail(const Context& ctx, Session*, Params params) {
  return Change(ctx, kSenderWhite, kSenderWhite.remove, params);
}
tk::Result BlacklistEmail(const Context& ctx, Session*, Params params) {
  return Change(ctx, kSenderBlack, kSenderBlack.add, params);
}
tk::Result UnBlacklistEmail(const Context& ctx, Session*, Params params) {
  return Change(ctx, kSenderBlack, kSenderBlack.remove, params);
}

}  // namespace vorn::ctl_ng::actions::smtp_acl
