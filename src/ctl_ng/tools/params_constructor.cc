/*
 * Turns a settings description, nested lists of std::any, into form rows, and puts posted values
 * back into such a description. ConstructParams hands the work to a Renderer, which checks an
 * item's shape before casting its values, so that a malformed item gives an error and not a bad
 * cast. WithPosted, Passwords and RefuseLongSettings pass over items they cannot read and leave
 * the reporting to the renderer. A refused form goes through WithPosted first and ConstructParams
 * after it. Groups are items that hold further items, so the walks recurse into them.
 */
#include "ctl_ng/tools/params_constructor.h"

#include <fmt/format.h>

#include <any>
#include <charconv>
#include <cstdint>
#include <optional>

#include "lib/helpers/paths.h"
#include "panelkit/tk/inputs.h"

namespace vorn::ctl_ng::tools {

namespace {

using elements::El;
using elements::Input;
using elements::Td;
using elements::Text;
using elements::Tr;
using vorntypes::SettingsDesc;

constexpr int64_t kText = 1;
constexpr int64_t kPassword = 2;
constexpr int64_t kNumber = 3;
constexpr int64_t kCheckbox = 4;
constexpr int64_t kLines = 5;
constexpr int64_t kNumberMin = 6;
constexpr int64_t kFile = 7;
constexpr int64_t kSelect = 97;
constexpr int64_t kHeading = 98;
constexpr int64_t kGroup = 99;

// How many values an item of `code` uses, the code included; none for codes
// that show nothing.
std::optional<size_t> UsedValues(int64_t code) {
  // These are minimums: a longer item is accepted. A code added here needs its kinds in KindAt and
  // its control in Renderer::control as well.
  switch (code) {
    case kText:
    case kPassword:
    case kNumber:
    case kCheckbox:
    case kLines:
    case kSelect:
      return 4;
    case kNumberMin:
      return 5;
    case kFile:
      return 3;
    case kHeading:
    case kGroup:
      return 2;
    default:
      return std::nullopt;
  }
}

// The kind that position `pos` (from 1) of an item of `code` holds.
enum class Kind { kInt, kText, kBool, kLines, kRows, kItems };

// `pos` is the index in the item, whose index 0 is the code. For controls, 1 is the name and 2 the
// label, both texts; from 3 on the kind depends on the code, so a number with a minimum has
// integers at 3 and 4.
Kind KindAt(int64_t code, size_t pos) {
  if (code == kHeading) return Kind::kText;
  if (code == kGroup) return Kind::kItems;
  if (pos < 3) return Kind::kText;
  switch (code) {
    case kNumber:
    case kNumberMin:
      return Kind::kInt;
    case kCheckbox:
      return Kind::kBool;
    case kLines:
      return Kind::kLines;
    case kSelect:
      return Kind::kRows;
    default:
      return Kind::kText;
  }
}

// std::any matches the exact type only: a plain int is not an int64_t, and a string literal is not
// a std::string.
bool Holds(const std::any& value, Kind kind) {
  switch (kind) {
    case Kind::kInt:
      return value.type() == typeid(int64_t);
    case Kind::kText:
      return value.type() == typeid(std::string);
    case Kind::kBool:
      return value.type() == typeid(bool);
    case Kind::kLines:
      return value.type() == typeid(std::vector<std::string>);
    case Kind::kRows:
      return value.type() == typeid(std::vector<std::vector<std::string>>);
    case Kind::kItems:
      return value.type() == typeid(std::vector<std::any>);
  }
  return false;
}

// Indexed by the value of Kind, so both lists must keep the same order.
constexpr const char* kKindNames[] = {"an integer",  "a text",
                                      "a boolean",   "a list of texts",
                                      "option rows", "a list of items"};

// Renders one description, recursing into groups. After an error the path stays where the error
// arose, so a failed Renderer is not to be used again.
class Renderer {
 public:
  commerr::Error Render(const SettingsDesc& desc, std::vector<El>& rows) {
    for (size_t i = 0; i < desc.size(); ++i) {
      // Positions count from 1 and include items that show nothing, so an error points at the
      // place in the description and not at a table row.
      path_.push_back(i + 1);
      commerr::Error err = item(desc[i], rows);
      if (err) return err;
      path_.pop_back();
    }
    return {};
  }

