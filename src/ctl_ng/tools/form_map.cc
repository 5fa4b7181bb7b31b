#include <fmt/format.h>

#include "ctl_ng/tools/tools.h"
#include "lib/helpers/uc/uc.h"

namespace vorn::ctl_ng::tools {

Params Form2map(const FormValues& form) {
  Params params;
  for (const auto& [name, values] : form) {
    if (values.empty()) continue;
    params.emplace(name, std::string(uc::TrimSpace(values.front())));
  }
  return params;
}

std::string Posted(const Params& params, const std::string& key) {
  auto it = params.find(key);
  return it == params.end() ? "" : it->second;
}

Result<std::pair<std::string, Params>> PopFromMap(const std::string& key,
                                                  Params params) {
  auto node = params.extract(key);
  if (!node) {
    return commerr::Fail(
        commerr::Trace(commerr::New(fmt::format("no such key: {}", key))));
  }
  return std::pair{std::move(node.mapped()), std::move(params)};
}

}  // namespace vorn::ctl_ng::tools
