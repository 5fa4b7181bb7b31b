// Stand-in plugins for tests of the registry and the server: they report
// their identity (name, description, version, kind) and every other
// operation fails with "not implemented".
#pragma once

#include <memory>
#include <string>

#include "lib/vorntypes/plugin.h"

namespace vorn::plugins {

struct PluginIdentity {
  std::string name;
  std::string desc;
  std::string version;
  int64_t kind;
};

std::shared_ptr<vorntypes::Plugin> NewPlaceholder(PluginIdentity identity);

}  // namespace vorn::plugins
