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

#include "web/codings.h"

namespace {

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
         {std::pair{".br", vorn::web::Brotli(content, BROTLI_MAX_QUALITY)},
          std::pair{".gz", vorn::web::Gzip(content, Z_BEST_COMPRESSION)}}) {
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
