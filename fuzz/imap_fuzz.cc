// A whole IMAP session: the input is everything a client sends, read by
// the server's session from its greeting on, over a mailbox of two
// messages made anew for every input. No input may crash or hang it. The
// folders' kept state goes after each input, so that the next one starts
// from the same state and the leak check after each input finds nothing
// still being closed.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/peer.h"
#include "fuzz/world.h"
#include "mailengine/imap/engine.h"
#include "plugin_mailstorage_maildir/mbox/kept_index.h"

namespace {

constexpr char kPlain[] =
    "From: Ann <ann@ex.com>\r\nTo: bob@ex.com\r\nSubject: hi\r\n"
    "Date: Thu, 07 Mar 2024 09:05:00 +0300\r\n\r\nhello\r\n";
constexpr char kMixed[] =
    "From: =?utf-8?B?0JDQvdC90LA=?= <ann@ex.com>\r\nSubject: parts\r\n"
    "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
    "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\none\r\n"
    "--b\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\n"
    "two\r\n--b--\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  fuzz::World& world = fuzz::World::Get();
  world.Reset({kPlain, kMixed});
  {
    fuzz::Peer peer(
        std::string_view(reinterpret_cast<const char*>(data), size));
    (void)imap::Engine(world.ctx(), peer.Conn(), false);
  }
  plugin_mailstorage_maildir::mbox::dropKeptFolders();
  return 0;
}
