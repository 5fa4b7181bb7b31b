/*
 * Evaluates the SPF policy of a sender's domain for one client address. The public CheckHost
 * completes the sender and runs one Evaluator, which fetches the TXT record, parses it whole into
 * terms and tries them in order until one matches. An include or redirect re-enters the
 * evaluator's own CheckHost, so the lookup counters and the client's validated names are shared by
 * the whole evaluation. Errors travel as the exceptions PermError and TempError, which are turned
 * into results before they can leave the evaluator.
 */
#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "spf/spf.h"

namespace vorn::spf {
namespace {

// Reaching a limit is still allowed: the eleventh counted lookup or the third void answer is what
// ends in permerror.
constexpr int kMaxLookups = 10;
constexpr int kMaxVoid = 2;
// The two name limits act differently: PTR names beyond ten are ignored, while more than ten MX
// hosts are a permerror.
constexpr size_t kMaxPtrNames = 10;
constexpr size_t kMaxMxNames = 10;

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 0x7f may have as plain char.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IEquals(std::string_view a, std::string_view b) {
  return Lower(a) == Lower(b);
}

// Empty pieces are kept: "a..b" split at "." gives "a", "" and "b", and empty input gives one
// empty piece. ValidDomain needs this to refuse empty labels, and Parse skips the empty words.
std::vector<std::string> Split(std::string_view s, std::string_view delims) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || delims.find(s[i]) != std::string_view::npos) {
      out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// A name the evaluator may ask about: dotted, labels of 1..63 bytes.
bool ValidDomain(std::string_view d) {
  // One trailing dot is allowed and does not count towards the 253 bytes.
  if (!d.empty() && d.back() == '.') d.remove_suffix(1);
  if (d.empty() || d.size() > 253) return false;
  auto labels = Split(d, ".");
  if (labels.size() < 2) return false;
  for (const auto& l : labels)
    if (l.empty() || l.size() > 63) return false;
  return true;
}

// The top label of a literal domain-spec: letters, digits and hyphens, not
// all digits, no hyphen at its ends.
bool ValidTopLabel(std::string_view t) {
  if (t.empty() || t.front() == '-' || t.back() == '-') return false;
  bool alpha = false;
  for (char c : t) {
    if (std::isalpha(static_cast<unsigned char>(c)))
      alpha = true;
    else if (!std::isdigit(static_cast<unsigned char>(c)) && c != '-')
      return false;
  }
  return alpha;
}

struct PermError {};
struct TempError {};

// One parsed word of a record. The defaults stand for omitted parts: no qualifier means "+", and
// no prefix lengths mean that whole addresses are compared. For a modifier, domain holds the text
// after "=".
struct Term {
  char qualifier = '+';
  std::string name;  // mechanism or modifier name, lower case
  bool modifier = false;
  std::string domain;  // domain-spec (unexpanded), empty when absent
  std::optional<Addr> net;
  int cidr4 = 32;
  int cidr6 = 128;
};

class Evaluator {
 public:
  Evaluator(Lookup& dns, const std::optional<Addr>& ip, std::string helo,
            std::string sender)
      : dns_(dns), ip_(ip), helo_(std::move(helo)), sender_(std::move(sender)) {
    auto at = sender_.rfind('@');
    local_ = sender_.substr(0, at);
    sender_domain_ = sender_.substr(at + 1);
    if (local_.empty()) {
      local_ = "postmaster";
      sender_ = local_ + "@" + sender_domain_;
    }
  }

  Outcome Run() { return CheckHost(sender_domain_, /*top=*/true); }

 private:
  Outcome CheckHost(std::string domain, bool top) {
    if (!domain.empty() && domain.back() == '.') domain.pop_back();
    if (!ValidDomain(domain)) return {Result::kNone, false};
    auto txt = dns_.TXT(domain);
    if (txt.status == LookupStatus::kFail) return {Result::kTempError, false};
    std::vector<std::string> records;
    for (const auto& r : txt.records) {
      // The version must be the whole record or be followed by a space, so "v=spf10" is passed
      // over like any other TXT record.
      if (r.size() >= 6 && IEquals(r.substr(0, 6), "v=spf1") &&
          (r.size() == 6 || r[6] == ' '))
        records.push_back(r);
    }
    if (records.empty()) {
      // The sender's own domain is exempt from the void count. For a nested domain the count may
      // throw out of this function, and the Evaluate of the referring record catches it.
      if (!top && txt.status == LookupStatus::kVoid) CountVoid();
      return {Result::kNone, false};
    }
    if (records.size() > 1) return {Result::kPermError, false};
    std::vector<Term> terms;
    try {
      // Parsing everything first means that a syntax error is a permerror even if it stands after
      // a term that would have matched.
      terms = Parse(records[0]);
    } catch (const PermError&) {
      return {Result::kPermError, false};
    }
    // domain_ names the record being evaluated and feeds %{d} and terms without a domain. It is
    // restored so that the referring record's later terms see their own domain again; Evaluate
    // turns both error types into results, so they do not skip this.
    std::string saved = domain_;
    domain_ = domain;
    Outcome out = Evaluate(terms);
    domain_ = saved;
    return out;
  }

  Outcome Evaluate(const std::vector<Term>& terms) {
    try {
      // Only remembered here: a redirect applies after no mechanism has matched, wherever it
      // stands in the record.
      const Term* redirect = nullptr;
      for (const auto& t : terms) {
        if (t.modifier) {
          if (t.name == "redirect") redirect = &t;
          continue;
        }
        if (Matches(t)) return {QualifierResult(t.qualifier), false};
      }
      // The true flag tells this default from a neutral that a term such as "?all" gave.
      if (!redirect) return {Result::kNeutral, true};
      CountLookup();
      std::string target = ExpandDomain(redirect->domain);
      if (!ValidDomain(target)) return {Result::kPermError, false};
      Outcome out = CheckHost(target, false);
      // A redirect to a domain without a record is an error, not none. Other outcomes pass through
      // unchanged, including the flag for a default neutral.
      if (out.result == Result::kNone) return {Result::kPermError, false};
      return out;
    } catch (const PermError&) {
      return {Result::kPermError, false};
    } catch (const TempError&) {
      return {Result::kTempError, false};
    }
  }

  static Result QualifierResult(char q) {
    switch (q) {
      case '-':
        return Result::kFail;
      case '~':
        return Result::kSoftFail;
      case '?':
        return Result::kNeutral;
      default:
        return Result::kPass;
    }
  }

  void CountLookup() {
    if (++lookups_ > kMaxLookups) throw PermError{};
  }
  void CountVoid() {
    if (++voids_ > kMaxVoid) throw PermError{};
  }

  // Answers for a mechanism's own question: failures become temperror,
  // void answers count against the void limit.
  Answer Checked(Answer a) {
    if (a.status == LookupStatus::kFail) throw TempError{};
    // A successful answer without records counts as void too.
    if (a.status == LookupStatus::kVoid || a.records.empty()) CountVoid();
    return a;
  }

  // The addresses of `name` of the client's family.
  Answer Addresses(const std::string& name) {
    // With an unknown client address this asks for A records, though AnyInNet then matches none of
    // them.
    return ip_ && ip_->v6 ? dns_.AAAA(name) : dns_.A(name);
  }

  bool AnyInNet(const std::vector<std::string>& addrs, const Term& t) {
    if (!ip_) return false;
    for (const auto& text : addrs) {
      auto a = ParseAddr(text);
      // Text that is not an address is skipped, and one of the other family fails inside InNet.
      if (a && InNet(*ip_, *a, ip_->v6 ? t.cidr6 : t.cidr4)) return true;
    }
    return false;
  }

  std::string TargetOf(const Term& t) {
    if (t.domain.empty()) return domain_;
    std::string d = ExpandDomain(t.domain);
    return d;
  }

  // Tries one mechanism. "all", "ip4" and "ip6" need no DNS and return before any lookup is
  // counted; "include" counts its own, and the rest share the count further down.
  bool Matches(const Term& t) {
    if (t.name == "all") return true;
    if (t.name == "ip4" || t.name == "ip6")
      return ip_ && InNet(*ip_, *t.net, t.name == "ip4" ? t.cidr4 : t.cidr6);
    if (t.name == "include") {
      CountLookup();
      std::string target = ExpandDomain(t.domain);
      if (!ValidDomain(target)) throw PermError{};
      Outcome out = CheckHost(target, false);
      // Only a pass of the included record is a match. Its fail, softfail or neutral just means no
      // match here, and the outer record goes on with its next term.
      switch (out.result) {
        case Result::kPass:
          return true;
        case Result::kTempError:
          throw TempError{};
        case Result::kPermError:
        case Result::kNone:
          throw PermError{};
        default:
          return false;
      }
    }
    // Counted before the target is checked, so a term with an unusable name still uses up a
    // lookup.
    CountLookup();
    std::string target = TargetOf(t);
    // An unusable name is merely no match here, whereas for include and redirect it is a
    // permerror.
    if (!ValidDomain(target)) return false;
    if (t.name == "a") return AnyInNet(Checked(Addresses(target)).records, t);
    // Asks for A records even when the client is IPv6, because only the existence of the name
    // matters.
    if (t.name == "exists") return !Checked(dns_.A(target)).records.empty();
    if (t.name == "mx") {
      auto mx = Checked(dns_.MX(target));
      if (mx.records.size() > kMaxMxNames) throw PermError{};
      for (const auto& host : mx.records) {
        // These address questions bypass Checked: they add to neither counter, but a failed one
        // still ends in temperror.
        auto addrs = Addresses(host);
        if (addrs.status == LookupStatus::kFail) throw TempError{};
        if (AnyInNet(addrs.records, t)) return true;
      }
      return false;
    }
    if (t.name == "ptr") {
      // ValidatedNames dereferences ip_, so an unknown client has to be turned away first.
      if (!ip_) return false;
      for (const auto& name : ValidatedNames()) {
        // The dot in front of the suffix keeps to label borders: "mail.example.com" matches
        // "example.com", but "badexample.com" does not.
        std::string n = Lower(name), d = Lower(target);
        if (n == d || (n.size() > d.size() && n.ends_with("." + d)))
          return true;
      }
      return false;
    }
    // Not reached for parsed terms, as Parse admits only the names handled above.
    throw PermError{};
  }

  // The names of the client address whose own addresses include it. They
  // are asked once an evaluation: a record may hold any number of %{p}
  // macros, each of which would otherwise ask the PTR and up to ten
  // address questions again, beyond every lookup limit. A void PTR answer
  // still counts at each use, as when each use asked it.
  std::vector<std::string> ValidatedNames() {
    if (!validated_) validated_ = LookUpValidatedNames();
    if (validated_->void_ptr) CountVoid();
    return validated_->names;
  }

  // The void flag is kept beside the names so that later uses can count the void answer without
  // asking again.
  struct Validated {
    bool void_ptr = false;
    std::vector<std::string> names;
  };

  // Needs a known client address. Its questions are neither counted nor turned into a temperror
  // here.
  Validated LookUpValidatedNames() {
    Validated out;
    auto ptr = dns_.PTR(AddrText(*ip_));
    out.void_ptr = ptr.status == LookupStatus::kVoid;
    for (size_t i = 0; i < ptr.records.size() && i < kMaxPtrNames; ++i) {
      std::string name = ptr.records[i];
      if (!name.empty() && name.back() == '.') name.pop_back();
      auto addrs = Addresses(name);
      for (const auto& text : addrs.records) {
        auto a = ParseAddr(text);
        if (a && a->v6 == ip_->v6 && a->b == ip_->b) {
          out.names.push_back(name);
          // One matching address is enough, and stopping keeps the name from being added twice.
          break;
        }
      }
    }
    return out;
  }

  // ---- record syntax ----

  static bool IsMacroChar(char c, bool in_exp) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (std::string_view("slodiphv").find(c) != std::string_view::npos)
      return true;
    return in_exp && std::string_view("crt").find(c) != std::string_view::npos;
  }

  // Checks macro-string syntax; throws PermError when it is bad.
  static void CheckMacroString(std::string_view s, bool in_exp = false) {
    // Expand relies on this check and does not repeat it: after it, a "%" is followed by another
    // character and every "%{" has its "}".
    for (size_t i = 0; i < s.size(); ++i) {
      unsigned char c = s[i];
      if (c < 0x21 || c > 0x7e) throw PermError{};
      if (c != '%') continue;
      if (++i >= s.size()) throw PermError{};
      char n = s[i];
      if (n == '%' || n == '_' || n == '-') continue;
      if (n != '{' || i + 1 >= s.size() || !IsMacroChar(s[i + 1], in_exp))
        throw PermError{};
      size_t end = s.find('}', i);
      if (end == std::string_view::npos) throw PermError{};
      // i stands on "{" and the letter follows it, so for "%{d2r-}" the body is "2r-": digits, an
      // optional r, then delimiters.
      std::string_view body = s.substr(i + 2, end - i - 2);
      size_t j = 0;
      while (j < body.size() &&
             std::isdigit(static_cast<unsigned char>(body[j])))
        ++j;
      if (j < body.size() && (body[j] == 'r' || body[j] == 'R')) ++j;
      for (; j < body.size(); ++j)
        if (std::string_view(".-+,/_=").find(body[j]) == std::string_view::npos)
          throw PermError{};
      i = end;
    }
  }

  // A domain-spec: a macro-string whose end, when it is not a macro, is a
  // valid top label.
  static void CheckDomainSpec(std::string_view s) {
    if (s.empty()) throw PermError{};
    CheckMacroString(s);
    if (s.back() == '}') return;
    std::string_view d = s;
    if (d.back() == '.') d.remove_suffix(1);
    auto dot = d.rfind('.');
    if (dot == std::string_view::npos) throw PermError{};
    std::string_view top = d.substr(dot + 1);
    // A top label containing "%" cannot be judged before expansion; the expanded name goes through
    // ValidDomain.
    if (top.find('%') != std::string_view::npos) return;
    if (!ValidTopLabel(top)) throw PermError{};
  }

  static int ParseCidr(std::string_view s, int max) {
    // "0" is accepted but "024" is not. The limit of three digits also keeps the sum below from
    // overflowing.
    if (s.empty() || s.size() > 3 || (s.size() > 1 && s[0] == '0'))
      throw PermError{};
    int v = 0;
    for (char c : s) {
      if (!std::isdigit(static_cast<unsigned char>(c))) throw PermError{};
      v = v * 10 + (c - '0');
    }
    if (v > max) throw PermError{};
    return v;
  }

  // The position of a "/" followed by nothing but digits up to the end of
  // `arg`; a "/" may also appear inside a domain-spec.
  static size_t CidrSlash(const std::string& arg) {
    auto slash = arg.rfind('/');
    // A slash at the very end is returned as well, so that ParseCidr sees empty text and refuses
    // "a/".
    if (slash == std::string::npos || slash + 1 == arg.size()) return slash;
    for (size_t i = slash + 1; i < arg.size(); ++i)
      if (!std::isdigit(static_cast<unsigned char>(arg[i])))
        return std::string::npos;
    return slash;
  }

  // Splits "/cidr4//cidr6" off the end of `arg`.
  static void TakeDualCidr(std::string& arg, Term& t) {
    auto slash = CidrSlash(arg);
    if (slash == std::string::npos) return;
    // For "/24//64" the last slash follows another one, so 64 is the IPv6 length; cutting both
    // slashes leaves "/24", which is read as the IPv4 length. "//64" alone leaves nothing and
    // returns early.
    if (slash > 0 && arg[slash - 1] == '/') {
      t.cidr6 = ParseCidr(std::string_view(arg).substr(slash + 1), 128);
      arg.erase(slash - 1);
      slash = CidrSlash(arg);
      if (slash == std::string::npos) return;
    }
    t.cidr4 = ParseCidr(std::string_view(arg).substr(slash + 1), 32);
    arg.erase(slash);
  }

  static std::vector<Term> Parse(const std::string& record) {
    std::vector<Term> terms;
    bool redirect = false, exp = false;
    // Skips the six bytes of "v=spf1", which CheckHost has already verified.
    for (const auto& word : Split(std::string_view(record).substr(6), " ")) {
      if (word.empty()) continue;
      Term t;
      std::string w = word;
      // A modifier: name "=" macro-string, the name starting with a letter.
      size_t name_end = 0;
      // A modifier is told by "=" directly after its name. In "a:x=y" the scan stops at ":", so
      // that word is a mechanism.
      while (name_end < w.size() &&
             (std::isalnum(static_cast<unsigned char>(w[name_end])) ||
              w[name_end] == '-' || w[name_end] == '_' || w[name_end] == '.'))
        ++name_end;
      if (name_end > 0 && name_end < w.size() && w[name_end] == '=' &&
          std::isalpha(static_cast<unsigned char>(w[0]))) {
        t.modifier = true;
        t.name = Lower(w.substr(0, name_end));
        t.domain = w.substr(name_end + 1);
        if (t.name == "redirect" || t.name == "exp") {
          // Picks the flag of the modifier at hand, so a second redirect or a second exp is a
          // permerror.
          bool& seen = t.name == "redirect" ? redirect : exp;
          if (seen) throw PermError{};
          seen = true;
          CheckDomainSpec(t.domain);
        } else {
          // Other modifiers have no effect in Evaluate, but bad macro syntax in one still spoils
          // the record.
          CheckMacroString(t.domain);
        }
        terms.push_back(std::move(t));
        continue;
      }
      // w cannot be empty here. A lone "-" leaves an empty name, which ends in the permerror for
      // unknown mechanisms.
      if (std::string_view("+-~?").find(w[0]) != std::string_view::npos) {
        t.qualifier = w[0];
        w.erase(0, 1);
      }
      // The separator stays at the front of arg: "mx/24" gives "mx" and "/24", "a:b.example" gives
      // "a" and ":b.example". The branches below test that first character.
      auto sep = w.find_first_of(":/");
      t.name = Lower(w.substr(0, sep));
      std::string arg = sep == std::string::npos ? "" : w.substr(sep);
      if (t.name == "all") {
        if (!arg.empty()) throw PermError{};
      } else if (t.name == "ip4" || t.name == "ip6") {
        if (arg.size() < 2 || arg[0] != ':') throw PermError{};
        arg.erase(0, 1);
        bool v4 = t.name == "ip4";
        // The length has to be cut off first, as the address parsers accept a bare address only.
        auto slash = arg.find('/');
        if (slash != std::string::npos) {
          int c =
              ParseCidr(std::string_view(arg).substr(slash + 1), v4 ? 32 : 128);
          (v4 ? t.cidr4 : t.cidr6) = c;
          arg.erase(slash);
        }
        t.net = v4 ? ParseIPv4(arg) : ParseIPv6(arg);
        if (!t.net) throw PermError{};
      } else if (t.name == "a" || t.name == "mx") {
        // Once the lengths are gone, arg must be empty or start with ":".
        TakeDualCidr(arg, t);
        if (!arg.empty()) {
          if (arg[0] != ':') throw PermError{};
          t.domain = arg.substr(1);
          CheckDomainSpec(t.domain);
        }
      } else if (t.name == "ptr") {
        // No lengths are taken off for ptr, so "ptr/24" fails the test for ":".
        if (!arg.empty()) {
          if (arg[0] != ':') throw PermError{};
          t.domain = arg.substr(1);
          CheckDomainSpec(t.domain);
        }
      } else if (t.name == "include" || t.name == "exists") {
        if (arg.empty() || arg[0] != ':') throw PermError{};
        t.domain = arg.substr(1);
        CheckDomainSpec(t.domain);
      } else {
        throw PermError{};
      }
      terms.push_back(std::move(t));
    }
    return terms;
  }

  // ---- macros ----

  std::string MacroValue(char letter) {
    // The sender macros s, l and o stay the same through includes and redirects, while d follows
    // the record being evaluated.
    switch (std::tolower(static_cast<unsigned char>(letter))) {
      case 's':
        return sender_;
      case 'l':
        return local_;
      case 'o':
        return sender_domain_;
      case 'd':
        return domain_;
      case 'i':
        return ip_ ? MacroIP(*ip_) : "";
      case 'p':
        // This one may ask DNS and may throw when a void answer exceeds the limit; expansion runs
        // inside the try block of Evaluate.
        return ValidatedName();
      case 'v':
        return ip_ && ip_->v6 ? "ip6" : "in-addr";
      case 'h':
        return helo_;
    }
    return "";
  }

  std::string ValidatedName() {
    if (!ip_) return "unknown";
    auto names = ValidatedNames();
    if (names.empty()) return "unknown";
    // Prefers the current domain itself, then a name below it, then the first validated name.
    for (const auto& n : names)
      if (IEquals(n, domain_)) return n;
    for (const auto& n : names)
      if (Lower(n).ends_with("." + Lower(domain_))) return n;
    return names.front();
  }

  static std::string UrlEscape(const std::string& s) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Taking bytes as unsigned keeps the shift within the hex table: 0xC3 becomes "%C3".
    for (unsigned char c : s) {
      if (std::isalnum(c) ||
          std::string_view("-._~").find(c) != std::string_view::npos) {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
    return out;
  }

  std::string Expand(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] != '%') {
        out += s[i];
        continue;
      }
      char n = s[++i];
      if (n == '%') {
        out += '%';
        continue;
      }
      if (n == '_') {
        out += ' ';
        continue;
      }
      if (n == '-') {
        out += "%20";
        continue;
      }
      size_t end = s.find('}', i);
      std::string_view body = s.substr(i + 1, end - i - 1);
      i = end;
      char letter = body[0];
      size_t j = 1;
      int keep = 0;
      bool digits = false;
      while (j < body.size() &&
             std::isdigit(static_cast<unsigned char>(body[j]))) {
        keep = keep * 10 + (body[j++] - '0');
        digits = true;
        // Capping at each digit keeps a long run of digits from overflowing the int.
        if (keep > 1000) keep = 1000;
      }
      // "%{d0}" passes the syntax check in Parse and becomes a permerror only here, when the term
      // is expanded.
      if (digits && keep == 0) throw PermError{};
      bool reverse = false;
      if (j < body.size() && (body[j] == 'r' || body[j] == 'R')) {
        reverse = true;
        ++j;
      }
      std::string delims(body.substr(j));
      if (delims.empty()) delims = ".";
      auto parts = Split(MacroValue(letter), delims);
      // Reversal comes before trimming, and trimming keeps the rightmost parts. For
      // mail.example.com, "%{d2}" gives "example.com" and "%{d2r}" gives "example.mail".
      if (reverse) std::reverse(parts.begin(), parts.end());
      if (digits && parts.size() > static_cast<size_t>(keep))
        parts.erase(parts.begin(), parts.end() - keep);
      // The parts are joined with dots whatever split them, so "%{l-}" turns "a-b" into "a.b".
      std::string value;
      for (size_t k = 0; k < parts.size(); ++k) {
        if (k) value += '.';
        value += parts[k];
      }
      // An upper-case letter asks for the URL-escaped form of the finished value.
      out += std::isupper(static_cast<unsigned char>(letter)) ? UrlEscape(value)
                                                              : value;
    }
    return out;
  }

  // A domain-spec expanded and shortened from the left to 253 bytes.
  std::string ExpandDomain(const std::string& spec) {
    std::string d = Expand(spec);
    if (!d.empty() && d.back() == '.') d.pop_back();
    // Drops whole labels from the left. Overlong text without a dot is left as it is, and
    // ValidDomain then refuses it.
    while (d.size() > 253) {
      auto dot = d.find('.');
      if (dot == std::string::npos) break;
      d.erase(0, dot + 1);
    }
    return d;
  }

  // Held by reference, so the caller's Lookup has to outlive the evaluator.
  Lookup& dns_;
  std::optional<Addr> ip_;
  std::string helo_;
  std::string sender_;
  std::string local_;
  std::string sender_domain_;
  std::string domain_;
  // Neither counter is reset, so nested records draw on the same allowance as the first one.
  int lookups_ = 0;
  int voids_ = 0;
  // Empty until first needed, and valid from then on because the client address does not change.
  std::optional<Validated> validated_;
};

}  // namespace

const char* ResultWord(Result r) {
  switch (r) {
    case Result::kNone:
      return "none";
    case Result::kNeutral:
      return "neutral";
    case Result::kPass:
      return "pass";
    case Result::kFail:
      return "fail";
    case Result::kSoftFail:
      return "softfail";
    case Result::kTempError:
      return "temperror";
    case Result::kPermError:
      return "permerror";
  }
  return "none";
}

Outcome CheckHost(Lookup& dns, const std::optional<Addr>& ip,
                  const std::string& helo, const std::string& sender) {
  std::string s = sender.empty() ? "postmaster@" + helo : sender;
  if (s.find('@') == std::string::npos) s = "postmaster@" + s;
  return Evaluator(dns, ip, helo, s).Run();
}

}  // namespace vorn::spf