 private:
  // The path has one number for each level: 2, 2, 2 reads "settings item 2.2.2: ...".
  commerr::Error fail(const std::string& what) const {
    return commerr::New(
        fmt::format("settings item {}: {}", fmt::join(path_, "."), what));
  }

  commerr::Error item(const std::any& value, std::vector<El>& rows) {
    const auto* item = std::any_cast<std::vector<std::any>>(&value);
    if (!item) return fail("not a list");
    if (item->empty()) return fail("empty");
    const auto* code = std::any_cast<int64_t>(&item->front());
    if (!code) return fail("the type code is not an integer");
    auto used = UsedValues(*code);
    // Decided before the size and kind checks, so an item of an unknown code may have any further
    // values.
    if (!used) return {};
    if (item->size() < *used) {
      return fail(fmt::format("code {} needs {} values, has {}", *code, *used,
                              item->size()));
    }
    // Once this loop has passed, the throwing any_casts below cannot fail for the values it
    // covered.
    for (size_t pos = 1; pos < *used; ++pos) {
      Kind kind = KindAt(*code, pos);
      if (!Holds((*item)[pos], kind)) {
        // The reported position counts from 1 with the code included: index 3 is "value 4".
        return fail(fmt::format("value {} of code {} is not {}", pos + 1, *code,
                                kKindNames[static_cast<int>(kind)]));
      }
    }
    const auto& v = *item;
    if (*code == kHeading) {
      rows.push_back(
          Tr({Td({elements::Tag("b", {}, {Text(Str(v[1]))})}), EmptyCell()}));
      return {};
    }
    if (*code == kGroup) {
      std::vector<El> nested;
      // The nested call goes on with the same path_, so errors inside the group carry the group's
      // own position in front.
      commerr::Error err =
          Render(std::any_cast<const std::vector<std::any>&>(v[1]), nested);
      if (err) return err;
      rows.push_back(
          Tr({EmptyCell(),
              Td({elements::Table({{"class", "table"}},
                                  {elements::Tbody(std::move(nested))})})}));
      return {};
    }
    if (*code == kSelect) {
      const auto& options =
          std::any_cast<const std::vector<std::vector<std::string>>&>(v[3]);
      // Holds has seen only the type of the whole list, so the length of each row is checked here:
      // label, posted value and selection mark.
      for (size_t r = 0; r < options.size(); ++r) {
        if (options[r].size() < 3) {
          return fail(fmt::format("option row {} has {} texts, needs 3", r + 1,
                                  options[r].size()));
        }
      }
    }
    const std::string& name = Str(v[1]);
    rows.push_back(Tr({Td({Text(Str(v[2]))}), Td({control(*code, name, v)})}));
    return {};
  }

  static const std::string& Str(const std::any& value) {
    return std::any_cast<const std::string&>(value);
  }
  static int64_t Int(const std::any& value) {
    return std::any_cast<int64_t>(value);
  }
  static El EmptyCell() { return Td({Text("")}); }

