// The two content codings the console sends, over a whole text at once:
// the build step that packs the built-in files and the compression of
// dynamic answers both use them, at levels of their own.
#pragma once

#include <optional>
#include <string>

namespace vorn::web {

// `in` brotli-coded at `quality` (0 to 11), with a window no wider than
// the text needs, which keeps the encoder's tables small; none when the
// encoder fails.
std::optional<std::string> Brotli(const std::string& in, int quality);

// `in` as one gzip member at `level` (1 to 9), without a name or a time, so
// that the output depends on the content alone; none when zlib fails.
std::optional<std::string> Gzip(const std::string& in, int level);

}  // namespace vorn::web
