// Raw MIME entities: a message or one of its parts, read without decoding.
//
// Reading takes the header and leaves the body as a stream positioned at
// its first byte: bodies are never loaded whole and never decoded here
// (TextBodyReader does that on request). The parts of a multipart entity
// are further entities whose bodies read from the enclosing body; reading
// the next part skips what was left unread of the previous one, so an
// entity and its parts belong to one task at a time.
//
// Writing an entity gives back its header fields byte for byte, except
// that "Mime-Version: 1.0" becomes the first field (replacing any other
// MIME-Version field) and a multipart entity drops its
// Content-Transfer-Encoding fields (one that lacks a boundary is a text
// and keeps them); the body is copied unchanged.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/commerr/error.h"
#include "lib/rawmessage/header.h"
#include "lib/rawmessage/mediatype.h"
#include "lib/rawmessage/stream.h"

namespace vorn::rawmessage {

// Multiparts nested deeper than this are opaque leaves: their entity has
// no multipart reader, so hostile nesting cannot exhaust the stack.
inline constexpr int kMaxMultipartDepth = 50;

class MultipartReader;
class PartStream;

// The size of a body: its bytes and its line feeds.
struct BodySize {
  size_t bytes = 0;
  size_t lines = 0;
};

class RawEntity {
 public:
  Header& header() { return header_; }
  const Header& header() const { return header_; }
  // The body exactly as transmitted, still transfer-encoded.
  const std::shared_ptr<Reader>& body() const { return body_; }
  // Whether the header ends in the empty line before a body: false for
  // header fields alone, a message or a part with no empty line after its
  // fields and so no body, which RFC 5322 and RFC 2046 allow, and for a
  // header ended by a line that is no field, which begins the body (a
  // message or a part whose first line is none is a body alone).
  bool HeaderEnded() const { return header_ended_; }
  // The bytes of that empty line as read (LF alone or CR LF); empty when
  // HeaderEnded is false.
  std::string_view HeaderEndLine() const {
    return header_ended_ ? std::string_view(header_.EndLine()) : "";
  }
  // Whether the entity carries a message: its Content-Type names
  // message/rfc822 (type and subtype compared without letter case or
  // surrounding blanks), or it is a part of a multipart/digest whose
  // Content-Type names no type, where RFC 2046 makes that the default.
  bool IsMessage() const;
  // Whether it is a message only by that default.
  bool IsDigestDefault() const;

  // Whether its media type names a multipart but no boundary (none, or an
  // empty one) cuts its body into parts: the body is then one plain text
  // of all its bytes, as RFC 2045 reads a Content-Type that is not valid.
  bool LacksBoundary() const;
  // Whether its body is one text: its media type is "text/..." in any
  // letter case (also by default, without a Content-Type or with one that
  // names no type and subtype), or it lacks a boundary.
  bool IsText() const;

  // The parts of a multipart entity (media type beginning with
  // "multipart/" in any letter case, with a boundary); null for any other
  // entity and for one nested kMaxMultipartDepth levels deep.
  std::shared_ptr<rawmessage::MultipartReader> MultipartReader();

  // Writes the header as described above and copies the body, which is
  // consumed: an entity is written once.
  commerr::Error WriteTo(Writer& sink);

 private:
  friend class BodyTally;
  friend RawEntity RawNew(Header header, std::shared_ptr<Reader> body);
  friend commerr::Result<RawEntity> Read(std::shared_ptr<Reader> source);
  friend commerr::Result<RawEntity> ReadMessage(std::shared_ptr<Reader> source,
                                                size_t buffer);
  friend commerr::Result<RawEntity> ReadMessageToQueue(
      std::shared_ptr<Reader> source);
  friend class rawmessage::MultipartReader;
  friend class PartStream;
  RawEntity(Header header, std::shared_ptr<Reader> body, int depth,
            bool header_ended = true);

  Header header_;
  std::shared_ptr<Reader> body_;
  std::string media_type_;  // ContentType's type, its error dropped
  Params media_params_;
  int depth_;  // multipart levels above this entity
  bool header_ended_;
  bool in_digest_ = false;  // a part of a multipart/digest
};

// Counts an entity's body from where it stands to its end, whoever reads
// it: the entity itself, or the message it carries (ReadMessage of its
// body) and the parts inside that, which read the body of a part on the
// stream of its multipart rather than through the body. Made before the
// body is read, it may put a counting reader in front of the body.
class BodyTally {
 public:
  explicit BodyTally(RawEntity& entity);
  // Reads what is left of the body (a read error ends it, what was read
  // counts) and answers the count.
  BodySize Total();

 private:
  std::shared_ptr<Reader> body_;
  std::function<BodySize()> count_;
};

// Reads an entity from a stream positioned at its first header line. The
// stream is read through a BufReader of at least 4096 bytes (itself when
// it is one); the unread body of a multipart's part is the message it
// carries, read as ReadMessage reads it, on the stream of that multipart,
// so that it nests in it as its parts would. The header ends at its empty
// line or before its first line that is neither a field nor a
// continuation (Header::Read), and the body begins there. An empty stream
// gives an entity with an empty header and body; a stream that ends
// inside the header fails with commerr::ErrEOF. A whole message is read
// with ReadMessage, which takes such a stream.
commerr::Result<RawEntity> Read(std::shared_ptr<Reader> source);

// Reads a whole message as Read does, through a BufReader of at least
// `buffer` bytes, except that an mbox "From " line first is the header's
// Lead, not its end, and that data which ends inside the header is header
// fields alone, which RFC 5322 allows: a message with an empty body, whose
// HeaderEnded is false. Any data reads as a message: only a failure of
// `source` fails it. A message carried in a multipart's part has the
// header and the body its content alone would have; the multiparts inside
// it are cut on the stream of the one around, where the data goes on after
// the content: a delimiter line that ends the content in a lone CR is none
// there, since the CR LF of the delimiter around follows it; a copy of
// the content read again would differ. Every parse of a stored, queued or
// carried message goes through here.
commerr::Result<RawEntity> ReadMessage(std::shared_ptr<Reader> source,
                                       size_t buffer = BufReader::kDefaultSize);

// Reads a message as it reads once queued, behind the trace field the
// queue puts first: as ReadMessage, except that an mbox "From " line first
// is a line of no field there, which ends an empty header and begins the
// body, the sender's fields after it included. What is shown of a message
// before it is queued (the milter's scan) is what the queue keeps.
commerr::Result<RawEntity> ReadMessageToQueue(std::shared_ptr<Reader> source);

// An entity of `header` and `body`, taken unchanged (no body reads as an
// empty one).
RawEntity RawNew(Header header, std::shared_ptr<Reader> body);

class MultipartReader {
 public:
  // The next part, its body ending before the next delimiter line;
  // commerr::ErrEOF after the closing delimiter, and after a part that no
  // delimiter ends, which runs to the end of the multipart's data (that
  // of the part holding it, when it is nested). A delimiter line met among
  // a part's fields, before their empty line, or the end of the data there
  // ends the part: it is header fields alone. Fails only when reading the
  // data fails.
  commerr::Result<RawEntity> NextPart();
  // Nothing to release: the stream belongs to the entity.
  void Close() {}

 private:
  friend class RawEntity;
  MultipartReader(std::shared_ptr<PartStream> stream, bool digest);

  std::shared_ptr<PartStream> stream_;
  bool digest_;  // the parts default to message/rfc822
};

}  // namespace vorn::rawmessage
