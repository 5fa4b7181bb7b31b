#include "dav/caldav/ical.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "lib/commerr/commerr.h"

namespace vorn::caldav {
namespace {

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool IsToken(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
              (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Logical lines: a line break followed by a space or a tab continues the
// line; empty lines are dropped.
std::vector<std::string> Unfold(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    pos = end + 1;
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      current.append(line.substr(1));
      continue;
    }
    if (!current.empty()) lines.push_back(std::move(current));
    current = std::string(line);
  }
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

commerr::Result<Property> ParseLine(const std::string& line) {
  auto bad = [&] {
    return commerr::Fail(
        commerr::New(fmt::format("bad iCalendar line: {}", line)));
  };
  // Control characters other than tab have no place in a content line; a
  // bare CR would otherwise reach the header of an invitation.
  for (char c : line) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) return bad();
  }
  size_t pos = line.find_first_of(";:");
  if (pos == std::string::npos || !IsToken(line.substr(0, pos))) return bad();
  Property prop{.Name = Upper(line.substr(0, pos))};
  while (line[pos] == ';') {
    size_t eq = line.find('=', pos + 1);
    if (eq == std::string::npos || !IsToken(line.substr(pos + 1, eq - pos - 1)))
      return bad();
    std::vector<std::string>& values =
        prop.Params[Upper(line.substr(pos + 1, eq - pos - 1))];
    pos = eq;
    do {
      ++pos;
      std::string value;
      if (pos < line.size() && line[pos] == '"') {
        size_t close = line.find('"', pos + 1);
        if (close == std::string::npos) return bad();
        value = line.substr(pos + 1, close - pos - 1);
        pos = close + 1;
      } else {
        size_t end = line.find_first_of(",;:", pos);
        if (end == std::string::npos) return bad();
        value = line.substr(pos, end - pos);
        pos = end;
      }
      values.push_back(std::move(value));
    } while (pos < line.size() && line[pos] == ',');
    if (pos >= line.size()) return bad();
  }
  if (line[pos] != ':') return bad();
  prop.Value = line.substr(pos + 1);
  return prop;
}

// One content line, folded.
void WriteLine(std::string& out, std::string_view line) {
  size_t width = 75;
  while (line.size() > width) {
    size_t cut = width;
    // Never inside a UTF-8 sequence.
    while (cut > 1 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
      --cut;
    out.append(line.substr(0, cut));
    out.append("\r\n ");
    line.remove_prefix(cut);
    width = 74;  // the leading space counts
  }
  out.append(line);
  out.append("\r\n");
}

commerr::Error Encode(const Component& comp, std::string& out) {
  if (!IsToken(comp.Name)) {
    return commerr::New(fmt::format("bad component name: {}", comp.Name));
  }
  WriteLine(out, "BEGIN:" + comp.Name);
  for (const auto& [name, props] : comp.Props) {
    for (const Property& prop : props) {
      if (!IsToken(prop.Name)) {
        return commerr::New(fmt::format("bad property name: {}", prop.Name));
      }
      std::string line = prop.Name;
      for (const auto& [param, values] : prop.Params) {
        if (!IsToken(param)) {
          return commerr::New(fmt::format("bad parameter name: {}", param));
        }
        line += ";" + param + "=";
        for (size_t i = 0; i < values.size(); ++i) {
          const std::string& value = values[i];
          for (char c : value) {
            if (c == '"' || (static_cast<unsigned char>(c) < 0x20 && c != '\t'))
              return commerr::New(
                  fmt::format("bad parameter value: {}", value));
          }
          if (i > 0) line += ",";
          bool quote = value.find_first_of(",;:") != std::string::npos;
          line += quote ? "\"" + value + "\"" : value;
        }
      }
      WriteLine(out, line + ":" + prop.Value);
    }
  }
  for (const Component& child : comp.Children) {
    if (commerr::Error err = Encode(child, out)) return err;
  }
  WriteLine(out, "END:" + comp.Name);
  return {};
}

nlohmann::json ToJSON(const Component& comp) {
  nlohmann::json props = nlohmann::json::object();
  for (const auto& [name, list] : comp.Props) {
    nlohmann::json array = nlohmann::json::array();
    for (const Property& prop : list) {
      nlohmann::json params = nlohmann::json::object();
      for (const auto& [param, values] : prop.Params) params[param] = values;
      array.push_back(
          {{"Name", prop.Name}, {"Params", params}, {"Value", prop.Value}});
    }
    props[name] = array;
  }
  nlohmann::json children = nullptr;
  for (const Component& child : comp.Children)
    children.push_back(ToJSON(child));
  return {{"Children", children}, {"Name", comp.Name}, {"Props", props}};
}

}  // namespace

commerr::Result<Component> DecodeCalendar(std::string_view text) {
  std::vector<Component> open;
  std::optional<Component> done;
  for (const std::string& line : Unfold(text)) {
    if (done) {
      return commerr::Fail(commerr::New("data after the calendar's END"));
    }
    auto prop = ParseLine(line);
    if (!prop) return commerr::Fail(prop.error());
    if (prop->Name == "BEGIN") {
      if (open.empty() && Upper(prop->Value) != "VCALENDAR") {
        return commerr::Fail(commerr::New("not a VCALENDAR"));
      }
      if (open.size() == kMaxComponentDepth) {
        return commerr::Fail(commerr::New("components nested too deep"));
      }
      open.push_back(Component{.Name = Upper(prop->Value)});
    } else if (prop->Name == "END") {
      if (open.empty() || open.back().Name != Upper(prop->Value)) {
        return commerr::Fail(
            commerr::New(fmt::format("unexpected END:{}", prop->Value)));
      }
      Component comp = std::move(open.back());
      open.pop_back();
      if (open.empty()) {
        done = std::move(comp);
      } else {
        open.back().Children.push_back(std::move(comp));
      }
    } else {
      if (open.empty()) {
        return commerr::Fail(commerr::New("property outside a component"));
      }
      open.back().Props[prop->Name].push_back(std::move(*prop));
    }
  }
  if (!done) return commerr::Fail(commerr::New("no complete VCALENDAR"));
  return std::move(*done);
}

commerr::Result<std::string> EncodeCalendar(const Component& cal) {
  std::string out;
  if (commerr::Error err = Encode(cal, out)) return commerr::Fail(err);
  return out;
}

commerr::Result<std::string> CalendarJSON(const Component& cal) {
  try {
    return ToJSON(cal).dump();
  } catch (const nlohmann::json::exception& e) {
    return commerr::Fail(commerr::New(e.what()));
  }
}

Component* FirstEvent(Component& cal) {
  for (Component& child : cal.Children) {
    if (child.Name == "VEVENT") return &child;
  }
  return nullptr;
}

Property* FirstProp(Component& comp, const std::string& name) {
  auto it = comp.Props.find(name);
  if (it == comp.Props.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

}  // namespace vorn::caldav
