// Records that cross subsystem borders: queue, delivery, rules, index data,
// plugin bindings, relay host, global address list, calendars and shared
// folders.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/vorntypes/message.h"

namespace vorn::vorntypes {

using Time = std::chrono::system_clock::time_point;

// A message entering the queue.
struct QueueMessage {
  std::shared_ptr<MessageReaderWriter> ReaderWriter;
  std::string IP;
  std::string Helo;
  std::string SenderEmail;
  std::vector<std::string> Recipients;
  bool TLS = false;
  std::string ID;  // 32 hex digits, "@", the server name
  std::vector<std::string> ListedAt;
};

// A queue item that a pass is done with, and the ID under which its
// delivery to its recipient is remembered (empty: none).
struct DoneQueueItem {
  std::string QId;
  std::string SeenId;
  std::string Rcpt;
};

// One queued recipient as the queue plugin reports it.
struct QueueItem {
  std::string QId;
  int64_t RetryCount = 0;
  int64_t LastTryTimestamp = 0;
  std::string MessageId;
  std::string Helo;
  std::string Ip;
  bool Tls = false;
  int64_t RecvTimestamp = 0;
  std::string SenderEmail;
  std::string RcptEmail;
};

// One message for one recipient while it is delivered.
struct DeliveryItem {
  std::string MID;
  std::string Helo;
  std::string IP;
  bool TLS = false;
  std::string Sender;
  std::string Rcpt;
  std::shared_ptr<MessageReaderWriter> MsgRW;
  std::string Body;
  // The unique name a mailbox stores the message under, the same at every
  // try of one queued recipient, so that a try after a crash finds what an
  // earlier one stored instead of storing it again; empty for a fresh name.
  std::string UniqueName;
};

// What the filtering rules decide for one local delivery.
struct DeliveryState {
  std::string DestDir = "INBOX";
  std::vector<std::string> CopyToDir;
  std::vector<std::string> AddFlags;
  bool Store = true;
  bool Redirected = false;
  bool StopProcess = false;
};

struct RuleConditionStruct {
  std::string Op;  // "and" or "or"
  std::vector<std::vector<std::string>> Conditions;
};

struct RuleActionStruct {
  std::vector<std::vector<std::string>> Actions;
};

struct RuleStruct {
  std::string Name;
  std::optional<RuleConditionStruct> Condition;
  std::optional<RuleActionStruct> Action;
};

// Index data of one message in a folder.
struct ImapMsgInfo {
  uint64_t Uid = 0;
  uint64_t Num = 0;
  std::string Mid;
  int64_t Date = 0;
  int64_t Size = 0;
  std::map<std::string, std::string> Params;
};

// Counters of one folder.
struct ImapMboxInfo {
  uint64_t Recent = 0;
  uint64_t Unseen = 0;
  uint64_t Exists = 0;
  uint64_t Uidnext = 0;
  uint64_t Uidvalidity = 0;
  uint64_t Deleted = 0;
  uint64_t Size = 0;
};

struct MailStorage {
  std::string MailDomain;
  std::string PluginName;
  std::string PluginDesc;
};

struct UserDBProvider {
  std::string Name;
  std::string MailDomain;
  std::string PluginName;
  std::string PluginDesc;
  std::string SourceID;
  bool UseInGal = false;
};

struct SmtpQueue {
  std::string PluginName;
};

// A mail domain's relay for outgoing mail.
struct SmartHost {
  std::string Host;
  int64_t Port = 0;
  std::string User;
  std::string Pass;
};

struct GALObjectInfo {
  std::string DisplayName;
  std::string Email;
  std::string Phone;
  std::string Photo;
  std::string Birthday;
  std::string Address;
  std::string Organization;
  std::string Role;
};

// "all" (full access) or "read" (read only).
using CalsPermission = std::string;
inline const CalsPermission kCalsPermissionAll = "all";
inline const CalsPermission kCalsPermissionRead = "read";

// The permissions the console offers, in its order: all, then read.
std::vector<CalsPermission> GetCalsPermissions();
// The console label of `perm`; empty for any other value.
std::string GetCalsPermissionDesc(const CalsPermission& perm);

struct Calendar {
  int64_t Id = 0;
  std::string Name;
  int64_t ShowFromNWeeks = 0;
  int64_t ShowToNWeeks = 0;
  bool AllowFreebusy = false;
  Time UpdatedAt;
  std::string Color;
};

struct SharedCalendar : Calendar {
  std::string Owner;
  CalsPermission Permissions;
};

struct CalendarAccess {
  int64_t CalId = 0;
  std::string Domain;
  std::string AccessTo;
  bool IsOwner = false;
  CalsPermission Permissions;
  bool IsGroup = false;
};

struct CalendarAttendee {
  std::string Attendee;
  std::string Partstat;
};

struct CalendarObject {
  int64_t Id = 0;
  std::string Uid;
  Time UpdatedAt;
  Time Start;
  Time End;
  bool Transparent = false;
  std::string Organizer;
  int64_t CalId = 0;
  bool Scheduled = false;
};

struct CalendarObjectWithData : CalendarObject {
  std::string Data;
  std::vector<CalendarAttendee> Attendees;
};

struct SharedFolderMeta {
  std::string Domain;
  std::string Creator;
  std::string Name;
  std::vector<std::string> Groups;
  std::vector<std::string> Emails;
  std::string CName;
};

}  // namespace vorn::vorntypes
