// A queue plugin for unit tests whose temporary message buffers live in
// memory; it keeps every buffer it hands out and can be told to fail.
#pragma once

#include <memory>
#include <vector>

#include "lib/helpers/bytes_rw.h"
#include "plugins/smtpqueue/testing/fake_queue.h"

namespace vorn::smtpqueue::testing {

class TempQueue : public FakeQueue {
 public:
  TempQueue() : FakeQueue("temp") {}
  Result<std::shared_ptr<MessageReaderWriter>> GetTempReaderWriter(
      const Context& ctx) override {
    if (fail) return commerr::Fail(commerr::New("disk full"));
    temps.push_back(helpers::NewBytesReaderWriter(ctx, ""));
    return temps.back();
  }

  bool fail = false;
  std::vector<std::shared_ptr<MessageReaderWriter>> temps;
};

}  // namespace vorn::smtpqueue::testing
