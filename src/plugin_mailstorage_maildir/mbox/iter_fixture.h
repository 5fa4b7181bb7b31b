// A folder on disk with message files written by the test, and helpers
// that run the FETCH, SEARCH and STORE iterators to the end.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/commerr/commerr.h"
#include "plugin_mailstorage_maildir/mbox/fetch_items.h"
#include "plugin_mailstorage_maildir/mbox/folder_fixture.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

inline const std::string kPlain =
    "From: Ann <ann@ex.com>\r\n"
    "Subject: Hello   World\r\n"
    "To: bob@ex.com\r\n"
    "Date: Tue, 5 Mar 2024 09:05:00 +0300\r\n"
    "\r\n"
    "body one\r\n";

// A base64 text part, a nested multipart and a base64 attachment; the
// Subject is an encoded word ("Привет parts").
inline const std::string kMultipart =
    "From: Cy <cy@ex.com>\r\n"
    "Subject: =?utf-8?B?0J/RgNC40LLQtdGC?= parts\r\n"
    "Content-Type: multipart/mixed; boundary=out\r\n"
    "\r\n"
    "--out\r\n"
    "Content-Type: text/plain\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "U2VjcmV0IFdvcmQ=\r\n"
    "--out\r\n"
    "Content-Type: multipart/mixed; boundary=in\r\n"
    "\r\n"
    "--in\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "inner\r\n"
    "--in--\r\n"
    "--out\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "aGlkZGVuIHdvcmQ=\r\n"
    "--out--\r\n";

class IterFixture : public FolderFixture {
 protected:
  // Writes message `n` (UID n in a fresh folder) with its flag letters.
  void Put(int n, const std::string& content, const std::string& letters) {
    std::filesystem::create_directories(dir_ + "/cur");
    std::ofstream(dir_ + "/cur/" + Mid(n) + ":2," + letters, std::ios::binary)
        << content;
  }
  // Writes the file of each of `items` (`file` of it) as the next message,
  // seen, UIDs from 1 on, and opens the folder.
  template <typename Items, typename File = std::identity>
  std::shared_ptr<folder> PutSeenAndOpen(const Items& items, File file = {}) {
    int n = 0;
    for (const auto& item : items) Put(++n, std::invoke(file, item), "S");
    return Open(dir_);
  }
  // The flag letters of message `n`'s file now.
  std::string Letters(int n) {
    for (const auto& entry :
         std::filesystem::directory_iterator(dir_ + "/cur")) {
      std::string name = entry.path().filename().string();
      if (name.starts_with(Mid(n) + ":2,")) {
        return name.substr(Mid(n).size() + 3);
      }
    }
    return "(none)";
  }

  // The texts of a whole FETCH, or the error text as the only element.
  std::vector<std::string> FetchTexts(folder& f, const std::string& set,
                                      const std::string& items, bool uid) {
    auto iter = f.GetFetchIter(set, items, uid);
    if (!iter) return {commerr::UnTrace(iter.error()).Text()};
    std::vector<std::string> out;
    while ((*iter)->Next(ctx())) {
      auto val = (*iter)->Val(ctx());
      if (!val) return {commerr::UnTrace(val.error()).Text()};
      out.push_back(val->second);
    }
    EXPECT_FALSE((*iter)->Close(ctx()));
    return out;
  }

  // The numbers a SEARCH answers, or its error text.
  std::pair<std::vector<uint64_t>, std::string> Search(
      folder& f, const std::string& criteria, bool uid = false) {
    auto iter = f.GetSearchIter(criteria, uid);
    if (!iter) return {{}, commerr::UnTrace(iter.error()).Text()};
    std::vector<uint64_t> out;
    while ((*iter)->Next(ctx())) {
      auto val = (*iter)->Val(ctx());
      if (!val) return {out, commerr::UnTrace(val.error()).Text()};
      if (*val != 0) out.push_back(*val);
    }
    EXPECT_FALSE((*iter)->Close(ctx()));
    return {out, ""};
  }

  std::string dir_ = root_ + "/f";
};

}  // namespace vorn::plugin_mailstorage_maildir::mbox
