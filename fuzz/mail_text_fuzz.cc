// Texts that arrive inside mail: encoded words, folder names in modified
// UTF-7, calendar objects and the header-block edits. None may crash or
// hang; folder names and calendars that decode encode back to themselves,
// and a field written with the text for its value stays one field.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dav/caldav/ical.h"
#include "lib/helpers/folders.h"
#include "lib/helpers/rfc2047.h"
#include "lib/mimemessage/header_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)helpers::DecodeRFC2047(text);

  const std::string name = helpers::FromImap4Utf7(text);
  if (!name.empty() &&
      helpers::FromImap4Utf7(helpers::ToImap4Utf7(name)) != name) {
    __builtin_trap();
  }

  if (auto cal = caldav::DecodeCalendar(text)) {
    (void)caldav::CalendarJSON(*cal);
    if (auto written = caldav::EncodeCalendar(*cal)) {
      auto again = caldav::DecodeCalendar(*written);
      if (!again || caldav::EncodeCalendar(*again) != *written) {
        __builtin_trap();
      }
    }
  }

  const auto block = mimemessage::CutHeaderBlock(text);
  if (block.end > text.size()) __builtin_trap();
  if (mimemessage::CutHeaderBlockToQueue(text).end > block.end) {
    __builtin_trap();
  }
  const std::string_view header = block.bytes;
  (void)mimemessage::GetKeyFromHeader(header, "Subject");
  (void)mimemessage::DelKeyFromHeader(header, "Received");
  (void)mimemessage::ReplaceKeyInHeader(header, "Subject", 2, "new");
  (void)mimemessage::DelKeyFromHeaderAt(header, "Subject", 1);
  (void)mimemessage::AddMessageIDifNotExists(header, "<id@example.com>");
  (void)mimemessage::PrependHeaderByKey(header, "X-Spam", "yes");
  (void)mimemessage::AppendKeyToHeader(header, "X-Spam", "no");
  // A field written with any value is all header to the message's reader.
  const std::string field = mimemessage::AppendKeyToHeader("", "X-Spam", text);
  if (mimemessage::CutHeaderBlock(field).bytes.size() != field.size()) {
    __builtin_trap();
  }
  return 0;
}
