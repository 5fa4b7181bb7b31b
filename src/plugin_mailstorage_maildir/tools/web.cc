/*
 * Builds the buttons of the console pages as panelkit elements. Both builders send their
 * parameters through one helper that adds the routing fields, then hand the result to a menu aimed
 * at "/ctl"; they differ only in the confirmation text that one of them passes along.
 */
#include "plugin_mailstorage_maildir/tools/web.h"

#include "panelkit/tk/menu.h"

namespace vorn::plugin_mailstorage_maildir::tools {
namespace {

// `params` is taken by value, so the fields land in this function's own copy. They are set last:
// an entry the caller put under one of these three names is replaced.
elements::Params routed(const std::string& plugin_name,
                        const std::string& mail_domain,
                        const std::string& sub_action,
                        elements::Params params) {
  params["sub_action"] = sub_action;
  params["PluginName"] = plugin_name;
  params["MailDomain"] = mail_domain;
  return params;
}

}  // namespace

elements::El menuItem(const std::string& plugin_name,
                      const std::string& mail_domain,
                      const std::string& sub_action, const std::string& label,
                      elements::Params params, const std::string& cls) {
  return tk::NewMenu("/ctl").Item(
      "mailstor_ctl", label, cls,
      routed(plugin_name, mail_domain, sub_action, std::move(params)));
}

elements::El menuConfirmItem(const std::string& plugin_name,
                             const std::string& mail_domain,
                             const std::string& sub_action,
                             const std::string& label, elements::Params params,
                             const std::string& confirm,
                             const std::string& cls) {
  return tk::NewMenu("/ctl").ConfirmedMenuItem(
      "mailstor_ctl", label, cls, confirm,
      routed(plugin_name, mail_domain, sub_action, std::move(params)));
}

}  // namespace vorn::plugin_mailstorage_maildir::tools
