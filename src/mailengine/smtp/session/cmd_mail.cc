/*
 * Handles MAIL: checks the extension parameters, then stores the sender with surrounding quotes
 * and blanks removed. A refused parameter is answered without ending the session and leaves Sender
 * and senderGot as they were. DATA later requires senderGot and has the validator judge the
 * sender.
 */
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/helpers/saturating.h"
#include "lib/helpers/uc/uc.h"
#include "lib/vornsettings/settings.h"
#include "mailengine/smtp/session/path_args.h"
#include "mailengine/smtp/session/session.h"

namespace vorn::smtp::session {
namespace {

// The refusal of MAIL's extension parameters, "" when they are all known:
// SIZE (RFC 1870) within the size limit, BODY (RFC 6152) and AUTH (RFC
// 4954), which changes nothing here.
commerr::Result<std::string> RefuseParams(
    const Context& ctx, const std::vector<std::string_view>& params) {
  for (std::string_view param : params) {
    const size_t eq = param.find('=');
    const std::string keyword = uc::ToUpper(param.substr(0, eq));
    const std::string_view value = eq == std::string_view::npos
                                       ? std::string_view()
                                       : param.substr(eq + 1);
    if (keyword == "AUTH") continue;
    // Another value, such as BODY=BINARYMIME, leaves this branch without a continue and reaches
    // the 555 below.
    if (keyword == "BODY") {
      const std::string body = uc::ToUpper(value);
      if (body == "7BIT" || body == "8BITMIME") continue;
    } else if (keyword == "SIZE") {
      int64_t size = 0;
      auto [end, ec] =
          std::from_chars(value.data(), value.data() + value.size(), size);
      // The whole value must be consumed: "12x" stops at the x and gives 501. On overflow
      // from_chars still moves end past all the digits but leaves size at 0, so ec has to be
      // tested as well; 99999999999999999999 thus gets 552, not 501.
      const bool digits = !value.empty() && end == value.data() + value.size();
      if (!digits || size < 0 ||
          (ec != std::errc() && ec != std::errc::result_out_of_range)) {
        return std::string("501 Syntax error in parameters or arguments");
      }
      auto limit = vornsettings::FromContext(ctx).Srv.MsgSizeLimit.Get(ctx);
      if (!limit) return commerr::Fail(commerr::Trace(limit.error()));
      // SatMul keeps a huge limit from wrapping round. With a limit of 10, SIZE=10485760 is
      // accepted and SIZE=10485761 gets 552.
      if (ec == std::errc::result_out_of_range ||
          size > helpers::SatMul(*limit, 1048576)) {
        return std::string(
            "552 Message size exceeds fixed maximum message size");
      }
      continue;
    }
    return std::string(
        "555 MAIL FROM/RCPT TO parameters not recognized or not implemented");
  }
  return std::string();
}

}  // namespace

// The sender is taken as given; it is judged when the message comes.
Error Session::cmdMail(const Context& ctx, const std::string& params) {
  const PathArgs args = SplitPath(params);
  if (!heloEhloGot) {
    Reply("503 You need HELO/EHLO first.");
    return ErrContinue;
  }
  auto refusal = RefuseParams(ctx, args.params);
  if (!refusal) return refusal.error();
  if (!refusal->empty()) {
    Reply(*refusal);
    return ErrContinue;
  }
  std::string_view word = args.path;
  size_t first = word.find_first_not_of(" '\"");
  size_t last = word.find_last_not_of(" '\"");
  Sender = first == std::string_view::npos
               ? std::string()
               : std::string(word.substr(first, last - first + 1));
  if (Sender == "<>") Sender.clear();
  Reply("250 OK");
  // DATA needs this flag because an empty Sender is a valid one, as after "<>", and cannot show
  // that MAIL is missing.
  senderGot = true;
  return ErrContinue;
}

}  // namespace vorn::smtp::session
