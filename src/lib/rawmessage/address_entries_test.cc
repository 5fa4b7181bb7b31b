/*
 * Feeds header values to ParseAddressEntries and compares the whole list, so the order of entries,
 * the group markers and the route count as much as the addresses. Box, Start and End build the
 * expected entries, and a failed comparison prints the value it came from.
 */
#include "lib/rawmessage/address_entries.h"

#include <gtest/gtest.h>

namespace vorn::rawmessage {
namespace {

using K = AddressEntry::Kind;

AddressEntry Box(std::string name, std::string local, std::string domain,
                 std::string route = "") {
  // The parameters put the route last so that it can default to empty, while AddressEntry holds it
  // right after the name; the initializer reorders them and must follow any change in the struct's
  // field order.
  return {K::kMailbox, std::move(name), std::move(route), std::move(local),
          std::move(domain)};
}
AddressEntry Start(std::string name) {
  return {K::kGroupStart, name, "", "", ""};
}
AddressEntry End() { return {K::kGroupEnd, "", "", "", ""}; }

TEST(ParseAddressEntriesTest, MailboxesGroupsAndOldForms) {
  struct Case {
    std::string value;
    std::vector<AddressEntry> want;
  };
  const Case cases[] = {
      {"group: g1@d1.org, g2@d2.org;",
       {Start("group"), Box("", "g1", "d1.org"), Box("", "g2", "d2.org"),
        End()}},
      {"empty:;", {Start("empty"), End()}},
      {"a@b.c, team: \"X Y\" <x@y.z>; d@e.f",
       {Box("", "a", "b.c"), Start("team"), Box("X Y", "x", "y.z"), End(),
        Box("", "d", "e.f")}},
      {"<@route:user@domain>", {Box("", "user", "domain", "@route")}},
      {"Ann <@a,@b:ann@x.test>", {Box("Ann", "ann", "x.test", "@a,@b")}},
      {"user(comment)@domain (Real Name)",
       {Box("Real Name", "user", "domain")}},
      {"john . smith @ example . com", {Box("", "john.smith", "example.com")}},
      {"\"a b\"@c.d, , =?utf-8?q?J=C3=B6rg?= <j@x.de>",
       {Box("", "a b", "c.d"), Box("=?utf-8?q?J=C3=B6rg?=", "j", "x.de")}},
      {"broken, ok@x.y", {Box("", "ok", "x.y")}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseAddressEntries(c.value), c.want) << c.value;
  }
}

}  // namespace
}  // namespace vorn::rawmessage
