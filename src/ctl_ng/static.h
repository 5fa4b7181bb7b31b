// The console's built-in files and their handlers.
#pragma once

#include <httplib.h>

#include <map>
#include <string>
#include <string_view>

namespace vorn::ctl_ng {

// The built-in files by name ("static/css/bootstrap.min.css", ...).
const std::map<std::string, std::string_view, std::less<>>& staticFS();

// The media type of a file judged by its first bytes.
std::string DetectContentType(std::string_view data);

// Each answers the built-in file "static/<kind>/<file>" or 404 "Not found".
void iconsHandler(const std::string& file, httplib::Response& res);
void cssHandler(const std::string& file, httplib::Response& res);
void jsHandler(const std::string& file, httplib::Response& res);

}  // namespace vorn::ctl_ng
