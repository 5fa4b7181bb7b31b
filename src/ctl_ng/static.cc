#include "ctl_ng/static.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace vorn::ctl_ng {
namespace {

std::optional<std::string_view> Find(const std::string& name) {
  auto it = staticFS().find(name);
  if (it == staticFS().end()) return std::nullopt;
  return it->second;
}

bool EndsWithNoCase(std::string name, std::string_view suffix) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return name.ends_with(suffix);
}

void Serve(const std::string& dir, const std::string& file,
           std::string_view suffix, const std::string& type_for_suffix,
           httplib::Response& res) {
  auto data = Find(dir + file);
  if (!data) {
    res.status = 404;
    res.set_content("Not found", "text/plain; charset=utf-8");
    return;
  }
  std::string type = !suffix.empty() && EndsWithNoCase(file, suffix)
                         ? type_for_suffix
                         : DetectContentType(*data);
  res.status = 200;
  res.set_content(data->data(), data->size(), type);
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

void iconsHandler(const std::string& file, httplib::Response& res) {
  Serve("static/icons/", file, "", "", res);
}

void cssHandler(const std::string& file, httplib::Response& res) {
  Serve("static/css/", file, ".css", "text/css", res);
}

void jsHandler(const std::string& file, httplib::Response& res) {
  Serve("static/js/", file, ".js", "application/javascript; charset=utf-8",
        res);
}

}  // namespace vorn::ctl_ng
