// Whole messages through the store: the input is one message, put into
// Bob's INBOX as a file by hand and APPENDed as well. Both are stored and
// every FETCH item answers them, alike; SEARCH reads them. What FETCH
// answers holds together: BODY[HEADER] and BODY[TEXT] make up BODY[], which
// is the message as given; every part BODYSTRUCTURE
// lists has the size and the lines it states; and the header and text of a
// carried message make up its part. Any other answer, or a failure, traps.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/world.h"
#include "lib/helpers/uc/uc.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/mbox/kept_index.h"

namespace {

using namespace vorn;
using plugin_mailstorage_maildir::mbox::folder;

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

// One value of a parenthesised IMAP text: NIL, a number, a string (quoted
// or literal) or a list.
struct Value {
  enum class Kind { kNil, kNumber, kString, kList } kind = Kind::kNil;
  std::string text;  // of a number or a string
  std::vector<Value> items;

  bool IsList() const { return kind == Kind::kList; }
  size_t Number() const {
    Require(kind == Kind::kNumber);
    return std::stoull(text);
  }
};

// Reads the value at `pos` of `text`, which a valid answer always holds.
// The nesting of BODYSTRUCTURE is bounded by the store's nesting limit.
Value Parse(std::string_view text, size_t& pos) {
  Require(pos < text.size());
  Value out;
  const char c = text[pos];
  if (c == '(') {
    out.kind = Value::Kind::kList;
    ++pos;
    while (true) {
      Require(pos < text.size());
      if (text[pos] == ')') break;
      // The parts of a multipart follow one another without a blank.
      if (!out.items.empty() && text[pos] != '(') {
        Require(text[pos] == ' ');
        ++pos;
      }
      out.items.push_back(Parse(text, pos));
    }
    ++pos;
  } else if (c == '"') {
    out.kind = Value::Kind::kString;
    for (++pos; text.at(pos) != '"'; ++pos) {
      if (text[pos] == '\\') ++pos;
      out.text += text.at(pos);
    }
    ++pos;
  } else if (c == '{') {
    out.kind = Value::Kind::kString;
    const size_t close = text.find("}\r\n", pos);
    Require(close != std::string_view::npos);
    const size_t count = std::stoull(std::string(text.substr(pos + 1)));
    pos = close + 3;
    Require(text.size() - pos >= count);
    out.text = text.substr(pos, count);
    pos += count;
  } else if (text.substr(pos, 3) == "NIL") {
    pos += 3;
  } else {
    out.kind = Value::Kind::kNumber;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      out.text += text[pos++];
    }
    Require(!out.text.empty());
  }
  return out;
}

// The answer of one FETCH item for message `n`, which must answer.
std::string FetchItem(folder& f, int n, const std::string& item) {
  const auto& ctx = fuzz::World::Get().ctx();
  auto iter = f.GetFetchIter(std::to_string(n), item, false);
  Require(iter.has_value());
  Require((*iter)->Next(ctx));
  auto val = (*iter)->Val(ctx);
  Require(val.has_value() && val->first == static_cast<uint64_t>(n));
  Require(!(*iter)->Next(ctx));
  Require(!(*iter)->Close(ctx));
  return val->second;
}

// The bytes of a section, `name` as the answer names it.
std::string Section(folder& f, int n, const std::string& name) {
  std::string item = name;
  item.insert(4, ".PEEK");  // BODY[...] leaves \Seen alone
  const std::string text = FetchItem(f, n, item);
  Require(text.starts_with(name + " "));
  size_t pos = name.size() + 1;
  Value data = Parse(text, pos);
  Require(data.kind == Value::Kind::kString && pos == text.size());
  return data.text;
}

std::string Path(const std::vector<int>& path) {
  std::string out;
  for (int n : path) out += (out.empty() ? "" : ".") + std::to_string(n);
  return out;
}

