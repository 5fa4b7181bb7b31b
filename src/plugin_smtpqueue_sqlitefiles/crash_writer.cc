// A test helper process: opens the queue whose settings database is in
// argv[1] and queues messages from argv[2] concurrent writers until it is
// killed. After each add that returned, it writes "<message id> <size>\n"
// to standard output in one write, so that the line is out of the process
// before the next add starts.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "lib/helpers/bytes_rw.h"
#include "lib/vorntypes/ctxvalues.h"
#include "plugin_settingsdb_sqlite/sqlite_settings_db.h"
#include "plugin_smtpqueue_sqlitefiles/crash_message.h"
#include "plugin_smtpqueue_sqlitefiles/sqlitefiles_q.h"
#include "testing/ctx.h"

int main(int argc, char** argv) {
  using namespace vorn;
  if (argc != 4) return 2;
  const std::string dir = argv[1];
  const int writers = std::atoi(argv[2]);
  const std::string tag = argv[3];
  auto values = testing::DebugValues(false);
  context::Context ctx = testing::CtxWith(values);
  auto settings = plugin_settingsdb_sqlite::NewSqliteSettingsDb();
  if (settings->Open(ctx, {{"DatabaseDir", dir}})) return 3;
  values->Settings = settings;
  plugin_smtpqueue_sqlitefiles::sqlitefilesQ queue;
  if (queue.Open(ctx)) return 4;

  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0;; ++i) {
        std::string id =
            tag + "." + std::to_string(w) + "." + std::to_string(i);
        vorntypes::QueueMessage msg{
            .ReaderWriter = helpers::NewBytesReaderWriter(
                ctx, plugin_smtpqueue_sqlitefiles::CrashBody(id)),
            .IP = "127.0.0.1",
            .Helo = "crash",
            .SenderEmail = "s@example.com",
            .Recipients = {"r@example.com"},
            .ID = id};
        auto added =
            queue.Do(ctx, "add_message_for_rcpt",
                     {{"rcpt", std::string("r@example.com")},
                      {"header", plugin_smtpqueue_sqlitefiles::CrashHeader(id)},
                      {"message", &std::as_const(msg)}});
        if (!added) std::_Exit(5);
        std::string line = id + "\n";
        if (::write(1, line.data(), line.size()) !=
            static_cast<ssize_t>(line.size())) {
          std::_Exit(6);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
}
