// The configuration file and the system record: the INI reader and its
// value conversions, and the cfg.gob decoder, must neither crash nor hang
// on any text; a record that decodes comes back the same once written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cfg/ini.h"
#include "cfg/syscfg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn::cfg;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto ini = IniFile::Parse(text)) {
    // Every conversion of every value of the usual sections and keys.
    for (const char* section : {"global", "Log", "web"}) {
      for (const char* key : {"dataDir", "debug", "adminPassword", "httpPort",
                              "httpsPort", "ctlPort"}) {
        if (auto raw = ini->Value(section, key)) {
          (void)IniText(*raw);
          (void)IniBool(*raw);
          (void)IniInt(*raw);
        }
      }
    }
  }
  (void)IniText(text);
  (void)IniInt(text);
  (void)IniBool(text);

  auto record = DecodeCfg(text);
  if (!record) return 0;
  auto again = DecodeCfg(EncodeCfg(*record));
  if (!again || again->NodeID != record->NodeID ||
      again->SettingsDB.has_value() != record->SettingsDB.has_value()) {
    __builtin_trap();
  }
  if (record->SettingsDB &&
      (again->SettingsDB->PluginName != record->SettingsDB->PluginName ||
       again->SettingsDB->Params != record->SettingsDB->Params)) {
    __builtin_trap();
  }
  return 0;
}
