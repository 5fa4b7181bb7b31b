#include "mailengine/queue/delivery_message.h"

#include <gtest/gtest.h>

namespace vorn::queue {
namespace {

constexpr std::string_view kMid = "q-1";

TEST(DeliveryMessageTest, SeenIdAndCleanedMessage) {
  struct Case {
    const char* name;
    std::string_view message;
    std::string seen;
    bool own;
    std::string remote;  // the message as sent on
  } cases[] = {
      {"own id, lower case without brackets",
       "Message-ID: <AbC@Ex.COM>\r\nSubject: s\r\n\r\nbody", "abc@ex.com", true,
       "Message-ID: <AbC@Ex.COM>\r\nSubject: s\r\n\r\nbody"},
      {"no id: the queue id, added as last line",
       "Subject: s\r\nFrom: a@b\r\n\r\nbody\r\n", "q-1", false,
       "Subject: s\r\nFrom: a@b\r\nMessage-ID: <q-1>\r\n\r\nbody\r\n"},
      {"empty id", "message-id: <>\r\n\r\nb", "", true,
       "message-id: <>\r\n\r\nb"},
      {"delivery fields of any case and form go with their continuations",
       "RETURN-PATH: <old@x>\r\ndelivered-to: a@x\r\n\tmore\r\n"
       "Envelope-To: a@x\r\nDELIVERY-DATE: Mon,\r\n 1 Jan\r\n"
       "Subject: kept\r\n continued\r\nReturn-Path : <forged@x>\r\n"
       "Delivered-To\t: forged@x\r\nReturn-Paths: <kept@x>\r\n"
       "Message-ID: <m@x>\r\n\r\nReturn-Path: <body@x>\r\n",
       "m@x", true,
       "Subject: kept\r\n continued\r\nReturn-Paths: <kept@x>\r\n"
       "Message-ID: <m@x>\r\n\r\nReturn-Path: <body@x>\r\n"},
      // The reader's Message-ID: a blank before the colon, or a fold
      // before the value, is the same field and the same seen ID.
      {"id with a blank before the colon",
       "Message-Id : <X@y>\r\nSubject: s\r\n\r\nbody", "x@y", true,
       "Message-Id : <X@y>\r\nSubject: s\r\n\r\nbody"},
      {"id folded before its value",
       "Message-ID:\r\n <X@y>\r\nSubject: s\r\n\r\nbody", "x@y", true,
       "Message-ID:\r\n <X@y>\r\nSubject: s\r\n\r\nbody"},
      {"no blank line: all header, its id found",
       "Subject: s\r\nMessage-ID: <m@x>", "m@x", true,
       "Subject: s\r\nMessage-ID: <m@x>"},
      {"no blank line, ending in a line break",
       "Subject: s\r\nReturn-Path: <o@x>\r\n", "q-1", false,
       "Subject: s\r\nMessage-ID: <q-1>\r\n"},
      {"begins with a blank line: no header of its own",
       "\r\n\r\nMessage-ID: <body@x>\r\n", "q-1", false,
       "Message-ID: <q-1>\r\n\r\n\r\nMessage-ID: <body@x>\r\n"},
      {"empty message", "", "q-1", false, "Message-ID: <q-1>\r\n"},
      // A line that is no field ends the header: what follows it is body,
      // whatever it looks like, and goes out behind an empty line, so
      // that the peer and a DKIM verifier split the message there too.
      {"a line of no field after a field",
       "Subject: a\r\nnot a header\r\nFrom: b@c\r\nMessage-ID: <body@x>\r\n"
       "\r\nbody",
       "q-1", false,
       "Subject: a\r\nMessage-ID: <q-1>\r\n\r\nnot a header\r\nFrom: b@c\r\n"
       "Message-ID: <body@x>\r\n\r\nbody"},
      {"a first line of no field", "hello\r\nReturn-Path: <body@x>\r\n", "q-1",
       false, "Message-ID: <q-1>\r\n\r\nhello\r\nReturn-Path: <body@x>\r\n"},
      {"a first line that is a continuation", " folded\r\nSubject: s\r\n",
       "q-1", false, "Message-ID: <q-1>\r\n\r\n folded\r\nSubject: s\r\n"},
      // A bare LF ends a line as the message's reader takes it: a field
      // folded with it, and the fields after it, stay the header's.
      {"a field folded with a bare LF",
       "X-Spam-Score: 7.1\n\t(required 5.0)\r\nReturn-Path: <o@x>\r\n"
       "Message-ID: <M@x>\r\n\r\nbody",
       "m@x", true,
       "X-Spam-Score: 7.1\n\t(required 5.0)\r\nMessage-ID: <M@x>\r\n\r\n"
       "body"},
      {"lines ending in bare LFs", "Subject: s\nReturn-Path: <o@x>\n\nbody\n",
       "q-1", false, "Subject: s\r\nMessage-ID: <q-1>\n\nbody\n"},
  };
  for (const auto& c : cases) {
    const DeliveryMessage got = prepareDeliveryMessage(c.message, kMid);
    EXPECT_EQ(got.seenId, c.seen) << c.name;
    EXPECT_EQ(got.ownMessageId, c.own) << c.name;
    EXPECT_EQ(remoteMessage(got), c.remote) << c.name;
  }
}

TEST(DeliveryMessageTest, LocalFormPutsEnvelopeFieldsOnTopOnce) {
  constexpr std::string_view kTop =
      "Return-Path: <s@a>\r\nEnvelope-to: bob@ex.com\r\n"
      "Delivery-date: Tue, 05 Mar 2024 14:07:09 +0300\r\n";
  struct Case {
    const char* name;
    std::string_view message;
    std::string want_after_top;
  } cases[] = {
      {"older fields replaced",
       "Envelope-to: x@y\r\nReturn-Path: <o@x>\r\nSubject: s\r\n"
       "Delivery-date: Mon, 1 Jan 2001\r\n\r\nbody",
       "Subject: s\r\nMessage-ID: <q-1>\r\n\r\nbody"},
      {"no blank line", "Subject: s", "Subject: s\r\nMessage-ID: <q-1>"},
      {"no header of its own", "\r\n\r\nbody",
       "Message-ID: <q-1>\r\n\r\n\r\nbody"},
      {"header fields alone", "Subject: s\r\n",
       "Subject: s\r\nMessage-ID: <q-1>\r\n"},
      // The stored file gets the empty line its header lacks, so that
      // every reader splits it where the server does.
      {"a line of no field ends the header",
       "Subject: a\r\nnot a header\r\n\r\nbody",
       "Subject: a\r\nMessage-ID: <q-1>\r\n\r\nnot a header\r\n\r\nbody"},
      {"a first line of no field", "hello\r\nFrom: b@c\r\n",
       "Message-ID: <q-1>\r\n\r\nhello\r\nFrom: b@c\r\n"},
      {"a bare LF fold, then a line of no field",
       "Subject: a\n b\nno field\n\nbody",
       "Subject: a\n b\r\nMessage-ID: <q-1>\r\n\nno field\n\nbody"},
      {"a bare LF fold, then the empty line", "Subject: a\n b\n\nbody",
       "Subject: a\n b\r\nMessage-ID: <q-1>\n\nbody"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(localMessage(prepareDeliveryMessage(c.message, kMid), "s@a",
                           "bob@ex.com", "Tue, 05 Mar 2024 14:07:09 +0300"),
              std::string(kTop) + c.want_after_top)
        << c.name;
  }
}

}  // namespace
}  // namespace vorn::queue
