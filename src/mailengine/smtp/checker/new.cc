/*
 * Fills a checker with the details of one SMTP session, moving the strings in and checking none of
 * them.
 */
#include "mailengine/smtp/checker/checker.h"

namespace vorn::smtp::checker {

checker New(std::string sid, std::string ip, int port, std::string helo,
            std::string lp, std::string domain) {
  checker c;
  c.sid = std::move(sid);
  c.ip = std::move(ip);
  c.port = port;
  c.helo = std::move(helo);
  c.lp = std::move(lp);
  c.domain = std::move(domain);
  return c;
}

}  // namespace vorn::smtp::checker
