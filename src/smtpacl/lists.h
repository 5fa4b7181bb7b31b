// The operations on one list of the package, named by "white" or "black";
// the public moves, removals, listings and tests rest on them.
#pragma once

#include <string>
#include <vector>

#include "smtpacl/smtpacl.h"

namespace vorn::smtpacl {

inline constexpr char kWhite[] = "white";
inline constexpr char kBlack[] = "black";

// Adds the value unless it is listed; an empty value does nothing.
Error listIP(const Context& ctx, const std::string& list,
             const std::string& ip);
Error listSender(const Context& ctx, const std::string& list,
                 const std::string& sender);
// Excludes the value when it is listed; an empty value does nothing.
Error unListIP(const Context& ctx, const std::string& list,
               const std::string& ip);
Error unListSender(const Context& ctx, const std::string& list,
                   const std::string& sender);
// The whole list, sorted by byte value.
Result<std::vector<std::string>> listedIPs(const Context& ctx,
                                           const std::string& list);
Result<std::vector<std::string>> listedSenders(const Context& ctx,
                                               const std::string& list);
// The membership tests; failures are debug lines and answer no.
bool isListedIP(const Context& ctx, const std::string& list,
                const std::string& ip);
bool isListedSender(const Context& ctx, const std::string& list,
                    const std::string& sender);

}  // namespace vorn::smtpacl
