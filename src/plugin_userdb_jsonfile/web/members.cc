#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "lib/commerr/refusal.h"
#include "lib/helpers/uc/uc.h"
#include "panelkit/tk/inputs.h"
#include "panelkit/tk/js.h"
#include "plugin_userdb_jsonfile/web/pages.h"

namespace vorn::plugin_userdb_jsonfile::web {
namespace {

using structs::JsonDB;
using structs::JsonGroup;
using IDs = structs::NullableList<std::string>;

constexpr char kLoop[] = "При добавлении группы найдена петля групп-участников";

// The first record of each identifier: the one a lookup by it finds.
template <typename T>
std::unordered_map<std::string_view, const T*> firstByID(
    const structs::NullableList<T>& records, std::string T::*id) {
  std::unordered_map<std::string_view, const T*> index;
  index.reserve(records.size());
  for (const T& record : records) index.emplace(record.*id, &record);
  return index;
}

bool holds(const IDs& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The drop-down rows of the members of a group (`members`, in their order,
// those that name no record left out) and of the other records, each sorted
// by label in byte order.
struct Choices {
  tk::Rows members;
  tk::Rows others;
};

template <typename T>
Choices choices(const structs::NullableList<T>& records, std::string T::*id,
                const IDs& members,
                const std::function<std::string(const T&)>& label,
                std::optional<std::string_view> self = std::nullopt) {
  Choices out;
  const auto index = firstByID(records, id);
  const std::unordered_set<std::string_view> member_set(members.begin(),
                                                        members.end());
  for (const auto& member : members) {
    auto it = index.find(member);
    if (it != index.end()) out.members.push_back({label(*it->second), member});
  }
  for (const T& record : records) {
    const std::string& key = record.*id;
    if (!member_set.contains(key) && key != self) {
      out.others.push_back({label(record), key});
    }
  }
  for (tk::Rows* rows : {&out.members, &out.others}) {
    std::sort(rows->begin(), rows->end(),
              [](const auto& a, const auto& b) { return a[0] < b[0]; });
  }
  return out;
}

// A form choosing one of `rows` (after an empty row, selected) as `field`,
// posted to `handler`; `warning`, when not empty, is asked first.
El choiceForm(const LoadedJson& db, const std::string& gid,
              const std::string& field, const tk::Rows& rows,
              const std::string& handler, const std::string& submit,
              const std::string& cls, const std::string& warning = "") {
  tk::Rows options = {{"", "", "selected"}};
  options.insert(options.end(), rows.begin(), rows.end());
  elements::Params attrs = {{"method", "post"},
                            {"action", "/ctl"},
                            {"accept-charset", "utf-8"},
                            {"enctype", "application/x-www-form-urlencoded"}};
  if (!warning.empty()) attrs["onsubmit"] = tk::ConfirmScript(warning, true);
  return elements::Form(
      std::move(attrs),
      {tk::BsSelect(field, options), tk::Hidden("gid", gid),
       tk::Hidden("SourceID", db.ID), tk::Hidden("action", "userdb_ctl"),
       tk::Hidden("sub_action", handler),
       tk::Hidden("PluginName", db.PluginName), tk::Submit(submit, cls)});
}

// One family of members: its heading, the current members' labels, the
// removal form and the addition form.
El memberList(const std::string& heading, const Choices& choices,
              El removal_form, El addition_form) {
  std::vector<std::string> labels;
  labels.reserve(choices.members.size());
  for (const auto& row : choices.members) labels.push_back(row[0]);
  auto entry = [](El content) {
    return elements::Li({{"class", "list-group-item"}}, {std::move(content)});
  };
  return elements::Ul(
      {{"class", "list-group"}},
      {entry(elements::Text(heading)),
       entry(elements::Text(fmt::format("{}", fmt::join(labels, ", ")))),
       entry(std::move(removal_form)), entry(std::move(addition_form))});
}

// Whether making `candidate` a member of the group `gid` would make that
// group its own member: `gid` is reached from `candidate` through member
// groups. Each group is walked once, so loops already in the file end.
bool closesLoop(const JsonDB& data, const std::string& gid,
                const std::string& candidate) {
  if (candidate == gid) return true;
  const auto index = firstByID(data.Groups, &JsonGroup::Gid);
  std::unordered_set<std::string_view> walked = {candidate};
  std::vector<const JsonGroup*> pending = {index.at(candidate)};
  while (!pending.empty()) {
    const JsonGroup* group = pending.back();
    pending.pop_back();
    for (const auto& member : group->MemberGroups) {
      if (member == gid) return true;
      auto it = index.find(member);
      if (it != index.end() && walked.insert(member).second) {
        pending.push_back(it->second);
      }
    }
  }
  return false;
}

enum class Outcome { kUnchanged, kChanged, kLoop };

// A change of the member lists of the group at `idx` by the posted choice;
// it may change the database only when it answers kChanged.
using MemberChange =
    std::function<Outcome(LoadedJson& db, int64_t idx, const std::string&)>;

// What the four handlers share: the group of "gid" (none: the group list),
// the choice posted in `field` (empty: nothing changes), and the members
// page after `change`, with the change saved or the loop refused.
tk::Result changeMembers(const Context& ctx, LoadedJson& db, FormParams params,
                         const std::string& field, const MemberChange& change) {
  const std::string& gid = PostedRef(params, "gid");
  const int64_t idx = db.GroupIdxByGid(gid);
  if (idx < 0) return pageGroupList(ctx, db, Routing(db));
  // No record has a longer identifier: a longer choice changes nothing,
  // and is not copied.
  const std::string& typed = PostedRef(params, field);
  const std::string choice = commerr::Longer(typed, commerr::kNameLength)
                                 ? std::string()
                                 : std::string(uc::TrimSpace(typed));
  switch (choice.empty() ? Outcome::kUnchanged : change(db, idx, choice)) {
    case Outcome::kChanged:
      return SaveAndShow(ctx, db, pageGroupMembers, {{"gid", gid}});
    case Outcome::kLoop:
      return Refuse(ctx, db, std::move(params), kLoop, pageGroupMembers);
    case Outcome::kUnchanged:
      break;
  }
  FormParams fresh = Routing(db);
  fresh.emplace("gid", gid);
  return pageGroupMembers(ctx, db, std::move(fresh));
}

const JsonGroup& groupAt(const LoadedJson& db, int64_t idx) {
  return *At(db.DB().Groups, idx);
}

JsonGroup& mutableGroupAt(LoadedJson& db, int64_t idx) {
  return *At(db.MutableDB().Groups, idx);
}

// Takes `id` out of the member list `members` of the group at `idx` when
// the list holds it.
Outcome removeMember(LoadedJson& db, int64_t idx, IDs JsonGroup::*members,
                     const std::string& id) {
  if (!holds(groupAt(db, idx).*members, id)) return Outcome::kUnchanged;
  RemoveID(mutableGroupAt(db, idx).*members, id);
  return Outcome::kChanged;
}

}  // namespace

tk::Result pageGroupMembers(const Context& ctx, LoadedJson& db,
                            FormParams params) {
  const JsonGroup* group =
      At(db.DB().Groups, db.GroupIdxByGid(PostedRef(params, "gid")));
  if (!group) return pageGroupList(ctx, db, Routing(db));
  const Choices users = choices<structs::JsonUser>(
      db.DB().Users, &structs::JsonUser::Uid, group->MemberUsers,
      [](const structs::JsonUser& user) {
        return fmt::format("{} ({})", user.DisplayName, user.Email);
      });
  const Choices groups = choices<JsonGroup>(
      db.DB().Groups, &JsonGroup::Gid, group->MemberGroups,
      [](const JsonGroup& g) {
        return fmt::format("{} ({})", g.Name, g.Email);
      },
      group->Gid);

  std::vector<El> content;
  if (std::string err = Posted(params, "errMsg"); !err.empty()) {
    content.push_back(tk::Alert("danger", err));
  }
  const std::string& gid = group->Gid;
  content.push_back(memberList(
      "Пользователи", users,
      choiceForm(db, gid, "memberUidToDelete", users.members,
                 "delete_member_user_from_group",
                 "Удалить существующего пользователя из группы",
                 "btn btn-outline-danger", "Удалить пользователя из группы?"),
      choiceForm(db, gid, "memberUidToAdd", users.others, "add_user_to_group",
                 "Добавить пользователя в группу", "btn btn-outline-success")));
  content.push_back(memberList(
      "Группы", groups,
      choiceForm(db, gid, "memberGidToDelete", groups.members,
                 "delete_member_group_from_group",
                 "Удалить существующую группу из группы",
                 "btn btn-outline-danger", "Удалить группу из группы?"),
      choiceForm(db, gid, "memberGidToAdd", groups.others, "add_group_to_group",
                 "Добавить группу в группу", "btn btn-outline-success")));
  return {.Title = fmt::format("Участники группы [{}]", group->Name),
          .Block = elements::Group(std::move(content)),
          .BackAction = BackTo(db, "group_list")};
}

tk::Result handleDeleteUserFromGroup(const Context& ctx, LoadedJson& db,
                                     FormParams params) {
  return changeMembers(ctx, db, std::move(params), "memberUidToDelete",
                       [](LoadedJson& db, int64_t idx, const std::string& uid) {
                         return removeMember(db, idx, &JsonGroup::MemberUsers,
                                             uid);
                       });
}

tk::Result handleAddUserToGroup(const Context& ctx, LoadedJson& db,
                                FormParams params) {
  return changeMembers(ctx, db, std::move(params), "memberUidToAdd",
                       [](LoadedJson& db, int64_t idx, const std::string& uid) {
                         if (holds(groupAt(db, idx).MemberUsers, uid) ||
                             db.UserIdxByUid(uid) < 0) {
                           return Outcome::kUnchanged;
                         }
                         mutableGroupAt(db, idx).MemberUsers.push_back(uid);
                         return Outcome::kChanged;
                       });
}

tk::Result handleDeleteGroupFromGroup(const Context& ctx, LoadedJson& db,
                                      FormParams params) {
  return changeMembers(ctx, db, std::move(params), "memberGidToDelete",
                       [](LoadedJson& db, int64_t idx, const std::string& gid) {
                         return removeMember(db, idx, &JsonGroup::MemberGroups,
                                             gid);
                       });
}

tk::Result handleAddGroupToGroup(const Context& ctx, LoadedJson& db,
                                 FormParams params) {
  return changeMembers(
      ctx, db, std::move(params), "memberGidToAdd",
      [](LoadedJson& db, int64_t idx, const std::string& gid) {
        const JsonGroup& group = groupAt(db, idx);
        if (holds(group.MemberGroups, gid) || db.GroupIdxByGid(gid) < 0) {
          return Outcome::kUnchanged;
        }
        if (closesLoop(db.DB(), group.Gid, gid)) return Outcome::kLoop;
        mutableGroupAt(db, idx).MemberGroups.push_back(gid);
        return Outcome::kChanged;
      });
}

}  // namespace vorn::plugin_userdb_jsonfile::web
