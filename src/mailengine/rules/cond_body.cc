// Body conditions: a phrase in the decoded texts of the message.
#include "lib/commerr/commerr.h"
#include "lib/helpers/bytes_rw.h"
#include "lib/journal/journal.h"
#include "lib/vornfuncs/decoded_text.h"
#include "mailengine/rules/rules_internal.h"
#include "mailengine/rules/text_search/match.h"
#include "plugins/smtpqueue/smtpqueue.h"

namespace vorn::rules {

// Compiles a body rule into a predicate that parses the raw item.Body on each call and looks for
// the phrase in the decoded texts. The already parsed ImapMessage the predicate receives is not
// used. Each text is matched by itself, so a phrase cannot span two of them, and one match is
// enough.
bool rulesBodyMatch(const Context& ctx, const std::string& phrase,
                    const std::string& body) {
  auto msg = smtpqueue::GetAsImapMessage(
      ctx, helpers::NewBytesReaderWriter(ctx, body));
  if (!msg || !*msg) {
    // A result can hold an error or a null message; the null one has no error of its own to log.
    journal::Debug(ctx, msg ? commerr::New("body condition: message is nil")
                            : msg.error());
    return false;
  }
  bool found = false;
  for (const std::string& text : vornfuncs::MsgDecodedTextParts(ctx, **msg)) {
    if (text_search::Match(text, phrase)) {
      found = true;
      break;
    }
  }
  // The break above leaves only the loop, so the message is closed on a match too; a failed close
  // is logged and does not change the answer.
  if (Error err = (*msg)->Close()) journal::Debug(ctx, err);
  return found;
}

Result<ruleCondFunc> rulesCondBodyProcess(const Context&,
                                          const Values& values) {
  if (values.size() < 2) return commerr::Fail(commerr::Trace(errRulesNoArgs));
  if (values[0] != "=" && values[0] != "!") {
    return commerr::Fail(commerr::Trace(unknownOperator()));
  }
  return ruleCondFunc([phrase = values[1], negate = values[0] == "!"](
                          const Context& ctx, const DeliveryItem& item,
                          ImapMessage&) -> Result<bool> {
    // Negation flips the final answer, so "!" also holds for a message that could not be parsed.
    return rulesBodyMatch(ctx, phrase, item.Body) != negate;
  });
}

}  // namespace vorn::rules
