#include "dkim/sign.h"

#include <fmt/core.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "dkim/canon.h"
#include "lib/helpers/base64.h"
#include "lib/rawmessage/field.h"
#include "lib/rawmessage/header_span.h"

namespace vorn::dkim {
namespace {

using rawmessage::FieldLine;

// A message as a reader finds it once the signature stands above it.
struct Split {
  // Each field's raw lines, top first.
  std::vector<std::string_view> fields;
  std::string_view body;
};

Split SplitMessage(std::string_view message) {
  // Below the signature an mbox "From " line first is a line of no field,
  // which ends the header.
  const rawmessage::HeaderSpan span =
      rawmessage::FindHeaderSpanBelowField(message);
  Split split;
  std::string_view header = message.substr(0, span.size);
  split.body = message.substr(span.size);
  if (span.ended_by == FieldLine::Kind::kEmpty) {
    split.body.remove_prefix(split.body.find('\n') + 1);
  }
  while (!header.empty()) {
    const size_t lf = header.find('\n');
    const size_t next = lf == std::string_view::npos ? header.size() : lf + 1;
    const std::string_view line = header.substr(0, next);
    if (!rawmessage::FieldName(line).empty()) {
      split.fields.push_back(line);
    } else {
      // A continuation: the field before it grows by the line.
      std::string_view& field = split.fields.back();
      field = std::string_view(field.data(), field.size() + line.size());
    }
    header.remove_prefix(next);
  }
  return split;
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
  const Split split = SplitMessage(message);
  auto body_hash = Digest(RelaxedBody(split.body));
  if (!body_hash) return commerr::Fail(body_hash.error());

  std::string names;
  auto name = [&names](std::string_view want) {
    if (!names.empty()) names += ':';
    names += want;
  };
  std::string signed_data;
  for (std::string_view want : kSignedHeaders) {
    bool found = false;
    for (auto it = split.fields.rbegin(); it != split.fields.rend(); ++it) {
      if (!rawmessage::IsFieldOf(*it, want)) continue;
      found = true;
      name(want);
      signed_data += RelaxedHeader(*it);
    }
    // A verifier must ignore a signature whose list leaves From out (RFC
    // 6376, 6.1.1); named while absent, it adds nothing to the hash and
    // keeps one from being added unseen.
    if (!found && want == "From") name(want);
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
