// Delivery rate of the queue pass: N messages of 4 KB queued for 100
// mailboxes, then passes run back to back until the queue is empty, with
// "QueueConcurrentJobs" 1, 4 and 8. Printed beside it: the intake rate of
// the same queue, the bare flush rate of the directory, and the median
// time from queueing to INBOX while messages keep arriving.
// Usage: queue_delivery_bench [messages (default 10000) [workers (default:
// 1, 4 and 8 in turn)]]
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/journal/sink.h"
#include "lib/sqlitedb/process.h"
#include "plugin_smtpqueue_sqlitefiles/delivery/delivery_fixture.h"
#include "plugin_smtpqueue_sqlitefiles/delivery/process_queue.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::delivery {
namespace {

using Clock = std::chrono::steady_clock;
// Measures the queue from intake to mailbox with a fixture that really stores and delivers. World
// sets up the mailboxes and listens to the journal: a delivery is seen only as a log line, whose
// message ID ties it to the moment Add noted for the same message. Run first fills the queue and
// drains it, which gives the two rates, then streams further messages while a second thread makes
// passes, which gives the waiting times. During that phase mu guards the time maps.
constexpr int kMailboxes = 100;
constexpr size_t kMessageBytes = 4096;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

std::string Message(int n) {
  std::string msg = fmt::format(
      "From: <alice@remote.test>\r\nTo: <u{}@ex.com>\r\nSubject: bench {}\r\n"
      "Message-ID: <{}@bench.test>\r\n\r\n",
      n % kMailboxes, n, n);
  while (msg.size() < kMessageBytes) {
    msg += "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abc\r\n";
  }
  // The filler loop stops at or past 4096 bytes, perhaps by part of a line. Cutting to 4094 and
  // adding CRLF makes each message exactly 4096 bytes with a proper line end.
  msg.resize(kMessageBytes - 2);
  return msg + "\r\n";
}

class World : public DeliveryFixture {
 public:
  World() {
    auto loaded = plugin_userdb_jsonfile::udb::LoadJsonDBForUpdate(
        ctx(), plugin_userdb_jsonfile::sdbPluginRoot(),
        plugin_userdb_jsonfile::udb::testutil::kID);
    auto& users = loaded->MutableDB().Users;
    users.MutableItems().clear();
    for (int i = 0; i < kMailboxes; ++i) {
      users.push_back(plugin_userdb_jsonfile::udb::testutil::User(
          fmt::format("id{}", i), fmt::format("u{}@ex.com", i)));
    }
    if (commerr::Error err = loaded->SaveDB(ctx())) Die(err);
    journal::SetSink([this](int, std::string_view line) {
      // "[SMTP queue MID=<mid>] => ... local deliver OK"
      if (!line.ends_with("local deliver OK")) {
        // This counts log lines, not messages, so one message can add several. The counter is
        // atomic because it is raised without the lock.
        if (line.find("FAIL") != std::string_view::npos) ++failed;
        return;
      }
      const size_t start = line.find("MID=") + 4;
      const std::string mid(line.substr(start, line.find(']') - start));
      std::lock_guard lock(mu);
      delivered[mid] = Clock::now();
    });
  }
  // The sink holds a pointer to this object, so it must be taken out before the maps and the mutex
  // are destroyed.
  ~World() override { journal::SetSink(nullptr); }
  // Defined only so that the fixture can be created as an ordinary object, outside a test run.
  void TestBody() override {}

  static void Die(const commerr::Error& err) {
    fmt::print(stderr, "{}\n", err.Text());
    std::exit(1);
  }

  void Add(int n) {
    const std::string rcpt = fmt::format("u{}@ex.com", n % kMailboxes);
    vorntypes::QueueMessage msg{
        .ReaderWriter = helpers::NewBytesReaderWriter(ctx(), Message(n)),
        .IP = "192.0.2.1",
        .Helo = "client.example",
        .SenderEmail = kSender,
        .Recipients = {rcpt},
        .ID = fmt::format("{}@mx.ex.com", n)};
    auto added = queue_->Do(ctx(), "add_message_for_rcpt",
                            {{"rcpt", rcpt},
                             {"header", std::string()},
                             {"message", &std::as_const(msg)}});
    if (!added) Die(added.error());
    std::lock_guard lock(mu);
    // Noted after the queue has taken the message, so the time spent adding it is not part of the
    // wait.
    queued[msg.ID] = Clock::now();
  }

  size_t Left() {
    auto items = queue_->GetQueueItems(ctx());
    if (!items) Die(items.error());
    return items->size();
  }

