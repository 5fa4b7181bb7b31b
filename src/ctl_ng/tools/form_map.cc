/*
 * Reduces parsed form values to a map with one trimmed value per name, and takes single keys out
 * of such a map.
 */
#include <fmt/format.h>

#include "ctl_ng/tools/tools.h"
#include "lib/helpers/uc/uc.h"

namespace vorn::ctl_ng::tools {

Params Form2map(FormValues form) {
  Params params;
  for (auto& [name, values] : form) {
    // front() below needs an element, so a name without values gets no entry.
    if (values.empty()) continue;
    // Trimmed in place: a value may be the size of the whole body.
    std::string& value = values.front();
    std::string_view kept = uc::TrimSpace(value);
    std::size_t start = kept.data() - value.data();
    // The tail goes first, while `start` still counts from the old beginning: "  ab " is cut to 4
    // bytes, then loses its first 2.
    value.erase(start + kept.size());
    value.erase(0, start);
    params.emplace(name, std::move(value));
  }
  return params;
}

std::string Posted(const Params& params, const std::string& key) {
  return PostedRef(params, key);
}

Result<std::pair<std::string, Params>> PopFromMap(const std::string& key,
                                                  Params params) {
  auto node = TakeFromMap(key, params);
  if (!node) return commerr::Fail(node.error());
  return std::pair{std::move(node->mapped()), std::move(params)};
}

Result<Params::node_type> TakeFromMap(const std::string& key, Params& params) {
  // extract unlinks the entry without copying its value.
  auto node = params.extract(key);
  if (!node) {
    return commerr::Fail(
        commerr::Trace(commerr::New(fmt::format("no such key: {}", key))));
  }
  return node;
}

}  // namespace vorn::ctl_ng::tools
