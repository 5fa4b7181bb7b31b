// A step of the build: writes beside a built-in file what the console
// serves with it, so that no request compresses or hashes anything.
//   vorn_static_pack FILE OUT_PREFIX [compress]
// OUT_PREFIX.etag: a strong entity tag of the content (quoted hex of the
// first 128 bits of its SHA-256). With "compress": OUT_PREFIX.br and
// OUT_PREFIX.gz, the content at the codings' best levels, each written
// empty when it would not be shorter than the content itself.
#include <brotli/encode.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

std::optional<std::string> Brotli(const std::string& in) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                             BROTLI_MODE_TEXT, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

// A gzip member without a name or a time, so that the output depends on
// the content alone.
std::optional<std::string> Gzip(const std::string& in) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int status = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

std::string EntityTag(const std::string& in) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(in.data()), in.size(), digest);
  std::string tag = "\"";
  char hex[3];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    tag += hex;
  }
  return tag + "\"";
}

bool Write(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s FILE OUT_PREFIX [compress]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  const std::string content((std::istreambuf_iterator<char>(in)),
                            std::istreambuf_iterator<char>());
  const std::string prefix = argv[2];
  bool ok = Write(prefix + ".etag", EntityTag(content));
  if (argc == 4) {
    for (auto [suffix, packed] :
         {std::pair{".br", Brotli(content)}, std::pair{".gz", Gzip(content)}}) {
      if (!packed) {
        std::fprintf(stderr, "%s: cannot compress %s\n", argv[0], argv[1]);
        return 1;
      }
      // An empty form is none: the file goes out as it is.
      ok = Write(prefix + suffix,
                 packed->size() < content.size() ? *packed : "") &&
           ok;
    }
  }
  if (!ok) {
    std::fprintf(stderr, "%s: cannot write %s.*\n", argv[0], argv[2]);
    return 1;
  }
  return 0;
}
