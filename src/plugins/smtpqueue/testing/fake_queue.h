// A queue plugin for unit tests: it keeps the items added with
// "add_message_for_rcpt" in memory (with the header and message they were
// given, and the message's text at that moment), hands out memory buffers
// as temporary messages, can fail chosen calls, and records its Open calls
// and the messages it is asked to read. Operations no test needs fail with "not
// implemented".
#pragma once

#include <fmt/core.h>

#include <string>
#include <utility>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/helpers/bytes_rw.h"
#include "lib/vorntypes/records.h"
#include "testing/fake_plugin.h"

namespace vorn::smtpqueue::testing {

using commerr::Error;
using commerr::Result;
using context::Context;
using vorntypes::MessageReaderWriter;

class FakeQueue : public vorn::testing::FakePlugin<vorntypes::SmtpQueuePlugin> {
 public:
  explicit FakeQueue(std::string name, std::string desc = "fake queue")
      : FakePlugin(std::move(name), vorntypes::kSmtpQueue, std::move(desc)) {
    actions["add_message_for_rcpt"] = [this](vorntypes::Params params) {
      return Add(params);
    };
  }

  // One queued recipient and what the plugin was given for it.
  struct Added {
    vorntypes::QueueItem item;
    std::string header;
    const vorntypes::QueueMessage* message;
    std::string text;
  };

  // "add_message_for_rcpt" calls, counted from 1, that fail with `failure`.
  std::vector<int> fail_adds;
  Error failure = commerr::New("queue is full");
  Error open_failure;
  int opens = 0;
  int add_calls = 0;
  std::vector<Added> items;
  std::vector<std::shared_ptr<MessageReaderWriter>> read_as_imap;

  Error Open(const Context&) override {
    ++opens;
    return open_failure;
  }
  Result<std::vector<vorntypes::QueueItem>> GetQueueItems(
      const Context&) override {
    std::vector<vorntypes::QueueItem> list;
    for (const Added& added : items) list.push_back(added.item);
    return list;
  }
  Error DeleteQueueItem(const Context&, const std::string& qid) override {
    std::erase_if(items, [&](const Added& a) { return a.item.QId == qid; });
    return {};
  }
  Error DropQueueItems(
      const Context& ctx,
      const std::vector<vorntypes::DoneQueueItem>& done) override {
    for (const auto& item : done) DeleteQueueItem(ctx, item.QId);
    return {};
  }
  Result<std::shared_ptr<vorntypes::ImapMessage>> GetAsImapMessage(
      const Context&, std::shared_ptr<MessageReaderWriter> source) override {
    read_as_imap.push_back(std::move(source));
    return std::shared_ptr<vorntypes::ImapMessage>();
  }

  Error Close(const Context&) override { return NotImplemented(); }
  Result<std::shared_ptr<MessageReaderWriter>> GetNewMsgReaderWriter(
      const Context&) override {
    return commerr::Fail(NotImplemented());
  }
  Result<std::shared_ptr<MessageReaderWriter>> GetQueueItemReaderWriter(
      const Context&, const std::string&) override {
    return commerr::Fail(NotImplemented());
  }
  Result<std::shared_ptr<MessageReaderWriter>> GetTempReaderWriter(
      const Context& ctx) override {
    return helpers::NewBytesReaderWriter(ctx, "");
  }
  Result<bool> IsSeen(const Context&, const std::string&,
                      const std::string&) override {
    return commerr::Fail(NotImplemented());
  }
  Error MarkAsSeen(const Context&, const std::string&,
                   const std::string&) override {
    return NotImplemented();
  }
  Error UpdateQueueRetry(const Context&, const std::string&, int64_t,
                         int64_t) override {
    return NotImplemented();
  }

 private:
  static Error NotImplemented() { return commerr::New("not implemented"); }

  // Checks the parameters as the real plugin does and records the item.
  Result<std::any> Add(const vorntypes::Params& params) {
    ++add_calls;
    for (int n : fail_adds) {
      if (n == add_calls) return commerr::Fail(commerr::Trace(failure));
    }
    auto rcpt = Param<std::string>(params, "rcpt");
    auto header = Param<std::string>(params, "header");
    auto message = Param<const vorntypes::QueueMessage*>(params, "message");
    if (!rcpt || !header || !message || *message == nullptr) {
      return commerr::Fail(commerr::Trace(commerr::New("invalid argument")));
    }
    vorntypes::QueueItem item{.QId = fmt::format("q{}", add_calls),
                              .MessageId = (*message)->ID,
                              .Helo = (*message)->Helo,
                              .Ip = (*message)->IP,
                              .Tls = (*message)->TLS,
                              .SenderEmail = (*message)->SenderEmail,
                              .RcptEmail = *rcpt};
    std::string text;
    if (const auto& rw = (*message)->ReaderWriter) {
      rw->Seek(0, 0);
      text = rw->ReadAll().value_or("");
    }
    items.push_back({std::move(item), *header, *message, std::move(text)});
    return std::any();
  }

  template <typename T>
  static const T* Param(const vorntypes::Params& params,
                        const std::string& name) {
    auto it = params.find(name);
    return it == params.end() ? nullptr : std::any_cast<T>(&it->second);
  }
};

}  // namespace vorn::smtpqueue::testing
