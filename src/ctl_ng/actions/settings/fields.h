// The fields of the general settings form: the label the page shows for
// each setting and what a posted value must be beyond its kind, so that a
// value the services cannot run with is refused, naming the field, before
// anything is stored.
#pragma once

#include <string>
#include <string_view>

namespace vorn::ctl_ng::actions::settings {

enum class Rule {
  kAny,
  kNotEmpty,
  kIpAddress,
  // A list, one entry a line: each an address; or each an address or a
  // network in CIDR form.
  kIpList,
  kIpOrNetworkList,
  kPort,
  kPositive,
  kNotNegative,
  kTlsVersion,
};

// The TLS versions offered for "RemoteTLSMinVer", the highest first.
inline constexpr const char* kTlsVersions[] = {"1.3", "1.2", "1.0"};

// The label of the setting `key` on the page; empty for a key not on it.
std::string_view Label(std::string_view key);

// Why `text`, posted for `key`, is refused: the field's label and the rule
// it breaks. Empty when the text is taken. `number` tells that the setting
// holds an integer.
std::string Refusal(std::string_view key, const std::string& text, bool number);

// A page script that puts the same rules on the form's inputs, so that the
// browser refuses a value before it asks to confirm the restart.
std::string RulesScript();

}  // namespace vorn::ctl_ng::actions::settings
