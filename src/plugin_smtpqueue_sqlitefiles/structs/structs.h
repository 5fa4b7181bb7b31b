// The queue's settings record and the settings key it is stored under.
#pragma once

#include <string>

namespace vorn::plugin_smtpqueue_sqlitefiles::structs {

// The queue's one setting: the directory that holds "meta" and "spool".
struct QueueParams {
  std::string SMTPQueueDir;
};

// The key of the queue directory under the plugin's settings root.
std::string SMTPQueueDirKey(const std::string& root);

// The label of the queue directory's field on the settings form.
inline constexpr char kQueueDirLabel[] =
    "Root directory path of smtp queue files";

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::structs
