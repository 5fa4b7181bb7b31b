// The console's built-in files and their handlers.
#pragma once

#include <httplib.h>

#include <map>
#include <string>
#include <string_view>

namespace vorn::ctl_ng {

// A built-in file as the build packed it.
struct BuiltIn {
  std::string_view plain;
  // Its brotli and gzip forms; empty where it has none (images).
  std::string_view brotli, gzip;
  // A strong entity tag of the content, quotes included.
  std::string_view etag;
};

// The built-in files by name ("static/css/bootstrap.min.css", ...).
const std::map<std::string, BuiltIn, std::less<>>& staticFS();

// The media type of a file judged by its first bytes.
std::string DetectContentType(std::string_view data);

// Each answers the built-in file "static/<kind>/<file>" or 404 "Not found".
// A file goes out in the form the request's Accept-Encoding takes, with
// an entity tag of that form and a lifetime for caches; a request whose
// If-None-Match names the tag is answered 304.
void iconsHandler(const std::string& file, const httplib::Request& req,
                  httplib::Response& res);
void cssHandler(const std::string& file, const httplib::Request& req,
                httplib::Response& res);
void jsHandler(const std::string& file, const httplib::Request& req,
               httplib::Response& res);

}  // namespace vorn::ctl_ng
