// The DNS questions an SPF evaluation asks, answered by whatever resolver
// the caller binds.
#pragma once

#include <string>
#include <vector>

namespace vorn::spf {

enum class LookupStatus {
  kOk,    // records found
  kVoid,  // no such name, or the name has no records of the type asked
  kFail,  // the question could not be answered (time-out, server failure)
};

struct Answer {
  LookupStatus status = LookupStatus::kVoid;
  // TXT: each record's strings joined; A/AAAA: addresses as text;
  // MX: exchange host names; PTR: host names.
  std::vector<std::string> records;
};

class Lookup {
 public:
  virtual ~Lookup() = default;
  virtual Answer TXT(const std::string& name) = 0;
  virtual Answer A(const std::string& name) = 0;
  virtual Answer AAAA(const std::string& name) = 0;
  virtual Answer MX(const std::string& name) = 0;
  // The names of the address `ip` (textual form); the resolver builds the
  // reverse name itself.
  virtual Answer PTR(const std::string& ip) = 0;
};

}  // namespace vorn::spf
