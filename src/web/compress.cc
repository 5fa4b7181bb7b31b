/*
 * Chooses a content coding from the request's Accept-Encoding and packs the answer's body with it.
 * CompressAnswer first turns away answers by header, size and type, then lets PreferredCoding
 * weigh what the client takes and has the body coded. Body and Content-Encoding change together,
 * and only when the result is smaller, so an answer that is left alone still goes out whole.
 */
#include "web/compress.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "lib/helpers/uc/uc.h"
#include "web/codings.h"

namespace vorn::web {
namespace {

// Levels whose cost on a console page of 100 KiB is a millisecond or two
// (brotli's default quality takes a hundred times as long for a few per
// cent less).
constexpr int kBrotliQuality = 5;
constexpr int kGzipLevel = 6;
// Shorter answers gain nothing; longer ones (a form typed back with a huge
// value) go out as they are, so that their cost stays that of a page.
constexpr std::size_t kMinCompressed = 512;
constexpr std::size_t kMaxCompressed = 1 << 20;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// The weight of a "q=..." parameter in thousandths; 1000 without one.
int Weight(std::string_view params) {
  // Passes over other parameters until it meets a weight: in "level=1;q=1.0" the second one
  // counts.
  while (!params.empty()) {
    std::size_t semi = params.find(';');
    std::string_view param = Trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? "" : params.substr(semi + 1);
    if (param.size() < 2 || !uc::EqualFoldAscii(param.substr(0, 2), "q="))
      continue;
    std::string_view value = param.substr(2);
    if (value.starts_with('1')) return 1000;
    // A value that starts with neither 1 nor 0 is no valid weight and counts as a refusal.
    if (!value.starts_with('0')) return 0;
    int weight = 0, scale = 100;
    // Skips "0." and adds up to three digits: "0.51" gives 500 + 10 = 510 and "0.001" gives 1.
    // After the third digit the scale is 0, which ends the loop. The min matters for a bare "0",
    // where substr from position 2 would throw.
    for (char c : value.substr(std::min<std::size_t>(2, value.size()))) {
      if (c < '0' || c > '9' || scale == 0) break;
      weight += (c - '0') * scale;
      scale /= 10;
    }
    return weight;
  }
  return 1000;
}

bool Compressible(const httplib::Response& res) {
  std::string type = res.get_header_value("Content-Type");
  // Drops parameters, so "text/html; charset=utf-8" is judged as "text/html".
  type = type.substr(0, type.find(';'));
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  type = std::string(Trim(type));
  return type.starts_with("text/") || type == "application/javascript" ||
         type == "application/json" || type == "image/svg+xml";
}

}  // namespace

Coding PreferredCoding(std::string_view accept) {
  // Empty means not named, which must stay distinct from a weight of 0: only a coding that is not
  // named takes the weight of "*".
  std::optional<int> brotli, gzip, any;
  while (!accept.empty()) {
    std::size_t comma = accept.find(',');
    std::string_view item = accept.substr(0, comma);
    accept = comma == std::string_view::npos ? "" : accept.substr(comma + 1);
    std::size_t semi = item.find(';');
    std::string_view coding = Trim(item.substr(0, semi));
    int weight =
        Weight(semi == std::string_view::npos ? "" : item.substr(semi + 1));
    if (uc::EqualFoldAscii(coding, "br")) {
      brotli = weight;
    } else if (uc::EqualFoldAscii(coding, "gzip") ||
               uc::EqualFoldAscii(coding, "x-gzip")) {
      gzip = weight;
    } else if (coding == "*") {
      any = weight;
    }
  }
  // For "gzip;q=0, *" brotli gets 1000 from the star while gzip keeps its 0. Without a star, a
  // coding that is not named counts as refused.
  int br = brotli.value_or(any.value_or(0));
  int gz = gzip.value_or(any.value_or(0));
  if (br == 0 && gz == 0) return Coding::kIdentity;
  return br >= gz ? Coding::kBrotli : Coding::kGzip;
}

std::string_view CodingName(Coding coding) {
  switch (coding) {
    case Coding::kBrotli:
      return "br";
    case Coding::kGzip:
      return "gzip";
    case Coding::kIdentity:
      break;
  }
  return "";
}

void CompressAnswer(std::string_view accept, httplib::Response& res) {
  if (res.has_header("Content-Encoding") || res.body.size() < kMinCompressed ||
      res.body.size() > kMaxCompressed || !Compressible(res)) {
    return;
  }
  // Set before the coding is chosen, because a plain answer depends on Accept-Encoding too, and a
  // shared cache must not hand it to every client.
  if (!res.has_header("Vary")) res.set_header("Vary", "Accept-Encoding");
  Coding coding = PreferredCoding(accept);
  if (coding == Coding::kIdentity) return;
  auto packed = coding == Coding::kBrotli ? Brotli(res.body, kBrotliQuality)
                                          : Gzip(res.body, kGzipLevel);
  // When the encoder fails or gains nothing, the plain body stays and no Content-Encoding is set.
  if (!packed || packed->size() >= res.body.size()) return;
  res.body = *std::move(packed);
  res.set_header("Content-Encoding", std::string(CodingName(coding)));
}

}  // namespace vorn::web
