// A Lookup answering from zone data held in memory, in the form of the SPF
// test suite's scenarios: a map from names to lists of records, each either
// the word "TIMEOUT" (every question about the name fails) or a one-entry
// map from a record type to its data.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "spf/addr.h"
#include "spf/lookup.h"

namespace vorn::spf::testing {

class StubLookup : public Lookup {
 public:
  explicit StubLookup(nlohmann::json zone) {
    for (auto& [name, recs] : zone.items()) zone_[Lower(name)] = recs;
  }

  // Records published only as the old SPF type stand in for TXT; a TXT
  // record "NONE" says the name has no TXT records.
  Answer TXT(const std::string& name) override {
    std::string n = Canonical(name);
    return Ask(n, Declares(n, "TXT") ? "TXT" : "SPF", "TXT");
  }
  Answer A(const std::string& name) override { return Ask(name, "A"); }
  Answer AAAA(const std::string& name) override { return Ask(name, "AAAA"); }
  Answer MX(const std::string& name) override { return Ask(name, "MX"); }
  Answer PTR(const std::string& ip) override {
    auto a = ParseAddr(ip);
    return a ? Ask(ReverseName(*a), "PTR") : Answer{LookupStatus::kVoid, {}};
  }

  int questions() const { return questions_; }

 private:
  static std::string Lower(std::string s) {
    for (auto& c : s)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  }

  // The name at the end of a chain of CNAME records.
  std::string Canonical(std::string name) const {
    for (int depth = 0; depth < 8; ++depth) {
      auto it = zone_.find(Lower(name));
      if (it == zone_.end()) return name;
      bool alias = false;
      for (const auto& rec : it->second)
        if (rec.is_object() && rec.contains("CNAME")) {
          name = rec["CNAME"].get<std::string>();
          alias = true;
        }
      if (!alias) return name;
    }
    return name;
  }

  // Whether the zone lists `type` for the name, "NONE" included.
  bool Declares(const std::string& name, const std::string& type) const {
    auto it = zone_.find(Lower(name));
    if (it == zone_.end()) return false;
    for (const auto& rec : it->second)
      if (rec.is_object() && rec.contains(type)) return true;
    return false;
  }

  bool HasType(const std::string& name, const std::string& type) const {
    auto it = zone_.find(Lower(name));
    if (it == zone_.end()) return false;
    for (const auto& rec : it->second)
      if (rec.is_object() && rec.contains(type) && rec[type] != "NONE")
        return true;
    return false;
  }

  // Answers the records of `type`; "TIMEOUT" fails every question about
  // the name whose type (`asked`) has no records of its own.
  Answer Ask(const std::string& qname, const std::string& type,
             std::string asked = "", int depth = 0) {
    ++questions_;
    if (asked.empty()) asked = type;
    auto it = zone_.find(Lower(qname));
    if (it == zone_.end()) return {LookupStatus::kVoid, {}};
    Answer out;
    bool timeout = false;
    for (const auto& rec : it->second) {
      if (rec.is_string()) {
        if (rec == "TIMEOUT") timeout = true;
        continue;
      }
      for (auto& [t, data] : rec.items()) {
        if (t == "CNAME" && depth < 8)
          return Ask(data.get<std::string>(), type, asked, depth + 1);
        if (t != type) continue;
        if (data == "NONE") continue;
        if (t == "MX") {
          out.records.push_back(data[1].get<std::string>());
        } else if (data.is_array()) {
          std::string joined;
          for (const auto& part : data) joined += part.get<std::string>();
          out.records.push_back(joined);
        } else {
          out.records.push_back(data.get<std::string>());
        }
      }
    }
    if (timeout && !HasType(qname, asked)) return {LookupStatus::kFail, {}};
    out.status = out.records.empty() ? LookupStatus::kVoid : LookupStatus::kOk;
    return out;
  }

  std::map<std::string, nlohmann::json> zone_;
  int questions_ = 0;
};

}  // namespace vorn::spf::testing