// Checks every part that `node`, shown at `path`, lists against what
// FETCH answers of it, and appends each answer to `answers`.
void CheckPart(folder& f, int n, const Value& node, std::vector<int>& path,
               std::string& answers) {
  Require(node.IsList() && !node.items.empty());
  if (node.items.front().IsList()) {  // a multipart: its parts, then more
    int part = 0;
    for (const Value& child : node.items) {
      if (!child.IsList()) break;
      path.push_back(++part);
      CheckPart(f, n, child, path, answers);
      path.pop_back();
    }
    return;
  }
  Require(node.items.size() >= 7);
  const std::string p = Path(path);
  const std::string body = Section(f, n, "BODY[" + p + "]");
  answers += body + Section(f, n, "BODY[" + p + ".MIME]");
  Require(body.size() == node.items[6].Number());
  const std::string& type = node.items[0].text;
  const std::string& subtype = node.items[1].text;
  const auto lines =
      static_cast<size_t>(std::count(body.begin(), body.end(), '\n'));
  if (uc::EqualFoldAscii(type, "text"))
    Require(node.items.at(7).Number() == lines);
  if (!uc::EqualFoldAscii(type, "message") ||
      !uc::EqualFoldAscii(subtype, "rfc822"))
    return;
  Require(node.items.size() >= 10 && node.items[9].Number() == lines);
  const std::string header = Section(f, n, "BODY[" + p + ".HEADER]");
  const std::string text = Section(f, n, "BODY[" + p + ".TEXT]");
  Require(header + text == body);
  answers +=
      header +
      FetchItem(f, n, "BODY.PEEK[" + p + ".HEADER.FIELDS (SUBJECT FROM)]");
  // The carried message's parts go on from its path; when it is no
  // multipart, its body is part 1.
  const Value& inner = node.items[8];
  Require(inner.IsList() && !inner.items.empty());
  if (inner.items.front().IsList()) {
    CheckPart(f, n, inner, path, answers);
  } else {
    path.push_back(1);
    CheckPart(f, n, inner, path, answers);
    path.pop_back();
  }
}

// Every answer about message `n`'s content, checked as it is read.
std::string Answers(folder& f, int n, const std::string& stored) {
  const std::string whole = Section(f, n, "BODY[]");
  Require(whole == stored);
  Require(Section(f, n, "BODY[HEADER]") + Section(f, n, "BODY[TEXT]") == whole);
  Require(FetchItem(f, n, "RFC822.SIZE") ==
          "RFC822.SIZE " + std::to_string(whole.size()));
  std::string answers;
  for (const char* item :
       {"ENVELOPE", "BODY", "RFC822", "RFC822.HEADER", "RFC822.TEXT",
        "BODY.PEEK[HEADER.FIELDS (SUBJECT FROM)]",
        "BODY.PEEK[HEADER.FIELDS.NOT (SUBJECT)]", "BODY.PEEK[1]",
        "BODY.PEEK[1.MIME]", "BODY.PEEK[1.HEADER]", "BODY.PEEK[]<3.7>"}) {
    answers += FetchItem(f, n, item);
  }
  const std::string structure = FetchItem(f, n, "BODYSTRUCTURE");
  answers += structure;
  Require(structure.starts_with("BODYSTRUCTURE "));
  size_t pos = 14;
  const Value root = Parse(structure, pos);
  Require(pos == structure.size() && root.IsList() && !root.items.empty());
  // The body of a message that is no multipart is its part 1.
  std::vector<int> path;
  if (!root.items.front().IsList()) path.push_back(1);
  CheckPart(f, n, root, path, answers);
  return answers;
}

void Search(folder& f, const std::string& criteria) {
  const auto& ctx = fuzz::World::Get().ctx();
  auto iter = f.GetSearchIter(criteria, false);
  Require(iter.has_value());
  while ((*iter)->Next(ctx)) Require((*iter)->Val(ctx).has_value());
  Require(!(*iter)->Close(ctx));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  plugin_mailstorage_maildir::mbox::keepIdleConnsUntilDropped();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::World& world = fuzz::World::Get();
  const std::string input(reinterpret_cast<const char*>(data), size);
  world.Reset({input});
  {
    auto opened = plugin_mailstorage_maildir::mbox::GetInbox(
        world.ctx(), "plugins|2|maildirStorage", world.Inbox(), "ex.com");
    Require(opened.has_value());
    folder& f = **opened;
    auto rw = f.GetReaderWriterForNewMessage();
    Require(rw.has_value());
    Require((*rw)
                ->Write(std::span<const char>(input.data(), input.size()))
                .has_value());
    Require(f.AddMsg(*rw, vorntypes::Time(std::chrono::seconds(1700000100)))
                .has_value());
    Require(!(*rw)->Close());
    // RFC822 and RFC822.TEXT would set \Seen, which one file has already.
    Require(!f.SetReadOnly(true));
    Require(Answers(f, 1, input) == Answers(f, 2, input));
    for (const char* criteria : {"SUBJECT x", "BODY x", "TEXT x", "FROM x"}) {
      Search(f, criteria);
    }
    Require(!f.Close());
  }
  plugin_mailstorage_maildir::mbox::dropKeptFolders();
  return 0;
}
