// The charset name tables. Labels are written as their registries spell
// them and lower-cased when the tables are built. An empty converter name
// marks a charset that is known but has no converter here.
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/helpers/charset/charset.h"
#include "lib/helpers/charset/tables.h"

namespace vorn::charset {
namespace {

// One converter with the labels that lead to it. The views refer to string literals, and Build
// copies the text into the table, so the groups can go once the table is built.
struct Group {
  // Decoder::Open gives this name to iconv_open as it stands, so it must be a spelling that the
  // system's iconv knows.
  std::string_view conv;  // iconv name
  std::vector<std::string_view> labels;
};

using Table = std::unordered_map<std::string, std::string>;

// Lowers the letters A to Z only, whatever the locale, and keeps digits, punctuation and bytes
// above 0x7F as they are: "ISO_8859-1:1987" becomes "iso_8859-1:1987". Table keys and looked-up
// labels both pass through here, and they match only as long as both do.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Within one table the first group that lists a label keeps it.
Table Build(const std::vector<Group>& groups) {
  Table table;
  for (const Group& g : groups) {
    for (std::string_view label : g.labels) {
      // emplace leaves an existing key alone, which is what makes the first group win; assigning
      // through operator[] would make it the last. Labels that differ only in case are the same
      // key.
      table.emplace(Lower(label), std::string(g.conv));
    }
  }
  return table;
}

// The charsets mail most often carries, ahead of the registries so that
// "iso-8859-1" is Latin-1 and "gb2312" is read as GBK.
const Table& MailTable() {
  // Built on the first call and never changed after that; the language makes this initialisation
  // happen once even when threads race to it. Of these labels only "gb2312" gets another answer
  // than the IANA table would give, GBK instead of GB2312. Its alias "csGB2312" is not listed here
  // and still leads to GB2312. Against the WHATWG table more would differ: "shift_jis" would be
  // CP932 and "big5" would be BIG5-HKSCS.
  static const Table table = Build({
      {"BIG5", {"big5"}},
      {"EUC-JP", {"euc-jp"}},
      {"GBK", {"gbk", "gb2312"}},
      {"ISO-2022-JP", {"iso-2022-jp"}},
      {"ISO-8859-1", {"iso-8859-1"}},
      {"ISO-8859-2", {"iso-8859-2"}},
      {"ISO-8859-3", {"iso-8859-3"}},
      {"ISO-8859-4", {"iso-8859-4"}},
      {"ISO-8859-10", {"iso-8859-10"}},
      {"ISO-8859-13", {"iso-8859-13"}},
      {"ISO-8859-14", {"iso-8859-14"}},
      {"ISO-8859-15", {"iso-8859-15"}},
      {"ISO-8859-16", {"iso-8859-16"}},
      {"KOI8-R", {"koi8-r"}},
      {"SHIFT_JIS", {"shift_jis"}},
      {"CP1250", {"windows-1250"}},
      {"CP1251", {"windows-1251"}},
      {"CP1252", {"windows-1252"}},
  });
  return table;
}

// IANA character sets: the preferred name, the name and the aliases.
const Table& IanaTable() {
  // The "cs" aliases do double duty: Lookup also tries a label with "cs" put before it, so each
  // alias listed here makes its remainder a valid label too. With "csISOLatin1" in the table,
  // "ISOLatin1" is found as well. Adding or removing such an alias therefore changes two labels.
  // An entry with an empty converter still counts as a hit, so "HZ-GB-2312" ends the search here
  // and the WHATWG table is not asked.
  static const Table table = Build({
      {"ASCII",
       {"US-ASCII", "ANSI_X3.4-1968", "iso-ir-6", "ANSI_X3.4-1986",
        "ISO_646.irv:1991", "ISO646-US", "us", "IBM367", "cp367", "csASCII"}},
      {"ISO-8859-1",
       {"ISO-8859-1", "ISO_8859-1:1987", "iso-ir-100", "ISO_8859-1", "latin1",
        "l1", "IBM819", "CP819", "csISOLatin1"}},
      {"ISO-8859-2",
       {"ISO-8859-2", "ISO_8859-2:1987", "iso-ir-101", "ISO_8859-2", "latin2",
        "l2", "csISOLatin2"}},
      {"ISO-8859-3",
       {"ISO-8859-3", "ISO_8859-3:1988", "iso-ir-109", "ISO_8859-3", "latin3",
        "l3", "csISOLatin3"}},
      {"ISO-8859-4",
       {"ISO-8859-4", "ISO_8859-4:1988", "iso-ir-110", "ISO_8859-4", "latin4",
        "l4", "csISOLatin4"}},
      {"ISO-8859-5",
       {"ISO-8859-5", "ISO_8859-5:1988", "iso-ir-144", "ISO_8859-5", "cyrillic",
        "csISOLatinCyrillic"}},
      {"ISO-8859-6",
       {"ISO-8859-6", "ISO_8859-6:1987", "iso-ir-127", "ISO_8859-6", "ECMA-114",
        "ASMO-708", "arabic", "csISOLatinArabic", "ISO-8859-6-E",
        "ISO_8859-6-E", "csISO88596E", "ISO-8859-6-I", "ISO_8859-6-I",
        "csISO88596I"}},
      {"ISO-8859-7",
       {"ISO-8859-7", "ISO_8859-7:1987", "iso-ir-126", "ISO_8859-7", "ELOT_928",
        "ECMA-118", "greek", "greek8", "csISOLatinGreek"}},
      {"ISO-8859-8",
       {"ISO-8859-8", "ISO_8859-8:1988", "iso-ir-138", "ISO_8859-8", "hebrew",
        "csISOLatinHebrew", "ISO-8859-8-E", "ISO_8859-8-E", "csISO88598E",
        "ISO-8859-8-I", "ISO_8859-8-I", "csISO88598I"}},
      {"ISO-8859-9",
       {"ISO-8859-9", "ISO_8859-9:1989", "iso-ir-148", "ISO_8859-9", "latin5",
        "l5", "csISOLatin5"}},
      {"ISO-8859-10",
       {"ISO-8859-10", "iso-ir-157", "l6", "ISO_8859-10:1992", "csISOLatin6",
        "latin6"}},
      {"ISO-8859-13", {"ISO-8859-13", "csISO885913"}},
      {"ISO-8859-14",
       {"ISO-8859-14", "iso-ir-199", "ISO_8859-14:1998", "ISO_8859-14",
        "latin8", "iso-celtic", "l8", "csISO885914"}},
      {"ISO-8859-15", {"ISO-8859-15", "ISO_8859-15", "Latin-9", "csISO885915"}},
      {"ISO-8859-16",
       {"ISO-8859-16", "iso-ir-226", "ISO_8859-16:2001", "ISO_8859-16",
        "latin10", "l10", "csISO885916"}},
      {"TIS-620", {"TIS-620", "csTIS620", "ISO-8859-11"}},
      {"UTF-8", {"UTF-8", "csUTF8"}},
      {"UTF-7", {"UTF-7", "csUTF7"}},
      {"UTF-16", {"UTF-16", "csUTF16"}},
      {"UTF-16BE", {"UTF-16BE", "csUTF16BE"}},
      {"UTF-16LE", {"UTF-16LE", "csUTF16LE"}},
      {"UTF-32", {"UTF-32", "csUTF32"}},
      {"UTF-32BE", {"UTF-32BE", "csUTF32BE"}},
      {"UTF-32LE", {"UTF-32LE", "csUTF32LE"}},
      {"UCS-2", {"ISO-10646-UCS-2", "csUnicode"}},
      {"UCS-4", {"ISO-10646-UCS-4", "csUCS4"}},
      {"KOI8-R", {"KOI8-R", "csKOI8R"}},
      {"KOI8-U", {"KOI8-U", "csKOI8U"}},
      {"SHIFT_JIS", {"Shift_JIS", "MS_Kanji", "csShiftJIS"}},
      {"CP932", {"Windows-31J", "csWindows31J"}},
      {"EUC-JP",
       {"EUC-JP", "Extended_UNIX_Code_Packed_Format_for_Japanese",
        "csEUCPkdFmtJapanese"}},
      {"ISO-2022-JP", {"ISO-2022-JP", "csISO2022JP"}},
      {"ISO-2022-JP-2", {"ISO-2022-JP-2", "csISO2022JP2"}},
      {"GB2312", {"GB2312", "csGB2312"}},
      {"GBK", {"GBK", "CP936", "MS936", "windows-936", "csGBK"}},
      {"GB18030", {"GB18030", "csGB18030"}},
      {"", {"HZ-GB-2312"}},
      {"ISO-2022-CN", {"ISO-2022-CN", "csISO2022CN"}},
      {"ISO-2022-CN-EXT", {"ISO-2022-CN-EXT", "csISO2022CNEXT"}},
      {"BIG5", {"Big5", "csBig5"}},
      {"BIG5-HKSCS", {"Big5-HKSCS", "csBig5HKSCS"}},
      {"EUC-KR", {"EUC-KR", "csEUCKR"}},
      {"ISO-2022-KR", {"ISO-2022-KR", "csISO2022KR"}},
      {"CP949",
       {"KS_C_5601-1987", "iso-ir-149", "KS_C_5601-1989", "KSC_5601", "korean",
        "csKSC56011987"}},
      {"CP874", {"windows-874", "cswindows874"}},
      {"CP1250", {"windows-1250", "cswindows1250"}},
      {"CP1251", {"windows-1251", "cswindows1251"}},
      {"CP1252", {"windows-1252", "cswindows1252"}},
      {"CP1253", {"windows-1253", "cswindows1253"}},
      {"CP1254", {"windows-1254", "cswindows1254"}},
      {"CP1255", {"windows-1255", "cswindows1255"}},
      {"CP1256", {"windows-1256", "cswindows1256"}},
      {"CP1257", {"windows-1257", "cswindows1257"}},
      {"CP1258", {"windows-1258", "cswindows1258"}},
      {"MACINTOSH", {"macintosh", "mac", "csMacintosh"}},
      {"VISCII", {"VISCII", "csVISCII"}},
      {"IBM037",
       {"IBM037", "cp037", "ebcdic-cp-us", "ebcdic-cp-ca", "ebcdic-cp-wt",
        "ebcdic-cp-nl", "csIBM037"}},
      {"IBM437", {"IBM437", "cp437", "437", "csPC8CodePage437"}},
      {"IBM500",
       {"IBM500", "CP500", "ebcdic-cp-be", "ebcdic-cp-ch", "csIBM500"}},
      {"IBM850", {"IBM850", "cp850", "850", "csPC850Multilingual"}},
      {"IBM852", {"IBM852", "cp852", "852", "csPCp852"}},
      {"IBM855", {"IBM855", "cp855", "855", "csIBM855"}},
      {"IBM857", {"IBM857", "cp857", "857", "csIBM857"}},
      {"IBM858",
       {"IBM00858", "CCSID00858", "CP00858", "PC-Multilingual-850+euro",
        "csIBM00858"}},
      {"IBM860", {"IBM860", "cp860", "860", "csIBM860"}},
      {"IBM861", {"IBM861", "cp861", "861", "cp-is", "csIBM861"}},
      {"IBM862", {"IBM862", "cp862", "862", "csPC862LatinHebrew"}},
      {"IBM863", {"IBM863", "cp863", "863", "csIBM863"}},
      {"IBM864", {"IBM864", "cp864", "csIBM864"}},
      {"IBM865", {"IBM865", "cp865", "865", "csIBM865"}},
      {"IBM866", {"IBM866", "cp866", "866", "csIBM866"}},
      {"IBM869", {"IBM869", "cp869", "869", "cp-gr", "csIBM869"}},
      {"IBM1047", {"IBM1047", "IBM-1047"}},
      {"IBM1140",
       {"IBM01140", "CCSID01140", "CP01140", "ebcdic-us-37+euro",
        "csIBM01140"}},
  });
  return table;
}

// WHATWG encoding labels, grouped by encoding.
const Table& WhatwgTable() {
  // LookupWhatwg reads this table directly, while Lookup comes here only for labels the other
  // tables lack, so one label can have two answers. "iso-8859-9" is CP1254 here but ISO-8859-9
  // through Lookup, and "utf-16" is UTF-16LE here but UTF-16 there. Likewise "iso-2022-kr" is
  // marked here as having no converter, yet Lookup finds ISO-2022-KR for it in the IANA table. A
  // change to a label that an earlier table also lists is seen by LookupWhatwg alone.
  static const Table table = Build({
      {"UTF-8",
       {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8",
        "x-unicode20utf8"}},
      {"IBM866", {"866", "cp866", "csibm866", "ibm866"}},
      {"ISO-8859-2",
       {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592",
        "iso_8859-2", "iso_8859-2:1987", "l2", "latin2"}},
      {"ISO-8859-3",
       {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593",
        "iso_8859-3", "iso_8859-3:1988", "l3", "latin3"}},
      {"ISO-8859-4",
       {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594",
        "iso_8859-4", "iso_8859-4:1988", "l4", "latin4"}},
      {"ISO-8859-5",
       {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144",
        "iso8859-5", "iso88595", "iso_8859-5", "iso_8859-5:1988"}},
      {"ISO-8859-6",
       {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic",
        "ecma-114", "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127",
        "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
      {"ISO-8859-7",
       {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8",
        "iso-8859-7", "iso-ir-126", "iso8859-7", "iso88597", "iso_8859-7",
        "iso_8859-7:1987", "sun_eu_greek"}},
      {"ISO-8859-8",
       {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8",
        "iso-8859-8-e", "iso-ir-138", "iso8859-8", "iso88598", "iso_8859-8",
        "iso_8859-8:1988", "visual", "csiso88598i", "iso-8859-8-i", "logical"}},
      {"ISO-8859-10",
       {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910",
        "l6", "latin6"}},
      {"ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
      {"ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
      {"ISO-8859-15",
       {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15",
        "l9"}},
      {"ISO-8859-16", {"iso-8859-16"}},
      {"KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
      {"KOI8-U", {"koi8-ru", "koi8-u"}},
      {"MACINTOSH", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
      {"CP874",
       {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620",
        "windows-874"}},
      {"CP1250", {"cp1250", "windows-1250", "x-cp1250"}},
      {"CP1251", {"cp1251", "windows-1251", "x-cp1251"}},
      {"CP1252",
       {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819",
        "iso-8859-1", "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1",
        "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252",
        "x-cp1252"}},
      {"CP1253", {"cp1253", "windows-1253", "x-cp1253"}},
      {"CP1254",
       {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9",
        "iso88599", "iso_8859-9", "iso_8859-9:1989", "l5", "latin5",
        "windows-1254", "x-cp1254"}},
      {"CP1255", {"cp1255", "windows-1255", "x-cp1255"}},
      {"CP1256", {"cp1256", "windows-1256", "x-cp1256"}},
      {"CP1257", {"cp1257", "windows-1257", "x-cp1257"}},
      {"CP1258", {"cp1258", "windows-1258", "x-cp1258"}},
      {"MAC-CYRILLIC", {"x-mac-cyrillic", "x-mac-ukrainian"}},
      {"GBK",
       {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312",
        "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"}},
      {"GB18030", {"gb18030"}},
      {"BIG5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
      {"EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
      {"ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
      {"CP932",
       {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis",
        "windows-31j", "x-sjis"}},
      {"CP949",
       {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean",
        "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601", "ksc_5601",
        "windows-949"}},
      {"",
       {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext",
        "iso-2022-kr", "replacement", "x-user-defined"}},
      {"UTF-16BE", {"unicodefffe", "utf-16be"}},
      {"UTF-16LE",
       {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff",
        "utf-16", "utf-16le"}},
  });
  return table;
}

// Tells three cases apart: null when the label is not listed, a pointer to an empty string when it
// is listed without a converter, and otherwise a pointer to the iconv name. The key must already
// be in lower case. The pointer refers into the table, not to the key, so it outlives a temporary
// key; the tables are static and are not changed once built.
const std::string* Find(const Table& table, const std::string& key) {
  auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace

// Callers compare against these two objects with commerr::Is. They are set at namespace scope, and
// the order of such initialisation between source files is not fixed, so static initialisers
// elsewhere should not count on them.
const commerr::Error ErrUnknownCharset = commerr::New("invalid encoding name");
const commerr::Error ErrUnsupportedCharset =
    commerr::New("unsupported charset");

// Lowers the label once and goes on to the next table only while conv is null. White space is not
// trimmed, unlike in LookupWhatwg, so " koi8-r" is unknown here. The order decides the answer:
// "latin1" stops at the IANA table with ISO-8859-1 and never reaches the CP1252 of the WHATWG
// table.
commerr::Result<std::string> Lookup(std::string_view label) {
  std::string key = Lower(label);
  const std::string* conv = Find(MailTable(), key);
  if (conv == nullptr) conv = Find(IanaTable(), key);
  // This step also comes before the WHATWG labels and can shadow them: "unicode" becomes
  // "csunicode" and gives UCS-2, where LookupWhatwg gives UTF-16LE.
  if (conv == nullptr) conv = Find(IanaTable(), "cs" + key);
  // Reached by labels such as "windows-949", which is in neither earlier table, with or without
  // "cs", and gives CP949.
  if (conv == nullptr) conv = Find(WhatwgTable(), key);
  if (conv == nullptr) return commerr::Fail(ErrUnknownCharset);
  // The null test has to come first, since conv is dereferenced here. An empty name must not get
  // through, as Decoder::Open would pass it to iconv_open.
  if (conv->empty()) return commerr::Fail(ErrUnsupportedCharset);
  return *conv;
}

commerr::Result<std::string> LookupWhatwg(std::string_view label) {
  constexpr std::string_view kSpace = "\t\n\f\r ";
  size_t first = label.find_first_not_of(kSpace);
  // Covers an empty label and one of white space alone. Without this return, substr would be
  // called with npos and throw std::out_of_range.
  if (first == std::string_view::npos) return commerr::Fail(ErrUnknownCharset);
  // For " \tkoi8-r\r\n" first is 2 and the last other character is at 7, so 7 - 2 + 1 = 6
  // characters remain. The second search cannot fail, because the first one found something. White
  // space inside the label stays, so "koi8 r" is not found.
  label = label.substr(first, label.find_last_not_of(kSpace) - first + 1);
  const std::string* conv = Find(WhatwgTable(), Lower(label));
  if (conv == nullptr) return commerr::Fail(ErrUnknownCharset);
  if (conv->empty()) return commerr::Fail(ErrUnsupportedCharset);
  return *conv;
}

// Gives the keys as the tables hold them, in lower case and in no fixed order, as the maps are
// unordered. A label comes once for each table that has it: "koi8-r" appears three times. Forms
// that only the added "cs" makes valid, such as "isolatin1", are not included.
std::vector<std::string> internal::AllLabels() {
  std::vector<std::string> labels;
  // The list holds pointers because an initializer list cannot hold references, and listing the
  // tables by value would copy them. A new table must be added here too, or EveryLabelOpens will
  // not check its labels.
  for (const Table* table : {&MailTable(), &IanaTable(), &WhatwgTable()}) {
    for (const auto& [label, conv] : *table) labels.push_back(label);
  }
  return labels;
}

}  // namespace vorn::charset
