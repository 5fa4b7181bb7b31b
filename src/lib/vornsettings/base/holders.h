// The five setting holders. Each is made once with its key by the settings
// tree and never changed afterwards, so any number of tasks may use it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/vornsettings/base/holder.h"

namespace vorn::vornsettings::base {

class Bool : public Holder<bool> {
 public:
  using Holder::Del;
  using Holder::Holder;
  using Holder::MustDel;

  // True exactly for "on", what a ticked checkbox posts; anything else is
  // false. A store failure is raised.
  void SetFromWeb(const Context& ctx, std::string_view text) const;
};

class Int64 : public Holder<int64_t> {
 public:
  using Holder::Del;
  using Holder::Holder;
  using Holder::MustDel;

  // The untrimmed text as a decimal number with an optional sign. A text
  // that is not one is raised as a failure and nothing is stored.
  void SetFromWeb(const Context& ctx, std::string_view text) const;
};

class String : public Holder<std::string> {
 public:
  using Holder::Del;
  using Holder::Holder;
  using Holder::MustDel;

  // Stores the text without white space at either end.
  void SetFromWeb(const Context& ctx, std::string_view text) const;
};

class Int64List : public ListHolder<int64_t> {
 public:
  using ListHolder::ListHolder;

  // One number per line; lines that are blank or not a number are skipped.
  // Only a store failure is raised.
  void SetFromWeb(const Context& ctx, std::string_view text) const;
};

class StringList : public ListHolder<std::string> {
 public:
  using ListHolder::Del;
  using ListHolder::ListHolder;
  using ListHolder::MustDel;

  // One lower-cased text per line, trimmed and without inner spaces; blank
  // lines are dropped. A store failure is raised.
  void SetFromWeb(const Context& ctx, std::string_view text) const;
};

Bool NewBool(std::string name);
Int64 NewInt64(std::string name);
String NewString(std::string name);
Int64List NewInt64List(std::string name);
StringList NewStringList(std::string name);

}  // namespace vorn::vornsettings::base
