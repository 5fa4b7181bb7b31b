/*
 * Builds the console's queue buttons as items of a fresh "/ctl" menu, all posting one action. Each
 * function passes its params through routed, which adds the fields that lead the post back to the
 * right plugin and page. They differ only in the tk call that draws the item.
 */
#include "plugin_smtpqueue_sqlitefiles/tools/web.h"

#include "panelkit/tk/menu.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::tools {
namespace {

constexpr char kAction[] = "smtp_queue_ctl";

elements::Params routed(const std::string& plugin_name,
                        const std::string& sub_action,
                        elements::Params params) {
  // Assigned after the caller's params are in, so the routing fields win over entries of the same
  // name.
  params["sub_action"] = sub_action;
  params["PluginName"] = plugin_name;
  return params;
}

}  // namespace

elements::El menuItem(const std::string& plugin_name,
                      const std::string& sub_action, const std::string& label,
                      elements::Params params, const std::string& cls) {
  return tk::NewMenu("/ctl").Item(
      kAction, label, cls, routed(plugin_name, sub_action, std::move(params)));
}

elements::El menuConfirmItem(const std::string& plugin_name,
                             const std::string& sub_action,
                             const std::string& label, elements::Params params,
                             const std::string& confirm,
                             const std::string& cls) {
  return tk::NewMenu("/ctl").ConfirmedMenuItem(
      kAction, label, cls, confirm,
      routed(plugin_name, sub_action, std::move(params)));
}

elements::El menuInputItem(const std::string& plugin_name,
                           const std::string& sub_action,
                           const std::string& label, elements::Params params,
                           const std::string& submit, const std::string& name,
                           const std::string& value, const std::string& cls) {
  // The tk call takes the field name before the submit text, the reverse of this function's own
  // order; both are strings here.
  return tk::NewMenu("/ctl").SmallInputValueItem(
      kAction, label, name, submit, value, cls,
      routed(plugin_name, sub_action, std::move(params)));
}

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::tools