  static El control(int64_t code, const std::string& name,
                    const std::vector<std::any>& v) {
    elements::Params attrs = {
        {"class", "form-control"}, {"name", name}, {"id", name}};
    switch (code) {
      case kText:
        attrs["type"] = "text";
        attrs["value"] = Str(v[3]);
        // The fifth value is optional and lies beyond what UsedValues covers, so its presence and
        // type are tested here; another type there is ignored.
        if (v.size() > 4 && v[4].type() == typeid(std::string) &&
            Str(v[4]) == kAbsoluteDirRule) {
          attrs["required"] = "required";
          attrs["pattern"] = "/.*";
          attrs["title"] = helpers::kNeedAbsoluteDir;
        }
        return Input(std::move(attrs));
      case kPassword:
        attrs["type"] = "password";
        // The stored password never reaches the page; a save step can get it back through
        // Passwords.
        attrs["value"] = "";
        return Input(std::move(attrs));
      case kNumberMin:
        // Only the minimum is particular to this code; the rest of the control is that of a plain
        // number.
        attrs["min"] = std::to_string(Int(v[4]));
        [[fallthrough]];
      case kNumber:
        attrs["type"] = "number";
        attrs["value"] = std::to_string(Int(v[3]));
        return Input(std::move(attrs));
      case kCheckbox:
        return tk::Checkbox(name, "form-control", std::any_cast<bool>(v[3]));
      case kLines: {
        attrs["cols"] = "40";
        attrs["rows"] = "5";
        const auto& lines =
            std::any_cast<const std::vector<std::string>&>(v[3]);
        return elements::TextArea(std::move(attrs),
                                  fmt::format("{}", fmt::join(lines, "\n")));
      }
      case kFile:
        attrs["type"] = "file";
        // The prefix sets the posted name apart from the setting's name, which is why
        // CollectBounds leaves files out.
        attrs["name"] = "attachment-" + name;
        return Input(std::move(attrs));
      // Headings, groups and unknown codes have returned in item() before this, so only the
      // drop-down is left.
      default:  // kSelect
        return tk::BsSelect(
            name,
            std::any_cast<const std::vector<std::vector<std::string>>&>(v[3]));
    }
  }

  // Positions, from 1, of the item being rendered and of the groups around it, outermost first.
  std::vector<size_t> path_;
};

// The posted value of item `v` put in place of its own.
void ShowPosted(std::vector<std::any>& v, const elements::Params& posted) {
  // Malformed items are left as they are, for the renderer to report.
  if (v.size() < 2 || v[0].type() != typeid(int64_t)) return;
  const int64_t code = std::any_cast<int64_t>(v[0]);
  if (code == kGroup) {
    if (auto* nested = std::any_cast<std::vector<std::any>>(&v[1])) {
      for (std::any& item : *nested) {
        if (auto* inner = std::any_cast<std::vector<std::any>>(&item)) {
          ShowPosted(*inner, posted);
        }
      }
    }
    return;
  }
  // A file item has only three values and usually stops here; a password passes but falls to the
  // default case, so its typed value is dropped.
  if (v.size() < 4 || v[1].type() != typeid(std::string)) return;
  auto it = posted.find(std::any_cast<const std::string&>(v[1]));
  // A field that was not posted keeps its own value.
  if (it == posted.end()) return;
  // Static, so that the reference below can bind to it or to the posted value without copying
  // either.
  static const std::string kNotShown;
  const std::string& text =
      it->second.size() > kMaxTypedBack ? kNotShown : it->second;
  switch (code) {
    case kText:
      v[3] = text;
      return;
    case kNumber:
    case kNumberMin: {
      int64_t number = 0;
      auto [end, ec] =
          std::from_chars(text.data(), text.data() + text.size(), number);
      // The whole text must be a number in range: "12" is stored as 12, while "12a" and "" take
      // the other branch.
      if (ec == std::errc() && end == text.data() + text.size()) {
        v[3] = number;
      } else {
        // The code has to change along with the value, or the renderer would refuse a text where
        // an integer belongs. Cutting to four values drops the minimum, which a text field has no
        // use for.
        v.resize(4);
        v[0] = kText;
        v[3] = text;
      }
      return;
    }
    case kCheckbox:
      // Any text other than "on" clears the box.
      v[3] = text == "on";
      return;
    case kLines: {
      std::vector<std::string> lines;
      std::string_view rest = text;
      // Browsers send "\r\n" between lines. "a\r\nb\n" gives "a" and "b": a final newline adds no
      // empty line, while an empty line in the middle is kept.
      while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
      }
      v[3] = std::move(lines);
      return;
    }
    case kSelect:
      if (auto* rows =
              std::any_cast<std::vector<std::vector<std::string>>>(&v[3])) {
        for (auto& row : *rows) {
          // Every full row is marked anew, which clears the stored choice; if no row has the
          // posted value, none stays selected. Short rows are left for the renderer to report.
          if (row.size() >= 3) row[2] = row[1] == text ? "selected" : "";
        }
      }
      return;
    default:
      return;
  }
}

}  // namespace

