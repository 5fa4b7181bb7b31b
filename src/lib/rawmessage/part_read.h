// What the entity reader needs of the multipart walker: nesting a message
// or a multipart in the part that holds it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/commerr/error.h"
#include "lib/rawmessage/entity.h"
#include "lib/rawmessage/stream.h"

namespace vorn::rawmessage {

// When `source` is the unread content of a multipart's part, the message
// it carries, read on the stream of that multipart as ReadMessage reads
// the content alone; none for any other source. A part read from already
// is read as a stream of its own, and `depth` becomes the depth of the
// part, so the depth limit still holds.
std::optional<commerr::Result<RawEntity>> ReadFromPart(
    const std::shared_ptr<Reader>& source, int& depth);

// When `source` is the body of a multipart's part: a count of the content
// it holds from where it stands to its end, taken on the stream of that
// multipart whoever reads it (the body itself, or a message it carries and
// the parts inside that); ask it once the body has been read to its end.
// None for any other source.
std::optional<std::function<BodySize()>> CountPart(
    const std::shared_ptr<Reader>& source);

// The delimiter stream of a multipart with body `body` and `boundary`,
// whose parts lie `depth` multiparts deep: a level nested in the multipart
// whose unread part `body` is, else the outermost level over `body`.
std::shared_ptr<PartStream> OpenParts(const std::shared_ptr<Reader>& body,
                                      std::string boundary, int depth);

}  // namespace vorn::rawmessage
