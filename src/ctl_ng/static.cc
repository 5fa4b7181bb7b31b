#include "ctl_ng/static.h"

#include <algorithm>
#include <cctype>

#include "web/compress.h"

namespace vorn::ctl_ng {
namespace {

// Built-in files change only with the program; a day bounds how long a
// browser keeps one of an older program, and the entity tag makes asking
// again cheap after it.
constexpr char kCacheControl[] = "public, max-age=86400";

const BuiltIn* Find(const std::string& name) {
  auto it = staticFS().find(name);
  return it == staticFS().end() ? nullptr : &it->second;
}

bool EndsWithNoCase(std::string name, std::string_view suffix) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return name.ends_with(suffix);
}

// Whether If-None-Match `condition` names `etag` ("*" names any); a weak
// tag names the strong one of the same text.
bool Names(std::string_view condition, std::string_view etag) {
  while (!condition.empty()) {
    std::size_t start = condition.find_first_not_of(" \t,");
    if (start == std::string_view::npos) return false;
    condition.remove_prefix(start);
    if (condition.starts_with('*')) return true;
    if (condition.starts_with("W/")) condition.remove_prefix(2);
    if (!condition.starts_with('"')) return false;
    std::size_t end = condition.find('"', 1);
    if (end == std::string_view::npos) return false;
    if (condition.substr(0, end + 1) == etag) return true;
    condition.remove_prefix(end + 1);
  }
  return false;
}

void Serve(const std::string& dir, const std::string& file,
           std::string_view suffix, const std::string& type_for_suffix,
           const httplib::Request& req, httplib::Response& res) {
  const BuiltIn* found = Find(dir + file);
  if (!found) {
    res.status = 404;
    res.set_content("Not found", "text/plain; charset=utf-8");
    return;
  }
  std::string_view data = found->plain;
  std::string etag(found->etag);
  const bool packed = !found->brotli.empty() || !found->gzip.empty();
  if (packed) {
    // Each form is a representation of its own, with a tag of its own.
    web::Coding coding =
        web::PreferredCoding(req.get_header_value("Accept-Encoding"));
    std::string_view form = coding == web::Coding::kBrotli ? found->brotli
                            : coding == web::Coding::kGzip ? found->gzip
                                                           : data;
    // A file has no form that would not be shorter.
    if (!form.empty() && form.data() != data.data()) {
      data = form;
      std::string name(web::CodingName(coding));
      etag.insert(etag.size() - 1, "-" + name);
      res.set_header("Content-Encoding", name);
    }
    res.set_header("Vary", "Accept-Encoding");
  }
  res.set_header("ETag", etag);
  res.set_header("Cache-Control", kCacheControl);
  if (Names(req.get_header_value("If-None-Match"), etag)) {
    res.status = 304;
    res.set_header("Content-Length", std::to_string(data.size()));
    return;
  }
  std::string type = !suffix.empty() && EndsWithNoCase(file, suffix)
                         ? type_for_suffix
                         : DetectContentType(found->plain);
  res.status = 200;
  res.set_content(data.data(), data.size(), type);
}

}  // namespace

std::string DetectContentType(std::string_view data) {
  struct Signature {
    std::string_view magic;
    const char* type;
  };
  static constexpr Signature kSignatures[] = {
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"\xff\xd8\xff", "image/jpeg"},
      {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
  };
  for (const auto& s : kSignatures) {
    if (data.starts_with(s.magic)) return s.type;
  }
  // Text unless a byte of the head could not occur in text.
  auto head = data.substr(0, 512);
  bool binary = std::any_of(head.begin(), head.end(), [](unsigned char c) {
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' &&
           c != 0x1b;
  });
  return binary ? "application/octet-stream" : "text/plain; charset=utf-8";
}

void iconsHandler(const std::string& file, const httplib::Request& req,
                  httplib::Response& res) {
  Serve("static/icons/", file, "", "", req, res);
}

void cssHandler(const std::string& file, const httplib::Request& req,
                httplib::Response& res) {
  Serve("static/css/", file, ".css", "text/css", req, res);
}

void jsHandler(const std::string& file, const httplib::Request& req,
               httplib::Response& res) {
  Serve("static/js/", file, ".js", "application/javascript; charset=utf-8", req,
        res);
}

}  // namespace vorn::ctl_ng
