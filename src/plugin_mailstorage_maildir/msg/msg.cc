/*
 * Counts a folder's messages in the `info` table and keeps three texts per message in the
 * `envelope`, `structure` and `subject` tables, whose `info_id` is the message's UID. The setters
 * insert with "or ignore", so the first text stored stays until DropTexts deletes its row and the
 * next setter call can store a new one. The readers tell a missing row from an empty text, so a
 * caller knows when a text has still to be made. SubjectHits searches the stored subject texts
 * inside SQLite.
 */
#include "plugin_mailstorage_maildir/msg/msg.h"

#include "lib/commerr/commerr.h"
#include "plugin_mailstorage_maildir/sql/query.h"
#include "plugin_mailstorage_maildir/sql/savepoint.h"

namespace vorn::plugin_mailstorage_maildir::msg {

using commerr::Error;

commerr::Result<uint64_t> MsgCount(const context::Context&, sqlite3* conn) {
  auto count = sql::QueryInt(conn, "select count(uid) from info");
  if (!count) return commerr::Fail(commerr::Trace(count.error()));
  return static_cast<uint64_t>(*count);
}

// The join yields the kept count only while `info_usage` and `info_version` hold the same version.
// With versions 7 and 8, for example, the inner select finds no row and is null, so coalesce goes
// on to count the rows of `info`.
commerr::Result<uint64_t> KeptMsgCount(const context::Context&, sqlite3* conn) {
  auto count = sql::QueryInt(
      conn,
      "select coalesce((select u.messages from info_usage u, info_version v "
      "where u.version = v.version limit 1), "
      "(select count(uid) from info))");
  if (!count) return commerr::Fail(commerr::Trace(count.error()));
  return static_cast<uint64_t>(*count);
}

commerr::Result<std::optional<std::string>> GetMsgEnvelope(
    const context::Context&, uint64_t uid, sqlite3* conn) {
  std::string data;
  // Three outcomes leave here: an error, no row (nullopt), and a row, whose null `data` is read as
  // an empty string.
  auto found = sql::QueryRow(
      conn, "select data from envelope where info_id = ?",
      [&](const sqlitedb::Run& run) { data = run.Text(0).value_or(""); },
      static_cast<int64_t>(uid));
  if (!found) return commerr::Fail(commerr::Trace(found.error()));
  return *found ? std::optional<std::string>(std::move(data)) : std::nullopt;
}

// The ignore covers only a row that is there already. A `uid` without a message is an error here,
// whereas SetMsgSubject passes over it.
Error SetMsgEnvelope(const context::Context&, uint64_t uid,
                     const std::string& data, sqlite3* conn) {
  Error err = sql::InSavepoint(conn, [&] {
    return sql::Exec(conn,
                     "insert or ignore into envelope(info_id, data) "
                     "values(?, ?)",
                     static_cast<int64_t>(uid), data);
  });
  return err ? commerr::Trace(err) : Error();
}

commerr::Result<std::optional<MsgStruct>> GetMsgStruct(const context::Context&,
                                                       uint64_t uid,
                                                       sqlite3* conn) {
  MsgStruct forms;
  auto found = sql::QueryRow(
      conn, "select short, full from structure where info_id = ?",
      [&](const sqlitedb::Run& run) {
        forms.Short = run.Text(0).value_or("");
        forms.Full = run.Text(1).value_or("");
      },
      static_cast<int64_t>(uid));
  if (!found) return commerr::Fail(commerr::Trace(found.error()));
  return *found ? std::optional<MsgStruct>(std::move(forms)) : std::nullopt;
}

Error SetMsgStruct(const context::Context&, uint64_t uid,
                   const std::string& short_form, const std::string& full_form,
                   sqlite3* conn) {
  Error err = sql::InSavepoint(conn, [&] {
    return sql::Exec(conn,
                     "insert or ignore into structure(info_id, short, full) "
                     "values(?, ?, ?)",
                     static_cast<int64_t>(uid), short_form, full_form);
  });
  return err ? commerr::Trace(err) : Error();
}

// Success does not mean that a row was written: an unknown `uid` and a text cached before both
// insert nothing. `?1` is used twice but bound once.
Error SetMsgSubject(const context::Context&, uint64_t uid,
                    const std::string& text, sqlite3* conn) {
  // A message expunged meanwhile gets no row, rather than failing the
  // transaction that caches the texts of many.
  Error err = sql::Exec(conn,
                        "insert or ignore into subject(info_id, text) "
                        "select ?1, ?2 where exists "
                        "(select 1 from info where uid = ?1)",
                        static_cast<int64_t>(uid), text);
  return err ? commerr::Trace(err) : Error();
}

Error DropTexts(const context::Context&, const std::vector<uint64_t>& uids,
                sqlite3* conn) {
  for (uint64_t uid : uids) {
    for (std::string_view drop : {"delete from envelope where info_id = ?",
                                  "delete from structure where info_id = ?",
                                  "delete from subject where info_id = ?"}) {
      // Deleting a row that is not there is no error. After a failure the earlier deletes stand
      // until the caller rolls its transaction back.
      if (Error err = sql::Exec(conn, drop, static_cast<int64_t>(uid))) {
        return commerr::Trace(err);
      }
    }
  }
  return {};
}

// SQLite looks for the text itself: no row is copied out. A text is held
// only by a message with a Subject field, even the empty text.
commerr::Result<std::vector<std::pair<uint64_t, bool>>> SubjectHits(
    const context::Context&, const std::string& needle, sqlite3* conn) {
  std::vector<std::pair<uint64_t, bool>> hits;
  // For the text "\nhello world" and the needle "lo w", instr gives 5, a hit. An empty needle is
  // found in every text, so `text <> ''` keeps messages without a Subject field from matching it.
  // A message with no row is absent from the result, which is not the same as a miss.
  Error err = sql::QueryRows(
      conn,
      "select info_id, text <> '' and instr(text, ?) > 0 from subject "
      "order by info_id",
      [&](const sqlitedb::Run& run) {
        hits.emplace_back(static_cast<uint64_t>(run.Int(0).value_or(0)),
                          run.Int(1).value_or(0) != 0);
        return true;
      },
      needle);
  if (err) return commerr::Fail(commerr::Trace(err));
  return hits;
}

}  // namespace vorn::plugin_mailstorage_maildir::msg
