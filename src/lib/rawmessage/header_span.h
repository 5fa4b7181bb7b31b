// Where the header of a whole message held in memory ends, by the rule that
// Header::Read and headerEndReader follow on a stream: for code that edits
// a message's header as bytes and must cut it where every reader does.
#pragma once

#include <cstddef>
#include <string_view>

#include "lib/rawmessage/field_line.h"

namespace vorn::rawmessage {

struct HeaderSpan {
  // The bytes of the header's lines, each with its line break (LF alone or
  // CR LF; the last may lack one where the data ends): an mbox "From "
  // lead line first and the fields. The line that ends the header begins
  // here.
  size_t size = 0;
  // What that line is: kEmpty (the empty line), kOther (a line of no
  // field) or kContinuation (a blank first where no field has begun);
  // kOpen when the data ends within the header.
  FieldLine::Kind ended_by = FieldLine::Kind::kOpen;
};

// A line is the header's when it is a field, the continuation of one, or
// the message's first line and an mbox "From " line. Lines end at LF: a
// bare LF ends a line as CR LF does, a bare CR is the line's.
HeaderSpan FindHeaderSpan(std::string_view message);

// The span of `message`'s header once a field stands above it (the trace
// field the queue puts first, a signature): as FindHeaderSpan, except that
// an mbox "From " line first is a line of no field there, which ends an
// empty header.
HeaderSpan FindHeaderSpanBelowField(std::string_view message);

}  // namespace vorn::rawmessage
