// The configuration file "vorn.conf": what the server needs before its
// settings database can be opened. Read once at start and never re-read.
#pragma once

#include <cstdint>
#include <string>

#include "lib/commerr/error.h"

namespace vorn::cfg {

inline constexpr char kVersion[] = "v1.36.7";

struct iniStruct {
  struct {
    std::string DataDir;
  } Global;
  struct {
    bool Debug = false;
  } Log;
  struct {
    std::string AdminPassword;
    int64_t HttpPort = 0;
    int64_t HttpsPort = 0;
    int64_t CtlPort = 0;
  } WEB;
};

// The process-wide configuration record, filled by LoadIni.
extern iniStruct Ini;

// Reported (and logged) when the file lacks one of its sections; the
// process then ends with status 1.
extern const commerr::Error ErrIniSectionMissing;

// Finds "vorn.conf" in `etc_dir`, else in the home directory (creating it
// there with defaults and a random administrator password, mode 0600),
// reads it into Ini and applies the port defaults.
commerr::Error LoadIni(const std::string& etc_dir = "/etc");

// The text of a new configuration file.
std::string DefaultIniText(const std::string& admin_password);

}  // namespace vorn::cfg
