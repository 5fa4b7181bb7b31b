/*
 * Walks the message line by line, judging each line by itself, and stops at the first that is not
 * the header's. Both entry points share this walk and differ only in whether an mbox "From " line
 * may lead.
 */
#include "lib/rawmessage/header_span.h"

namespace vorn::rawmessage {

namespace {

// `lead`: an mbox "From " line first is the header's.
HeaderSpan Span(std::string_view message, bool lead) {
  using Kind = FieldLine::Kind;
  bool any_field = false;
  size_t pos = 0;  // the start of the line looked at
  while (pos < message.size()) {
    const size_t lf = message.find('\n', pos);
    const size_t next = lf == std::string_view::npos ? message.size() : lf + 1;
    const std::string_view line = message.substr(pos, next - pos);
    FieldLine judge;
    judge.Take(line);
    judge.End();
    const Kind kind = judge.kind();
    const bool held = kind == Kind::kField ||
                      (kind == Kind::kContinuation && any_field) ||
                      (lead && pos == 0 && IsMboxFromLine(line, kind));
    if (!held) return {pos, kind};
    // The "From " line does not set this, so a blank right after it ends the header: "From a@b\r\n
    // folded" gives size 10 and kContinuation.
    any_field = any_field || kind == Kind::kField;
    pos = next;
  }
  return {pos, Kind::kOpen};
}

}  // namespace

HeaderSpan FindHeaderSpan(std::string_view message) {
  return Span(message, true);
}

HeaderSpan FindHeaderSpanBelowField(std::string_view message) {
  return Span(message, false);
}

}  // namespace vorn::rawmessage
