// The folder choices of the rule editor's folder selects.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace vorn::ctl_ng::structs {

// [label, folder name]: the label shown, the name as the storage lists it
// (modified UTF-7, levels joined by the separator), which a rule stores.
using FolderRow = std::array<std::string, 2>;
using FolderRows = std::vector<FolderRow>;

}  // namespace vorn::ctl_ng::structs
