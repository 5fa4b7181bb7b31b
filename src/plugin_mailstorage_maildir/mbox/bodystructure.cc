#include "plugin_mailstorage_maildir/mbox/bodystructure.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/rawmessage/mediatype.h"
#include "lib/rawmessage/text.h"
#include "plugin_mailstorage_maildir/mbox/envelope.h"
#include "plugin_mailstorage_maildir/mbox/imap_text.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

using rawmessage::RawEntity;

// The described part of a message with no parts of its own, for a
// multipart in which no delimiter begins a part: IMAP requires at least
// one.
constexpr std::string_view kEmptyPart =
    R"(("text" "plain" NIL NIL NIL "7bit" 0 0))";
constexpr std::string_view kEmptyPartExtension = " NIL NIL NIL NIL";

// Type and subtype of the raw Content-Type value, letter case and blanks
// kept; "text/plain" when the value is empty or has no "/".
std::pair<std::string, std::string> mediaType(
    const rawmessage::Header& header) {
  std::string value = header.Get("Content-Type");
  if (value.empty() || value.find('/') == std::string::npos) {
    value = "text/plain";
  }
  value = value.substr(0, value.find(';'));
  const size_t slash = value.find('/');
  if (slash == std::string::npos) return {value, ""};
  const size_t end = value.find('/', slash + 1);
  return {value.substr(0, slash),
          value.substr(slash + 1, end == std::string::npos ? std::string::npos
                                                           : end - slash - 1)};
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// "(name value ...)" of the parameters with a value, or NIL.
std::string paramList(const rawmessage::Params& params) {
  std::string out;
  for (const auto& [name, value] : params) {
    if (value.empty()) continue;
    out += out.empty() ? "(" : " ";
    out += imapString(name) + " " + imapString(value);
  }
  return out.empty() ? std::string(kNil) : out + ")";
}

// The raw value of `key` parsed as a media type or disposition; none with
// a debug line when it does not parse.
std::optional<rawmessage::MediaType> parsedField(
    const context::Context& ctx, const rawmessage::Header& header,
    std::string_view key) {
  const std::string value = header.Get(key);
  if (value.empty()) return std::nullopt;
  auto parsed = rawmessage::ParseMediaType(value);
  if (!parsed) {
    journal::Debug(ctx, commerr::Trace(parsed.error()));
    return std::nullopt;
  }
  return std::move(*parsed);
}

std::string contentParams(const context::Context& ctx,
                          const rawmessage::Header& header) {
  auto media = parsedField(ctx, header, "Content-Type");
  return media ? paramList(media->params) : std::string(kNil);
}

std::string disposition(const context::Context& ctx,
                        const rawmessage::Header& header) {
  auto disp = parsedField(ctx, header, "Content-Disposition");
  if (!disp) return std::string(kNil);
  return fmt::format("({} {})", imapString(disp->type),
                     paramList(disp->params));
}

// Every piece of every "...-language" field, in header order.
std::string language(rawmessage::Header& header) {
  std::string out;
  auto fields = header.Fields();
  while (fields.Next()) {
    if (!rawmessage::AsciiLowerString(fields.Key()).ends_with("-language")) {
      continue;
    }
    const std::string value = fields.Value();
    size_t start = 0;
    for (;;) {
      const size_t end = value.find_first_of(",|;", start);
      out += out.empty() ? "(" : " ";
      out += imapString(std::string_view(value).substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return out.empty() ? std::string(kNil) : out + ")";
}

// Disposition, language and location, each after a blank.
std::string extensionTail(const context::Context& ctx,
                          rawmessage::Header& header) {
  return fmt::format(" {} {} {}", disposition(ctx, header), language(header),
                     imapNString(header.Get("Content-Location")));
}

// The entity's text waiting for the texts inside it in both forms.
struct forms {
  std::string body;
  std::string structure;
};

// An entity whose text waits for the texts inside it: a multipart for
// its parts, a message part for its inner message. The walk keeps these
// on the heap, so the stack it needs does not grow with the nesting.
struct pending {
  // The parts still to read; null for a message part.
  std::shared_ptr<rawmessage::MultipartReader> parts;
  // A message part's inner message, until the walk takes it.
  std::optional<RawEntity> inner;
  // A message part's body, whose size and lines are known once the inner
  // message has been read: they go at `size_at` of the text and before
  // the tail.
  std::optional<rawmessage::BodyTally> body;
  size_t size_at = 0;
  int level = 0;     // of the entity
  forms text;        // its text so far
  forms tail;        // what follows the texts inside it
  bool any = false;  // whether a text inside it came
};

// The text of `entity` when it has no texts inside it; otherwise none, and
// the entity waits on `open` for them. `level` counts the multiparts and
// messages around `entity`. The two forms differ only in the extension
// data that BODYSTRUCTURE adds at the end of every entity.
std::optional<forms> describe(const context::Context& ctx, RawEntity& entity,
                              int level, std::vector<pending>& open) {
  rawmessage::Header& header = entity.header();
  if (level < rawmessage::kMaxMultipartDepth) {
    if (auto reader = entity.MultipartReader()) {
      std::string tail = " " + imapString(mediaType(header).second);
      std::string extension =
          " " + contentParams(ctx, header) + extensionTail(ctx, header);
      open.push_back({.parts = std::move(reader),
                      .level = level,
                      .text = {"(", "("},
                      .tail = {tail + ")", tail + extension + ")"}});
      return std::nullopt;
    }
  }
  auto [type, subtype] = mediaType(header);
  if (entity.IsDigestDefault()) {
    type = "message";
    subtype = "rfc822";
  } else if (entity.LacksBoundary()) {
    type = "text";
    subtype = "plain";
  }
  // An inner message is parsed from its body, unless it sits at
  // the nesting limit: then it is described as opaque data, since a
  // message type requires an envelope and a body. Section paths count the
  // levels the same way.
  const bool rfc822 = entity.IsMessage();
  const bool message = rfc822 && level < rawmessage::kMaxMultipartDepth;
  if (rfc822 && !message) {
    type = "application";
    subtype = "octet-stream";
  } else if (message) {
    // Written as the IMAP grammar spells a message part.
    type = std::string(trimBlanks(type));
    subtype = std::string(trimBlanks(subtype));
  }
  const std::string encoding = header.Get("Content-Transfer-Encoding");
  std::string out = fmt::format(
      "({} {} {} {} {} {} ", imapString(type), imapString(subtype),
      contentParams(ctx, header), imapNString(header.Get("Content-ID")),
      imapNString(header.Get("Content-Description")),
      imapString(encoding.empty() ? "7bit" : encoding));
  forms tails{")", " NIL" + extensionTail(ctx, header) + ")"};
  rawmessage::BodyTally body(entity);
  if (!message) {
    const rawmessage::BodySize size = body.Total();
    out += std::to_string(size.bytes);
    if (rawmessage::EqualFold(type, "text")) {
      out += fmt::format(" {}", size.lines);
    }
    return forms{out + tails.body, out + tails.structure};
  }
  // The message is read where its part stands in the message around it,
  // as its sections are.
  auto inner = rawmessage::ReadMessage(entity.body());
  if (!inner) {
    journal::Debug(ctx, commerr::Trace(inner.error()));
    inner =
        rawmessage::ReadMessage(std::make_shared<rawmessage::StringReader>(""));
  }
  const size_t size_at = out.size();
  out += fmt::format(" {} ", envelopeFileds(ctx, inner->header()));
  open.push_back({.inner = *std::move(inner),
                  .body = std::move(body),
                  .size_at = size_at,
                  .level = level,
                  .text = {out, out},
                  .tail = std::move(tails)});
  return std::nullopt;
}

// The next entity inside the innermost waiting one, with its level; none
// when that one has no more (its text is then complete).
std::optional<std::pair<RawEntity, int>> nextInside(const context::Context& ctx,
                                                    pending& top) {
  if (top.inner) {
    std::optional<std::pair<RawEntity, int>> next{
        std::in_place, std::move(*top.inner), top.level + 1};
    top.inner.reset();
    return next;
  }
  if (!top.parts) return std::nullopt;
  auto part = top.parts->NextPart();
  if (part) return std::pair<RawEntity, int>{std::move(*part), top.level + 1};
  const commerr::Error& err = part.error();
  if (!commerr::Is(err, commerr::ErrEOF) &&
      err.Text().find("EOF") == std::string::npos) {
    journal::Debug(ctx, commerr::Trace(err));
  }
  return std::nullopt;
}

}  // namespace

BodyTexts toolBodyStructs(const context::Context& ctx, RawEntity& entity) {
  std::vector<pending> open;
  std::optional<forms> done = describe(ctx, entity, 0, open);
  for (;;) {
    if (done && open.empty()) {
      return {std::move(done->body), std::move(done->structure)};
    }
    pending& top = open.back();
    if (done) {
      top.text.body += done->body;
      top.text.structure += done->structure;
      top.any = true;
      done.reset();
    }
    if (auto next = nextInside(ctx, top)) {
      done = describe(ctx, next->first, next->second, open);
      continue;
    }
    if (!top.any) {
      top.text.body += kEmptyPart;
      top.text.structure += kEmptyPart;
      top.text.structure.insert(top.text.structure.size() - 1,
                                kEmptyPartExtension);
    }
    if (top.body) {
      const rawmessage::BodySize size = top.body->Total();
      for (std::string* text : {&top.text.body, &top.text.structure}) {
        text->insert(top.size_at, std::to_string(size.bytes));
        *text += fmt::format(" {}", size.lines);
      }
    }
    done = forms{std::move(top.text.body) + top.tail.body,
                 std::move(top.text.structure) + top.tail.structure};
    open.pop_back();
  }
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
