/*
 * Prepares a queued message for delivery and builds the two forms in which it goes out. The
 * message is cut once into a header and a rest; the header is cleaned, and the rest is kept as it
 * was apart from a line break put before a message without a header. The local form is built on
 * top of the remote one, so both divide header and body at the same place.
 */
#include "mailengine/queue/delivery_message.h"

#include <fmt/format.h>

#include "lib/mimemessage/header_block.h"

namespace vorn::queue {
namespace {

constexpr std::string_view kCrlf = "\r\n";

// Fields a delivery sets itself; copies from an earlier hop would mislead.
constexpr std::string_view kDeliveryFields[] = {"Return-Path", "Delivered-To",
                                                "Envelope-to", "Delivery-date"};

// Strips every bracket character from both ends, not just one pair; brackets inside the ID stay.
// An ID made of brackets alone, such as "<>", gives an empty result.
std::string SeenIdOf(std::string_view message_id) {
  constexpr std::string_view kBrackets = "<>()[]{}";
  const size_t first = message_id.find_first_not_of(kBrackets);
  if (first == std::string_view::npos) return {};
  return std::string(message_id.substr(
      first, message_id.find_last_not_of(kBrackets) - first + 1));
}

}  // namespace

DeliveryMessage prepareDeliveryMessage(std::string_view message,
                                       std::string_view queue_mid) {
  using Kind = rawmessage::FieldLine::Kind;
  DeliveryMessage out;
  const mimemessage::HeaderBlock block = mimemessage::CutHeaderBlock(message);
  const std::string_view header = block.bytes;
  // Without a header of its own, the fields added below need their own
  // line break before the message.
  out.rest = header.empty() ? fmt::format("{}{}", kCrlf, message)
                            : std::string(message.substr(block.end));
  out.restWithoutEmptyLine =
      block.ended_by == Kind::kOther || block.ended_by == Kind::kContinuation;

  // Read before the Message-ID is added below, or every message would seem to have its own.
  const auto ids = mimemessage::GetKeyFromHeader(header, "message-id");
  out.ownMessageId = !ids.empty();
  out.seenId = ids.empty() ? std::string(queue_mid) : SeenIdOf(ids.front());

  std::string cleaned(header);
  for (std::string_view field : kDeliveryFields) {
    cleaned = mimemessage::DelKeyFromHeader(cleaned, field);
  }
  // An added Message-ID uses the same queue ID that became the seen ID above.
  out.header = mimemessage::AddMessageIDifNotExists(cleaned, queue_mid);
  return out;
}

// The rest opens with the line break that ends the last header line, so one more CRLF before it is
// enough to make the empty line.
std::string remoteMessage(const DeliveryMessage& msg) {
  return fmt::format("{}{}{}", msg.header,
                     msg.restWithoutEmptyLine ? kCrlf : std::string_view(),
                     msg.rest);
}

std::string localMessage(const DeliveryMessage& msg, std::string_view sender,
                         std::string_view rcpt, std::string_view date) {
  return fmt::format(
      "Return-Path: <{}>\r\nEnvelope-to: {}\r\nDelivery-date: {}\r\n{}", sender,
      rcpt, date, remoteMessage(msg));
}

}  // namespace vorn::queue