  void SetJobs(int jobs) {
    vornfuncs::MustSetInt(ctx(), "QueueConcurrentJobs", jobs);
  }
  void PassOnce() {
    if (commerr::Error err = ProcessQueue(ctx(), Remote())) Die(err);
  }
  // The queue is listed again after each pass, so a message that a pass leaves behind gets another
  // one.
  void PassUntilEmpty() {
    while (Left() > 0) PassOnce();
  }

  // The bare flush rate of the world's directory, for two seconds.
  double FsyncRate() {
    const std::string path = env_.dir() + "/fsync-probe";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    int n = 0;
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(2)) {
      // Overwrites the same byte each time, so every round has something to flush while the file
      // stays one byte long. A failed write or flush ends the probe early, and the rate covers the
      // rounds done until then.
      if (::pwrite(fd, "x", 1, 0) != 1 || ::fsync(fd) != 0) break;
      ++n;
    }
    ::close(fd);
    return n / Seconds(Clock::now() - start);
  }

  std::mutex mu;
  std::map<std::string, Clock::time_point> queued, delivered;
  std::atomic<int> failed = 0;
};

void Run(int messages, int jobs) {
  // A new world for each number of jobs, so no run inherits messages or mailboxes filled by the
  // one before.
  World w;
  w.SetJobs(jobs);
  const double fsyncs = w.FsyncRate();

  auto start = Clock::now();
  for (int i = 0; i < messages; ++i) w.Add(i);
  const double intake = messages / Seconds(Clock::now() - start);

  start = Clock::now();
  w.PassUntilEmpty();
  const double rate = messages / Seconds(Clock::now() - start);

  // Latency: messages arrive at half the measured rate while passes run
  // back to back, as the queue timer would with a period of zero.
  const int stream = std::min(messages, 500);
  // Drops the times of the first phase, so that the median covers the streamed messages alone.
  w.queued.clear();
  w.delivered.clear();
  std::atomic<bool> done = false;
  std::thread passes([&] {
    // Once done is set, passes go on until the queue is empty, so the last streamed messages are
    // still handled before the thread ends.
    while (!done || w.Left() > 0) {
      w.PassOnce();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // Twice the average time per delivery: at a rate of 500 per second the gap is 4 ms, which makes
  // 250 arrivals per second.
  const auto gap = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(2.0 / rate));
  auto next = Clock::now();
  // Numbering goes on where the first phase stopped, so no message ID is used twice.
  for (int i = messages; i < messages + stream; ++i) {
    // Waits for a fixed point in time rather than a fixed span, so the time Add takes does not
    // stretch the schedule; after a slow one the next follows at once.
    std::this_thread::sleep_until(next);
    next += gap;
    w.Add(i);
  }
  done = true;
  // After the join no pass is running, so the maps can be read below without the lock.
  passes.join();
  std::vector<double> waits;
  for (const auto& [mid, at] : w.queued) {
    auto it = w.delivered.find(mid);
    // Messages with no delivery line are left out, so the stream count printed below can be
    // smaller than the number sent.
    if (it != w.delivered.end()) waits.push_back(Seconds(it->second - at));
  }
  std::sort(waits.begin(), waits.end());
  // Takes the upper middle value for an even count, index 250 of 500, in milliseconds; 0 stands
  // for no deliveries at all.
  const double median = waits.empty() ? 0 : waits[waits.size() / 2] * 1000;

  fmt::print(
      "jobs={} messages={} delivered_per_s={:.0f} intake_per_s={:.0f} "
      "fsync_per_s={:.0f} median_queue_to_inbox_ms={:.1f} (stream of {} at "
      "{:.0f}/s) failed_lines={}\n",
      jobs, messages, rate, intake, fsyncs, median, waits.size(), rate / 2,
      w.failed.load());
}

}  // namespace
}  // namespace vorn::plugin_smtpqueue_sqlitefiles::delivery

int main(int argc, char** argv) {
  // As the server sets SQLite up at its start.
  if (vorn::commerr::Error err = vorn::sqlitedb::ConfigureForServer()) {
    vorn::plugin_smtpqueue_sqlitefiles::delivery::World::Die(err);
  }
  const int messages = argc > 1 ? std::atoi(argv[1]) : 10000;
  fmt::print("cores={}\n", std::thread::hardware_concurrency());
  std::vector<int> workers = {1, 4, 8};
  // A second argument replaces the whole list, so only that number of jobs is run.
  if (argc > 2) workers = {std::atoi(argv[2])};
  for (int jobs : workers)
    vorn::plugin_smtpqueue_sqlitefiles::delivery::Run(messages, jobs);
  return 0;
}
