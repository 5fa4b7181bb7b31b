// Field names that carry their row: JSON in URL-safe Base64.
#include <cstdint>
#include <limits>

#include "ctl_ng/rules/form/form.h"
#include "lib/gojson/gojson.h"
#include "lib/helpers/base64.h"

namespace vorn::ctl_ng::rules::form {
namespace {

using gojson::Json;

// The unsigned branch compares with the int64 maximum before the cast, so a number such as
// 99999999999999999999 gives none instead of wrapping round to a negative row position. A fraction
// such as 1.5 is not an integer and gives none too.
std::optional<int64_t> integer(const Json& value) {
  if (value.is_number_unsigned()) {
    auto n = value.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

}  // namespace

std::string encodeName(int64_t idx, int64_t type, const structs::Row& row) {
  Json desc = Json::object();
  desc["type"] = type;
  desc["idx"] = idx;
  desc["kw"] = row;
  return helpers::Base64Encode(gojson::Marshal(desc),
                               helpers::Base64Alphabet::kURLSafe);
}

std::optional<structs::InputDesc> decodeName(const std::string& name) {
  auto text = helpers::Base64Decode(name, helpers::Base64Alphabet::kURLSafe);
  // Each way a name can fail, bad Base64, bad JSON or JSON that is no object, ends in none, never
  // an exception: ordinary fields such as "action" pass through here on every post.
  if (!text) return std::nullopt;
  Json json = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  structs::InputDesc desc;
  for (auto [key, field] :
       {std::pair{"type", &desc.Type}, std::pair{"idx", &desc.Idx}}) {
    // An absent member keeps its default. "e30=" ({}) therefore decodes to type 0, which args2rule
    // ignores.
    if (!json.contains(key)) continue;
    auto n = integer(json[key]);
    if (!n) return std::nullopt;
    *field = *n;
  }
  if (json.contains("kw")) {
    const Json& kw = json["kw"];
    if (!kw.is_array()) return std::nullopt;
    for (const Json& entry : kw) {
      if (!entry.is_string()) return std::nullopt;
      desc.KwParams.push_back(entry.get<std::string>());
    }
  }
  return desc;
}

}  // namespace vorn::ctl_ng::rules::form
