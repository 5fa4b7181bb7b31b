/*
 * Builds the settings form from stored parameters and turns a submitted form back into checked
 * values. Each field goes out as a positional list of type code, key, label and value, and comes
 * back as text under the same key. Both directions share the key and label tables, so a refusal
 * names the field by the label the user sees. checkForm stops at the first value it refuses and
 * returns no partial result.
 */
#include "plugin_mailstorage_maildir/settings_form.h"

#include <fmt/core.h>

#include <algorithm>
#include <any>
#include <charconv>
#include <string_view>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/commerr/refusal.h"
#include "lib/helpers/paths.h"
#include "lib/helpers/strings.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/tools/tools.h"

namespace vorn::plugin_mailstorage_maildir {
namespace {

// Type codes of the settings form.
constexpr int64_t kTextField = 1;
constexpr int64_t kNumberField = 3;
// A field of this type has a fifth element after its value, the minimum.
constexpr int64_t kNumberWithMinimum = 6;
constexpr int64_t kMinimumThreshold = 5;

// Returns at least one piece, so back() and [0] are valid on the result. Empty pieces are kept: ""
// gives one empty piece, and "a." gives "a" and "".
std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> pieces;
  for (;;) {
    size_t at = text.find(sep);
    pieces.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

// The strings are stored as std::string because std::any gives a value back only under its exact
// type; a bare `const char*` would be another type.
std::any text(const char* key, const char* label, std::string value) {
  return std::vector<std::any>{kTextField, std::string(key), std::string(label),
                               std::move(value)};
}

std::any number(const char* key, const char* label, int64_t value) {
  return std::vector<std::any>{kNumberField, std::string(key),
                               std::string(label), value};
}

using tools::kRootLabel;
constexpr char kSmartHostLabel[] =
    "Смартхост (форматы: user:pass@host:port или host:port)";
// The order is shared with `kQuotaLabels` and checkedForm::quotas, and settingsForm gives index 2
// the minimum. Reordering one means changing them all.
constexpr const char* kQuotaKeys[] = {
    "DefaultUserQuota", "TrashAdditionalQuota", "QuotaNotifyThreshold"};
constexpr const char* kQuotaLabels[] = {
    "Квота по умолчанию, МБ", "Дополнительная квота для корзины, МБ",
    "Уведомление после заполнения ящика, %"};

// Why a default folder's name is refused; empty when it is taken. The name
// joins the mailbox directory as "." + name, so a "/" or "\", or an empty
// level (".", "a..b"), would make it another directory than one folder of
// that mailbox, and IMAP could not name it.
std::string folderNameRefusal(const std::string& name) {
  // Tested apart to give its own message; split would turn "" into one empty level and the general
  // refusal below.
  if (name.empty()) return "значение не может быть пустым";
  // ".a" and "a." also yield an empty level and are refused, while "a.b" passes as a nested
  // folder.
  std::vector<std::string> levels = split(name, mbox::IMAPPathSep.front());
  if (name.find_first_of("/\\") != std::string::npos ||
      std::any_of(levels.begin(), levels.end(),
                  [](const std::string& level) { return level.empty(); })) {
    return "нужно имя папки без «/» и «\\», без пустых частей между точками";
  }
  return "";
}

// The pointer leads into `params` and is good only while that entry is unchanged; settingsForm
// copies it at once. A role that is not stored shows as an empty field.
const char* role(const structs::MaildirParams& params, const char* name) {
  auto it = params.IMAPDefaultFolders.find(name);
  return it == params.IMAPDefaultFolders.end() ? "" : it->second.c_str();
}

}  // namespace

// The form's "user@host:port" can be submitted unchanged: parseSmartHost finds no password in it
// and leaves `login` unset, which keeps the stored one.
std::string smartHostText(const std::optional<vorntypes::SmartHost>& relay) {
  if (!relay) return "";
  std::string address = fmt::format("{}:{}", relay->Host, relay->Port);
  if (relay->User.empty() || relay->Pass.empty()) return address;
  return relay->User + "@" + address;
}

vorntypes::SettingsDesc settingsForm(const structs::MaildirParams& params) {
  // Built by hand rather than with text(), as this field carries a fifth element.
  vorntypes::SettingsDesc desc = {std::vector<std::any>{
      kTextField, std::string("MailDirRoot"), std::string(kRootLabel),
      params.MailDirRoot, std::string("absolute_dir")}};
  for (const defaultFolder& folder : kFolders) {
    desc.push_back(text(folder.key, folder.label, role(params, folder.role)));
  }
  desc.push_back(
      text("smart_host", kSmartHostLabel, smartHostText(params.SmartHost)));
  desc.push_back(
      number(kQuotaKeys[0], kQuotaLabels[0], params.DefaultUserQuota));
  desc.push_back(
      number(kQuotaKeys[1], kQuotaLabels[1], params.TrashAdditionalQuota));
  desc.push_back(
      std::vector<std::any>{kNumberWithMinimum, std::string(kQuotaKeys[2]),
                            std::string(kQuotaLabels[2]),
                            params.QuotaNotifyThreshold, kMinimumThreshold});
  return desc;
}

// Goes through settingsForm, so a new binding shows the same fields in the same order as a stored
// one.
vorntypes::SettingsDesc emptySettingsForm() {
  structs::MaildirParams defaults;
  defaults.MailDirRoot = "/var/mail";
  defaults.IMAPDefaultFolders = {{"Archive", "Архив"},
                                 {"Drafts", "Черновики"},
                                 {"Junk", "Спам"},
                                 {"Sent", "Отправленные"},
                                 {"Trash", "Корзина"}};
  // In megabytes, as the label says: 51200 is 50 * 1024.
  defaults.DefaultUserQuota = 51200;
  defaults.TrashAdditionalQuota = 100;
  defaults.QuotaNotifyThreshold = 90;
  return settingsForm(defaults);
}

commerr::Result<int64_t> parseDecimal(const std::string& text) {
  int64_t value = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test refuses "12a" and "12 ", which from_chars reads as 12. An empty text and a number
  // beyond 64 bits set `ec`. "-5" is accepted, so a range is for the caller to test.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return commerr::Fail(
        commerr::New(fmt::format("parsing \"{}\": invalid number", text)));
  }
  return value;
}

