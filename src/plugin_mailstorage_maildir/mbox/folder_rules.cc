// The filter rules of a mailbox, in a JSON file beside its INBOX directory.
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "lib/commerr/commerr.h"
#include "lib/gojson/gojson.h"
#include "lib/helpers/paths.h"
#include "lib/vorntypes/rules_json.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

using commerr::Error;
using commerr::Result;

namespace {

constexpr mode_t kRulesMode = 0640;

// The rules file at `path`, made holding an empty list when missing.
Error ensureRulesFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return {};
  Error err = helpers::ReplaceFile(path, "[]", kRulesMode);
  return err ? commerr::Trace(err) : Error();
}

}  // namespace

std::string folder::rulesPath() const {
  return helpers::CleanPath(path_ + "/../" + std::string(kRulesFileName));
}

Result<std::vector<vorntypes::RuleStruct>> folder::GetParsedRules() {
  std::string path = rulesPath();
  if (Error err = ensureRulesFile(path)) return commerr::Fail(err);
  auto text = helpers::ReadFile(path);
  if (!text) return commerr::Fail(commerr::Trace(text.error()));
  try {
    return gojson::Json::parse(*text).get<std::vector<vorntypes::RuleStruct>>();
  } catch (const nlohmann::json::exception& e) {
    return commerr::Fail(commerr::Trace(commerr::New(e.what())));
  }
}

Error folder::SaveRules(const std::vector<vorntypes::RuleStruct>& rules) {
  std::string path = rulesPath();
  gojson::Json list = gojson::Json::array();
  for (const vorntypes::RuleStruct& rule : rules) list.push_back(rule);
  // Written whole through a temporary file: a crash leaves the old rules or
  // the new ones.
  Error err =
      helpers::ReplaceFile(path, gojson::MarshalIndent(list), kRulesMode);
  return err ? commerr::Trace(err) : Error();
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