SettingsDesc WithPosted(SettingsDesc desc, const elements::Params& posted) {
  for (std::any& item : desc) {
    if (auto* v = std::any_cast<std::vector<std::any>>(&item)) {
      ShowPosted(*v, posted);
    }
  }
  return desc;
}

namespace {

using Row = std::vector<std::any>;

// Calls `visit` with the code and the row of every field of `desc`, the
// fields inside its groups included.
template <typename Visit>
void ForEachField(const SettingsDesc& desc, const Visit& visit) {
  // `visit` can count on an integer code and at least two values, but not on their types. Unknown
  // codes are visited too.
  for (const std::any& value : desc) {
    const auto* item = std::any_cast<Row>(&value);
    if (!item || item->size() < 2) continue;
    const auto* code = std::any_cast<int64_t>(&item->front());
    if (!code) continue;
    if (*code != kGroup) {
      visit(*code, *item);
    } else if (const auto* nested = std::any_cast<Row>(&(*item)[1])) {
      ForEachField(*nested, visit);
    }
  }
}

void CollectPasswords(const SettingsDesc& desc,
                      std::map<std::string, std::string>& passwords) {
  ForEachField(desc, [&](int64_t code, const Row& item) {
    if (code != kPassword) return;
    const auto* name = std::any_cast<std::string>(&item[1]);
    if (!name) return;
    // An item that stops at its label is still listed, with an empty value. Of two items with one
    // name, the later wins.
    const auto* value =
        item.size() > 3 ? std::any_cast<std::string>(&item[3]) : nullptr;
    passwords[*name] = value ? *value : "";
  });
}

// The fields of `desc` that post a typed value, at any depth, each bound
// as any setting.
void CollectBounds(const SettingsDesc& desc,
                   std::vector<commerr::BoundField>& bounds) {
  ForEachField(desc, [&](int64_t code, const Row& item) {
    // A file is posted under a name of its own, and a heading posts nothing.
    if (code == kFile || code == kHeading || item.size() < 3) return;
    const auto* name = std::any_cast<std::string>(&item[1]);
    const auto* label = std::any_cast<std::string>(&item[2]);
    if (name && label) {
      // Bounds are added in the order of the description, with a group's fields at the group's
      // place, so the first long field is the first one on the form.
      bounds.push_back({*name, *label, commerr::kSettingLength});
    }
  });
}

}  // namespace

commerr::Error RefuseLongSettings(const SettingsDesc& desc,
                                  elements::Params* posted) {
  std::vector<commerr::BoundField> bounds;
  CollectBounds(desc, bounds);
  return commerr::RefuseLong(*posted, bounds);
}

elements::Params SettingsFields(const elements::Params& posted) {
  elements::Params fields;
  for (const auto& [name, value] : posted) {
    // A value of exactly kMaxTypedBack bytes is kept.
    if (value.size() <= kMaxTypedBack) fields.emplace(name, value);
  }
  return fields;
}

commerr::Result<std::vector<El>> ConstructParams(const SettingsDesc& desc) {
  std::vector<El> rows;
  // On an error the rows built so far are dropped: the caller gets the full form or none.
  commerr::Error err = Renderer().Render(desc, rows);
  if (err) return commerr::Fail(commerr::Trace(err));
  return rows;
}

std::map<std::string, std::string> Passwords(const SettingsDesc& desc) {
  std::map<std::string, std::string> passwords;
  CollectPasswords(desc, passwords);
  return passwords;
}

}  // namespace vorn::ctl_ng::tools