commerr::Result<smartHostChange> parseSmartHost(const std::string& text) {
  smartHostChange change;
  if (text.empty()) {
    change.clear = true;
    return change;
  }
  // "u:p@host:25" splits into "u:p" and "host:25". The address is the last piece, so it is found
  // with or without a login before it.
  std::vector<std::string> at = split(text, '@');
  std::vector<std::string> address = split(at.back(), ':');
  change.host = address[0];
  // Anything but exactly two pieces gets port 0, which the range test below refuses, so a missing
  // port needs no case of its own.
  auto port = address.size() == 2 ? parseDecimal(address[1])
                                  : commerr::Result<int64_t>(0);
  if (!helpers::IsDnsName(change.host) || !port || *port < 1 || *port > 65535) {
    return commerr::Fail(commerr::Refuse(
        kSmartHostLabel,
        "нужен адрес вида host:port или user:pass@host:port (порт от 1 до "
        "65535)"));
  }
  change.port = *port;
  // A login is taken only when both its user name and password are given; "u@host:25" changes just
  // the host and port.
  if (at.size() == 2 && !at[0].empty()) {
    std::vector<std::string> login = split(at[0], ':');
    if (login.size() == 2 && !login[0].empty() && !login[1].empty()) {
      change.login = std::pair(login[0], login[1]);
    }
  }
  return change;
}

commerr::Result<checkedForm> checkForm(const vorntypes::FormParams& options) {
  // An absent key reads as an empty text. For a quota or a folder name that is a refusal, but for
  // "smart_host" it asks for the relay to be deleted.
  auto option = [&](const char* key) {
    auto it = options.find(key);
    return it == options.end() ? std::string() : it->second;
  };
  checkedForm form{.root = option("MailDirRoot")};
  // A relative root would put the mailboxes into the server's working
  // directory, and one the server cannot make or write would leave every
  // mailbox of the domain unusable.
  if (commerr::Error err = helpers::RefuseDataDir(kRootLabel, form.root)) {
    return commerr::Fail(err);
  }
  auto relay = parseSmartHost(option("smart_host"));
  if (!relay) return commerr::Fail(relay.error());
  form.relay = *std::move(relay);
  for (int i = 0; i < 3; ++i) {
    auto value = parseDecimal(option(kQuotaKeys[i]));
    // parseDecimal's error names no field, so it is replaced by a refusal with the quota's label;
    // parseSmartHost's error already carries its own.
    if (!value) {
      return commerr::Fail(
          commerr::Refuse(kQuotaLabels[i], "нужно целое число"));
    }
    form.quotas[i] = *value;
  }
  // The names are only checked here: checkedForm has no member for them.
  for (const defaultFolder& folder : kFolders) {
    std::string need = folderNameRefusal(option(folder.key));
    if (!need.empty()) {
      return commerr::Fail(commerr::Refuse(folder.label, need));
    }
  }
  return form;
}

}  // namespace vorn::plugin_mailstorage_maildir
