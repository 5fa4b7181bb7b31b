// Mail to the calendar address: its first iCalendar attachment goes to the
// calendar back end; the message itself is stored nowhere.
#include <algorithm>
#include <optional>

#include "dav/caldav/backend.h"
#include "lib/commerr/commerr.h"
#include "lib/rawmessage/entity.h"
#include "lib/rawmessage/mediatype.h"
#include "lib/rawmessage/text.h"
#include "lib/rawmessage/transfer.h"
#include "lib/vornerrors/vornerrors.h"
#include "mailengine/mbox/mbox.h"

namespace vorn::mbox {
namespace {

std::string_view Trim(std::string_view text) {
  size_t from = text.find_first_not_of(" \t\r\n");
  if (from == std::string_view::npos) return {};
  size_t to = text.find_last_not_of(" \t\r\n");
  return text.substr(from, to - from + 1);
}

// The file name of a part: Content-Disposition's filename, else
// Content-Type's name.
std::string FileName(const rawmessage::Header& header) {
  auto disposition =
      rawmessage::ParseMediaType(header.Get("Content-Disposition"));
  if (disposition) {
    auto it = disposition->params.find("filename");
    if (it != disposition->params.end() && !it->second.empty())
      return it->second;
  }
  auto type = rawmessage::ParseMediaType(header.Get("Content-Type"));
  if (type) {
    auto it = type->params.find("name");
    if (it != type->params.end()) return it->second;
  }
  return {};
}

// An iCalendar attachment by its name or by the type application/ics;
// text/calendar alone is not one.
bool IsIcs(const rawmessage::Header& header) {
  if (rawmessage::AsciiLowerString(FileName(header)).ends_with(".ics")) {
    return true;
  }
  std::string value = header.Get("Content-Type");
  size_t pos = 0;
  while (pos <= value.size()) {
    size_t end = std::min(value.find(';', pos), value.size());
    if (rawmessage::IsMediaType(
            Trim(std::string_view(value).substr(pos, end - pos)),
            "application/ics")) {
      return true;
    }
    pos = end + 1;
  }
  return false;
}

// The content of a part, decoded from its transfer encoding.
Result<std::string> Content(rawmessage::RawEntity& part) {
  std::shared_ptr<rawmessage::Reader> body = part.body();
  std::string encoding = rawmessage::AsciiLowerString(
      Trim(part.header().Get("Content-Transfer-Encoding")));
  if (encoding == "base64") {
    body = rawmessage::NewBase64Reader(body);
  } else if (encoding == "quoted-printable") {
    body = rawmessage::NewQuotedPrintableReader(body);
  }
  return rawmessage::ReadAll(*body);
}

// The content of the first iCalendar attachment, nullopt without one.
Result<std::optional<std::string>> FirstIcs(const std::string& message) {
  using commerr::Fail;
  using commerr::Trace;
  auto msg = rawmessage::ReadMessage(
      std::make_shared<rawmessage::StringReader>(message));
  if (!msg) return Fail(Trace(msg.error()));
  rawmessage::RawEntity& entity = *msg;
  auto type = rawmessage::ParseMediaType(entity.header().Get("Content-Type"));
  std::string media = type ? type->type : std::string();
  if (media == "application/octet-stream") {
    if (!IsIcs(entity.header())) return std::nullopt;
    auto content = Content(entity);
    if (!content) return Fail(Trace(content.error()));
    return std::optional<std::string>(*content);
  }
  if (media != "multipart/mixed") return std::nullopt;
  auto parts = entity.MultipartReader();
  if (!parts) return std::nullopt;
  while (true) {
    auto part = parts->NextPart();
    if (!part) {
      if (part.error() == commerr::ErrEOF) return std::nullopt;
      return Fail(Trace(part.error()));
    }
    if (FileName(part->header()).empty() || !IsIcs(part->header())) continue;
    auto content = Content(*part);
    if (!content) return Fail(Trace(content.error()));
    return std::optional<std::string>(*content);
  }
}

}  // namespace

Error MBox::forwardIcsToCalendars(const Context& ctx,
                                  const vorntypes::DeliveryItem& item) {
  std::string domain = item.Rcpt.substr(item.Rcpt.find('@') + 1);
  // The message is in memory: what fails here is the message's own.
  auto ics = FirstIcs(item.Body);
  if (!ics) {
    return commerr::Trace(commerr::Wrap(commerr::UnTrace(ics.error()).Text(),
                                        vornerrors::ErrUnreadableMessage));
  }
  if (!*ics) return {};
  if (Error err = caldav::PutIcsFromEmail(ctx, domain, item.Sender, **ics)) {
    return commerr::Trace(err);
  }
  return {};
}

}  // namespace vorn::mbox
