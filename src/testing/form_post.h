// What a browser posts for a form of a console page, read from the page's
// markup as the element tree writes it (attributes quoted, texts escaped).
#pragma once

#include <map>
#include <regex>
#include <string>

namespace vorn::testing {

// `text` with the references the element tree writes turned back.
inline std::string Unescape(const std::string& text) {
  static const std::pair<const char*, const char*> kRefs[] = {{"&lt;", "<"},
                                                              {"&gt;", ">"},
                                                              {"&#34;", "\""},
                                                              {"&#39;", "'"},
                                                              {"&amp;", "&"}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [ref, c] : kRefs) {
      if (text.compare(i, std::char_traits<char>::length(ref), ref) == 0) {
        out += c;
        i += std::char_traits<char>::length(ref);
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

inline std::map<std::string, std::string> Attributes(const std::string& tag) {
  static const std::regex kAttr(R"re(([a-z-]+)="([^"]*)")re");
  std::map<std::string, std::string> attrs;
  for (std::sregex_iterator it(tag.begin(), tag.end(), kAttr), end; it != end;
       ++it) {
    attrs[(*it)[1]] = Unescape((*it)[2]);
  }
  return attrs;
}

// The fields of the form with the id `id` in `html`, sent without pressing
// a button: text and hidden inputs, checked radios and boxes, the selected
// option of each select (its first when none is marked), textareas. Empty
// when there is no such form.
inline std::map<std::string, std::string> FormPost(const std::string& html,
                                                   const std::string& id) {
  std::map<std::string, std::string> fields;
  size_t start = html.find("id=\"" + id + "\"");
  if (start == std::string::npos) return fields;
  const std::string form =
      html.substr(start, html.find("</form>", start) - start);
  static const std::regex kControl(
      R"re(<input([^>]*)>|<select([^>]*)>([\s\S]*?)</select>|<textarea([^>]*)>([\s\S]*?)</textarea>)re");
  static const std::regex kOption(R"re(<option([^>]*)>)re");
  for (std::sregex_iterator it(form.begin(), form.end(), kControl), end;
       it != end; ++it) {
    const std::smatch& m = *it;
    if (m[1].matched) {
      auto attrs = Attributes(m[1]);
      const std::string type = attrs["type"];
      if (!attrs.contains("name") || type == "submit") continue;
      if ((type == "radio" || type == "checkbox") && !attrs.contains("checked"))
        continue;
      fields[attrs["name"]] = attrs["value"];
    } else if (m[2].matched) {
      auto attrs = Attributes(m[2]);
      const std::string options = m[3];
      std::string value;
      bool first = true;
      for (std::sregex_iterator o(options.begin(), options.end(), kOption);
           o != end; ++o) {
        auto option = Attributes((*o)[1]);
        if (first || option.contains("selected")) value = option["value"];
        first = false;
      }
      if (!first) fields[attrs["name"]] = value;
    } else {
      fields[Attributes(m[4])["name"]] = Unescape(m[5]);
    }
  }
  return fields;
}

}  // namespace vorn::testing
