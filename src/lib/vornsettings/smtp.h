// Settings group SMTP: SMTP reception: listeners, access lists, greylisting,
// DNS block lists and SPF.
#pragma once

#include "lib/vornsettings/base/holders.h"

namespace vorn::vornsettings::smtp {

// The SMTP access lists and the hosts that may relay.
struct Access {
  // Built from the name "SmtpAcl", so a search for the field's own name misses it.
  base::Bool BlackWhiteLists;
  base::StringList FullAllowedHosts;
  base::Bool AllowEmptySenderForFullAllowedHosts;
};

struct GreyList {
  base::Bool Enable;
  base::Int64 RecordLifetimeHours;
  base::Int64 WhitelistRecordLifetimeHours;
  // By its suffix this counts seconds while both lifetimes above count hours: one hour is 3600
  // here but 1 there.
  base::Int64 CleanExpiredGreyRecordsIntervalSec;
  base::StringList SkipDomains;
};

struct DNSBL {
  base::Bool Enable;
  base::Int64 ListedAtThreshold;
};

struct SPF {
  base::Bool BlockSpfFailedSenders;
  base::Bool AllowSPFNoneOrNeutral;
};

struct SMTP {
  base::String ListenIP;
  base::Int64 PlainListenPort;
  base::Int64 SslListenPort;
  base::Int64 MaxClients;
  // The smtp:: qualifier is needed because the member takes its type's name, which would otherwise
  // change meaning inside the struct; the three members below do the same.
  smtp::Access Access;
  smtp::GreyList GreyList;
  smtp::DNSBL DNSBL;
  smtp::SPF SPF;
};

inline Access NewAccess() {
  // Designated initializers must follow the order in which the struct declares its fields, so
  // reordering one side alone breaks the build; the other functions here share this rule.
  return {
      .BlackWhiteLists = base::NewBool("SmtpAcl"),
      .FullAllowedHosts = base::NewStringList("FullallowedHosts"),
      .AllowEmptySenderForFullAllowedHosts =
          base::NewBool("AllowEmptySenderForFullallowedHosts"),
  };
}

inline GreyList NewGreyList() {
  return {
      .Enable = base::NewBool("CheckGreylist"),
      .RecordLifetimeHours = base::NewInt64("GreylistRecordLifetimeHours"),
      .WhitelistRecordLifetimeHours =
          base::NewInt64("WhitelistRecordLifetimeHours"),
      .CleanExpiredGreyRecordsIntervalSec =
          base::NewInt64("CleanExpiredGreyrecordsIntervalSec"),
      .SkipDomains = base::NewStringList("GreylistSkipDomains"),
  };
}

inline DNSBL NewDNSBL() {
  return {
      .Enable = base::NewBool("CheckDnsbl"),
      .ListedAtThreshold = base::NewInt64("DnsblListedAtThreshold"),
  };
}

inline SPF NewSPF() {
  return {
      .BlockSpfFailedSenders = base::NewBool("BlockSpfFailedSenders"),
      .AllowSPFNoneOrNeutral = base::NewBool("AllowSPFNoneOrNeutral"),
  };
}

// Fills the four listener fields itself and takes each nested group from its own function above.
// The two port names differ by a single S, "SMTPListenPort" for plain and "SMTPSListenPort" for
// SSL, and both fields are Int64, so swapping them would still compile.
inline SMTP New() {
  return {
      .ListenIP = base::NewString("SMTPListenIP"),
      .PlainListenPort = base::NewInt64("SMTPListenPort"),
      .SslListenPort = base::NewInt64("SMTPSListenPort"),
      .MaxClients = base::NewInt64("SMTPMaxClients"),
      .Access = NewAccess(),
      .GreyList = NewGreyList(),
      .DNSBL = NewDNSBL(),
      .SPF = NewSPF(),
  };
}

}  // namespace vorn::vornsettings::smtp
