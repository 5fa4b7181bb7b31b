// SEARCH criteria and FETCH items over a folder made once: the first line
// of the input is a SEARCH criteria text, the second the FETCH items. Each
// is parsed and run over every message of the folder; none may crash or
// hang.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/world.h"
#include "plugin_mailstorage_maildir/mbox/fetch_items.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/mbox/search_criteria.h"

namespace {

using namespace vorn;

constexpr char kPlain[] =
    "From: Ann <ann@ex.com>\r\nSubject: Hello   World\r\nTo: bob@ex.com\r\n"
    "Date: Tue, 5 Mar 2024 09:05:00 +0300\r\n\r\nbody one\r\n";
// Part 1 is a base64 text and part 2 a carried message that is itself a multipart, so its koi8-r
// HTML is part 2.1. Criteria and items thus meet nested part numbers, a transfer encoding and a
// charset other than UTF-8.
constexpr char kMultipart[] =
    "From: Cy <cy@ex.com>\r\nSubject: =?utf-8?B?0J/RgNC40LLQtdGC?= parts\r\n"
    "Content-Type: multipart/mixed; boundary=out\r\n\r\n"
    "--out\r\nContent-Type: text/plain\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nU2VjcmV0IFdvcmQ=\r\n"
    "--out\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\n"
    "Content-Type: multipart/alternative; boundary=in\r\n\r\n--in\r\n"
    "Content-Type: text/html; charset=koi8-r\r\n\r\n<p>\xf0\xd2\xc9</p>\r\n"
    "--in--\r\n--out--\r\n";

// Built on the first call and shared by every later input. Reset must come before GetInbox, since
// the index takes the files in when the folder is opened, and must not run again while the folder
// is in use, as it deletes the mail directory. The pointer is never freed, so no destructor runs
// for it at exit.
plugin_mailstorage_maildir::mbox::folder& Folder() {
  static auto* inbox = [] {
    fuzz::World& world = fuzz::World::Get();
    world.Reset({kPlain, kMultipart, "no header at all"});
    auto opened = plugin_mailstorage_maildir::mbox::GetInbox(
        world.ctx(), "plugins|2|maildirStorage", world.Inbox(), "ex.com");
    if (!opened) __builtin_trap();
    return new std::shared_ptr<plugin_mailstorage_maildir::mbox::folder>(
        *opened);
  }();
  return **inbox;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plugin_mailstorage_maildir::mbox::folder& f = Folder();
  const auto& ctx = fuzz::World::Get().ctx();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Without a line feed `end` is npos: the whole input becomes the criteria and the items stay
  // empty. "ALL\nFLAGS" gives "ALL" and "FLAGS"; any further line feed stays in the items.
  const size_t end = input.find('\n');
  const std::string criteria(input.substr(0, end));
  const std::string items(
      end == std::string_view::npos ? "" : input.substr(end + 1));

  (void)plugin_mailstorage_maildir::mbox::searchTokens(criteria);
  (void)plugin_mailstorage_maildir::mbox::searchCondChainConstruct(ctx,
                                                                   criteria, f);
  for (bool uid : {false, true}) {
    if (auto iter = f.GetSearchIter(criteria, uid)) {
      // A value that fails ends the walk early, yet Close still runs.
      while ((*iter)->Next(ctx)) {
        if (!(*iter)->Val(ctx)) break;
      }
      (void)(*iter)->Close(ctx);
    }
  }

  (void)plugin_mailstorage_maildir::mbox::fetchGenChainConstruct(ctx, items, f);
  if (auto iter = f.GetFetchIter("1:*", items, false)) {
    while ((*iter)->Next(ctx)) {
      if (!(*iter)->Val(ctx)) break;
    }
    (void)(*iter)->Close(ctx);
  }
  return 0;
}
