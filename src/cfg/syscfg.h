// The system record "cfg.gob" in the data directory: the installation's node
// identifier and the chosen settings database. Loaded once per process and
// rewritten whole, atomically, on every change.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/commerr/error.h"

namespace vorn::cfg {

struct SettingsDB {
  std::string PluginName;
  std::map<std::string, std::string> Params;
};

struct systemConfig {
  std::string NodeID;
  std::optional<cfg::SettingsDB> SettingsDB;
};

// The process-wide record. Read without a lock; SettingsDB is replaced
// only through ReplaceSettingsDb.
extern systemConfig Cfg;

// Loads the record once per process: creates it when missing and gives it a
// node identifier when it has none. Any failure ends start-up.
commerr::Error LoadCfg();

// Writes Cfg to "<dataDir>/cfg.gob". Raises its failure (noerrors::Panic);
// callers that must go on catch it with PanicToError.
void SaveCfg();

// Replaces the settings-database choice and saves, as one step towards
// other writers. Raises like SaveCfg, with the previous choice back in Cfg.
void ReplaceSettingsDb(SettingsDB db);

// Puts a new node identifier into Cfg.
commerr::Error newNodeID();

// The record's file text.
std::string EncodeCfg(const systemConfig& cfg);
// The record read from its file text: only the first JSON value counts.
commerr::Result<systemConfig> DecodeCfg(const std::string& text);

}  // namespace vorn::cfg
