// A whole IMAP session: the input is everything a client sends, read by
// the server's session from its greeting on, over a mailbox of two
// messages. No input may crash or hang it. Every input starts from the
// same state: the mailboxes are copied back from those a first session
// made (with their default folders), the folders' kept state goes after
// each input, and no thread closes index connections as they age, so
// that the leak check after each input finds nothing still being closed.
// The session's work and the client's writes run on threads kept across
// inputs: under the sanitizers, a thread started per input costs more
// than a short session.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/kept_thread.h"
#include "fuzz/peer.h"
#include "fuzz/world.h"
#include "lib/helpers/fresh_thread.h"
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

void Serve(std::string_view input) {
  using namespace vorn;
  {
    fuzz::Peer peer(input);
    (void)imap::Engine(fuzz::World::Get().ctx(), peer.Conn(), false);
  }
  plugin_mailstorage_maildir::mbox::dropKeptFolders();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace vorn;
  helpers::SetFreshThreadRunner(&fuzz::KeptThread::Run);
  plugin_mailstorage_maildir::mbox::keepIdleConnsUntilDropped();
  fuzz::World& world = fuzz::World::Get();
  world.Reset({});
  Serve("a LOGIN bob@ex.com pw\r\nb LOGOUT\r\n");
  world.Keep();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorn::fuzz::World::Get().Reset({kPlain, kMixed});
  Serve(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
