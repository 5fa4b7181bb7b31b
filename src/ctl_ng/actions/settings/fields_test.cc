// The rules of the general settings' list fields: what an entry of each
// list may be, as the save refuses it.
#include "ctl_ng/actions/settings/fields.h"

#include <gtest/gtest.h>

namespace vorn::ctl_ng::actions::settings {
namespace {

constexpr char kHosts[] =
    "Поле «Список IP с полным доступом (один на строку)»: нужны IP-адреса "
    "(IPv4 или IPv6), по одному на строку";
constexpr char kWhitelist[] =
    "Поле «Список исключения IP системы защиты авторизации (192.168.0.1 или "
    "192.168.0.0/24)»: нужны IP-адреса или сети CIDR (192.168.0.0/24), по "
    "одному на строку";

TEST(FieldsTest, AddressListsTakeOnlyAddressesOrNetworks) {
  struct {
    const char* key;
    std::string text;
    std::string refusal;  // empty: taken
  } cases[] = {
      // The fully allowed hosts are compared with a client's address as
      // text: addresses only.
      {"FullallowedHosts", "", ""},
      {"FullallowedHosts", "127.0.0.1\r\n ::1 \n\n\tFE80::1\n", ""},
      {"FullallowedHosts", "::ffff:10.0.0.1", ""},
      {"FullallowedHosts", "127.0.0.1\nэто не IP", kHosts},
      {"FullallowedHosts", "1 0.0.0.1", kHosts},
      {"FullallowedHosts", "10.0.0.0/8", kHosts},
      {"FullallowedHosts", "010.0.0.1", kHosts},
      {"FullallowedHosts", "localhost", kHosts},
      // The whitelist also takes networks, with the prefix lengths the
      // login check reads.
      {"FailedAuthWhitelist", "192.168.0.1\n192.168.0.0/24\n::1/128\n0.0.0.0/0",
       ""},
      {"FailedAuthWhitelist", "10.0.0.7/8\nfe80::/10", ""},
      {"FailedAuthWhitelist", "это не IP", kWhitelist},
      {"FailedAuthWhitelist", "192.168.0.0/33", kWhitelist},
      {"FailedAuthWhitelist", "::/129", kWhitelist},
      {"FailedAuthWhitelist", "10.0.0.0/08", kWhitelist},
      {"FailedAuthWhitelist", "10.0.0.0/", kWhitelist},
      {"FailedAuthWhitelist", "10.0.0.0 /8", kWhitelist},
      // The other lists hold domains, which no rule checks.
      {"GreylistSkipDomains", "это не IP", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Refusal(c.key, c.text, false), c.refusal)
        << c.key << ": " << c.text;
  }
}

// No setting takes more than a refused form types back: a longer value is
// refused by its length, whatever its kind, before any rule reads it.
TEST(FieldsTest, ValuesLongerThanAnySettingAreRefusedFirst) {
  const std::size_t most = 64 << 10;
  std::string hosts;
  while (hosts.size() <= most) hosts += "127.0.0.1\n";
  struct {
    const char* key;
    std::string text;
    bool number;
    std::string refusal;  // empty: taken
  } cases[] = {
      {"ServerName", std::string(most, 'a'), false, ""},
      {"ServerName", std::string(most + 1, 'a'), false,
       "Поле «Имя сервера (используется в приветствии SMTP и в HELO/EHLO)»: "
       "не длиннее 64 КиБ"},
      {"MsgSizeLimit", std::string(most + 1, '1'), true,
       "Поле «Макс. размер письма в МБ»: не длиннее 64 КиБ"},
      {"FullallowedHosts", hosts, false,
       "Поле «Список IP с полным доступом (один на строку)»: не длиннее 64 "
       "КиБ"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Refusal(c.key, c.text, c.number), c.refusal)
        << c.key << ": " << c.text.size();
  }
}

}  // namespace
}  // namespace vorn::ctl_ng::actions::settings
