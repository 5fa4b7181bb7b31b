// The selectors' entries and the whole vocabulary.
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>

#include "ctl_ng/rules/rules_options/rules_options.h"

namespace vorn::ctl_ng::rules::rules_options {
namespace {

// "YYYY-MM-DD", as the date input submits it.
std::string today() {
  // The date is taken in the host's time zone, so around midnight it can differ from the UTC date.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // Fills the caller's own struct, whereas plain localtime returns shared storage that another
  // thread could overwrite.
  localtime_r(&now, &local);
  return fmt::format("{:%Y-%m-%d}", local);
}

// This is the order in which the actions are offered, unlike the schema map, which is sorted by
// keyword.
std::vector<structs::SelAction> selectionsActions() {
  return {{"Положить в папку", "to_folder"},
          {"Копировать в папку", "copy_to_folder"},
          {"Отметить как прочтенное", "mark_as_seen"},
          {"Отметить флагом", "mark_as_flagged"},
          {"Перенаправить на", "redirect_to"},
          {"Отправить копию на", "copy_to"},
          {"Ответить сообщением", "reply_msg"},
          {"Отклонить", "reject"},
          {"Остановить обработку правил", "stop"}};
}

}  // namespace

// The second cell is the choice a form submits and the third the complete row it stands for. To,
// From, Subject and Cc are four choices of the one kind "header", so the choice equals the row's
// key cell, not always its keyword.
std::vector<structs::SelCondition> GetSelectionsConditions() {
  return {{"Дата", "date", {"date", "=", today()}},
          {"Кому", "To", {"header", "To", "=", kSampleEmail}},
          {"От кого", "From", {"header", "From", "=", kSampleEmail}},
          {"Тема", "Subject", {"header", "Subject", "=", "some subject"}},
          {"Получатель копии", "Cc", {"header", "Cc", "=", kSampleEmail}},
          {"Размер", "size", {"size", "=", "100K"}},
          {"Количество очков спама", "spam_score", {"spam_score", "=", "5"}},
          {"Тело письма", "body", {"body", "=", "hello"}},
          {"Все письма", "all", {"all"}}};
}

structs::Options GetOptions(const structs::FolderRows& folders) {
  // The folders reach only the action schema; conditions and selectors do not depend on them.
  return {.Schema = {.Conditions = GetSchemaConditions(),
                     .Actions = GetSchemaActions(folders)},
          .Selections = {.Conditions = GetSelectionsConditions(),
                         .Actions = selectionsActions()}};
}

}  // namespace vorn::ctl_ng::rules::rules_options
