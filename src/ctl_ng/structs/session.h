// The per-request record of the console, handed to every page function.
#pragma once

#include <memory>
#include <string>

#include "lib/vorntypes/records.h"

namespace vorn::ctl_ng::structs {

// The signed-in name of the console's administrator.
inline constexpr char kAdminName[] = "qelvo";

// Made fresh for every request; the page function may change it. Without a
// settings database every flag stays false.
struct Session {
  // The mailbox user the request acts for: the posted "user_email" when
  // given, else the signed-in name.
  std::string User;
  // Administrator console: the posted "mail_domain"; user console: the part
  // of User after its first "@".
  std::string Domain;
  bool IsAdmin = false;
  // Administrator console only: the SMTP access lists are on.
  bool SmtpACL = false;
  // Administrator console only: the global migration switch.
  bool MigrationMode = false;
  // The rule under edit, handed from a rule page's processing step to its
  // form within one request.
  std::shared_ptr<vorntypes::RuleStruct> Rule;
  bool HaveSharedFolders = false;
  bool HaveCalendars = false;
};

}  // namespace vorn::ctl_ng::structs
