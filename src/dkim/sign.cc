#include "dkim/sign.h"

#include <fmt/core.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "lib/helpers/base64.h"

namespace vorn::dkim {
namespace {

bool IsWsp(char c) { return c == ' ' || c == '\t'; }

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Lines of `text` without their line ends.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Runs of blanks made one space, trailing blanks removed.
std::string CompressWsp(std::string_view s) {
  std::string out;
  bool blank = false;
  for (char c : s) {
    if (IsWsp(c)) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// One header field (name, colon, value with its folding) in relaxed form,
// with CR LF.
std::string RelaxedHeader(std::string_view field) {
  size_t colon = field.find(':');
  std::string name = Lower(field.substr(0, colon));
  while (!name.empty() && IsWsp(name.back())) name.pop_back();
  std::string value;
  for (std::string_view line : Lines(field.substr(colon + 1))) value += line;
  return name + ":" + CompressWsp(value) + "\r\n";
}

std::string RelaxedBody(std::string_view body) {
  std::vector<std::string> lines;
  for (std::string_view line : Lines(body)) lines.push_back(CompressWsp(line));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

Result<std::string> Digest(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) !=
      1) {
    return commerr::Fail(commerr::New("dkim: sha256 failed"));
  }
  return std::string(reinterpret_cast<char*>(md), len);
}

Result<std::string> RsaSign(EVP_PKEY* key, std::string_view data) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(),
                                                             EVP_MD_CTX_free);
  size_t len = 0;
  if (!md ||
      EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &len,
                     reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1) {
    return commerr::Fail(commerr::New("dkim: signing failed"));
  }
  std::string sig(len, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()),
                     &len, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1) {
    return commerr::Fail(commerr::New("dkim: signing failed"));
  }
  sig.resize(len);
  return sig;
}

}  // namespace

Result<std::string> Sign(std::string_view message, const std::string& domain,
                         const KeySelector& key, std::time_t now) {
  const std::string eol =
      message.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  // The header block ends at the first empty line; a line that begins
  // with a blank continues the field before it.
  size_t end = 0;
  std::vector<std::pair<size_t, size_t>> spans;
  while (end < message.size()) {
    size_t nl = message.find('\n', end);
    size_t next = nl == std::string_view::npos ? message.size() : nl + 1;
    std::string_view line = message.substr(end, next - end);
    if (line == "\r\n" || line == "\n") {
      end = next;
      break;
    }
    if (IsWsp(line[0]) && !spans.empty()) {
      spans.back().second = next;
    } else {
      spans.emplace_back(end, next);
    }
    end = next;
  }
  std::vector<std::string_view> fields;
  for (auto [from, to] : spans)
    fields.push_back(message.substr(from, to - from));
  auto body_hash = Digest(RelaxedBody(message.substr(end)));
  if (!body_hash) return commerr::Fail(body_hash.error());

  std::string names;
  std::string signed_data;
  for (std::string_view want : kSignedHeaders) {
    std::string lwant = Lower(want);
    for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
      size_t colon = it->find(':');
      if (colon == std::string_view::npos) continue;
      std::string name = Lower(it->substr(0, colon));
      while (!name.empty() && IsWsp(name.back())) name.pop_back();
      if (name != lwant) continue;
      names += names.empty() ? std::string(want) : ":" + std::string(want);
      signed_data += RelaxedHeader(*it);
    }
  }
  std::string field = fmt::format(
      "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d={}; s={};{}\t"
      "t={}; h={};{}\tbh={};{}\tb=",
      domain, key.selector, eol, static_cast<long long>(now), names, eol,
      helpers::Base64Encode(*body_hash), eol);
  std::string canon = RelaxedHeader(field);
  signed_data += canon.substr(0, canon.size() - 2);  // without its CR LF
  auto sig = RsaSign(key.key.get(), signed_data);
  if (!sig) return commerr::Fail(sig.error());
  std::string b = helpers::Base64Encode(*sig);
  for (size_t i = 0; i < b.size(); i += 72) {
    if (i > 0) field += eol + "\t";
    field += b.substr(i, 72);
  }
  return field + eol + std::string(message);
}

}  // namespace vorn::dkim
