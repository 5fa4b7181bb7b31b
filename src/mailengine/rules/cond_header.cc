// Header conditions over the To, From, Subject and Cc fields.
#include <fmt/format.h>

#include <map>

#include "lib/commerr/commerr.h"
#include "lib/helpers/rfc2047.h"
#include "lib/helpers/uc/uc.h"
#include "mailengine/rules/rules_internal.h"

namespace vorn::rules {

namespace {

// The decoded, lower-cased values of every field `name`, in header order.
std::vector<std::string> fieldValues(const std::string& name,
                                     ImapMessage& msg) {
  std::vector<std::string> values;
  auto header = msg.GetHeader();
  // No header gives an empty list, the same as a header without the field.
  if (!header) return values;
  auto fields = header->FieldsByKey(name);
  while (fields && fields->Next()) {
    values.push_back(uc::ToLower(helpers::DecodeRFC2047(fields->Value())));
  }
  return values;
}

using FieldTest = bool (*)(std::string_view value, std::string_view text);

// True when at least one value of the field passes the test. The values arrive lower-cased, so the
// rule's text is lowered here as well, which makes every operator ignore case. Without the field
// the loop never runs and the answer is false, whatever the text.
bool anyField(const std::string& name, const std::string& text,
              ImapMessage& msg, FieldTest test) {
  const std::string lower = uc::ToLower(text);
  for (const std::string& value : fieldValues(name, msg)) {
    if (test(value, lower)) return true;
  }
  return false;
}

bool contains(std::string_view v, std::string_view t) {
  return v.find(t) != std::string_view::npos;
}
bool equal(std::string_view v, std::string_view t) { return v == t; }
bool startsWith(std::string_view v, std::string_view t) {
  return v.starts_with(t);
}
bool endsWith(std::string_view v, std::string_view t) { return v.ends_with(t); }

// Operator: the field test and whether its answer is negated.
const std::map<std::string, std::pair<FieldTest, bool>>& headerOps() {
  // Allocated once and never freed, so the table stays valid for threads still running while the
  // process exits.
  static const auto* table =
      new std::map<std::string, std::pair<FieldTest, bool>>{
          {"=", {contains, false}},   {"!", {contains, true}},
          {"==", {equal, false}},     {"!=", {equal, true}},
          {"^", {startsWith, false}}, {"$", {endsWith, false}}};
  return *table;
}

// Maps the upper-cased name from the rule to the field name looked up in the message. A field
// missing here is refused when the rule is compiled.
const std::map<std::string, std::string>& rulesCondHeadersMap() {
  static const auto* table = new std::map<std::string, std::string>{
      {"TO", "To"}, {"FROM", "From"}, {"SUBJECT", "Subject"}, {"CC", "Cc"}};
  return *table;
}

}  // namespace

Result<ruleCondFunc> rulesCondHeaderProcess(const Context&,
                                            const Values& values) {
  if (values.size() < 3) return commerr::Fail(commerr::Trace(errRulesNoArgs));
  // The field is checked before the operator, so a row wrong in both is reported as an unknown
  // condition.
  auto field = rulesCondHeadersMap().find(uc::ToUpper(values[0]));
  if (field == rulesCondHeadersMap().end()) {
    return commerr::Fail(commerr::Trace(errRulesUnknownCond));
  }
  auto op = headerOps().find(values[1]);
  if (op == headerOps().end()) {
    return commerr::Fail(commerr::Trace(unknownOperator()));
  }
  return ruleCondFunc(
      [name = field->second, text = values[2], test = op->second.first,
       negate = op->second.second](const Context&, const DeliveryItem&,
                                   ImapMessage& msg) -> Result<bool> {
        // The negation covers the whole message, not each field. With To fields for ann and bob,
        // "!=" bob gives true != true, which is false, although ann differs. If the field is
        // absent, "!" and "!=" hold.
        return anyField(name, text, msg, test) != negate;
      });
}

}  // namespace vorn::rules
