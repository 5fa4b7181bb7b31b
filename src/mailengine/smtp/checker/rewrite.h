// The received message rebuilt from the milter's change requests.
#pragma once

#include <string>
#include <string_view>

#include "milter/milter.h"

namespace vorn::smtp::checker {

// Whether the milter asked for any change.
bool HasChanges(const milter::lastAction& action);

// `message` with the new subject, the added and changed fields and the
// new body of `action`, edited in the header the queue keeps of it
// (mimemessage::CutHeaderBlockToQueue: an mbox "From " line first begins
// the body there), which is the header the milter was shown. Fields are
// found by name as the reader names them, written as the header block
// writes them (mimemessage::AppendKeyToHeader), a value's line breaks made
// CR LF folds, and added at the block's end; a change to a field the block
// lacks (or has fewer of than its index) is added the same way, and a
// change to an empty value removes the field, as the milter protocol
// means it. The header ends where it did: before the empty line or the
// line of no field that ended it, or before an empty line put in front of
// a first line that begins with a blank, which the new fields would
// otherwise take for theirs; a header left without fields is dropped, and
// the message begins with what ended it.
std::string Rewrite(std::string_view message, const milter::lastAction& action);

}  // namespace vorn::smtp::checker
