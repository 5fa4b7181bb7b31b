// The shared-folder actions of a storage plugin that offers shared folders,
// over folders kept in a SharedFolderState: what the unit tests' storage
// doubles and the test server's storage answer. Every user of a domain sees
// all of its folders; creators and addresses compare in lower case, group
// names and paths exactly.
#pragma once

#include <algorithm>
#include <any>
#include <string>
#include <vector>

#include "testing/calendar_actions.h"

namespace vorn::testing {

// The actions keep a pointer to this state, so a test can seed or inspect `folders` directly and
// the next action sees the change. Domain and Name together identify a folder; if a seeded list
// repeats a pair, the first one is found.
struct SharedFolderState {
  std::vector<vorntypes::SharedFolderMeta> folders;
};

namespace shared_folder_actions {

using R = commerr::Result<std::any>;
using calendar_actions::Lower;

// The texts `names` of an action, in order; the first missing one fails.
inline commerr::Result<std::vector<std::string>> Texts(
    const vorntypes::Params& p, std::initializer_list<const char*> names) {
  // Callers pick the texts by position: for {"mail_domain", "name"} the domain is at 0 and the
  // name at 1. Reordering the names in a call means changing its indexes too.
  std::vector<std::string> texts;
  for (const char* name : names) {
    auto text = ParamOf<std::string>(p, name);
    if (!text) return commerr::Fail(text.error());
    texts.push_back(*text);
  }
  return texts;
}

// Adds `value` to `list` unless it is there; `same` compares.
template <typename Same>
void AddOnce(std::vector<std::string>* list, const std::string& value,
             Same same) {
  if (std::none_of(list->begin(), list->end(),
                   [&](const std::string& v) { return same(v, value); })) {
    list->push_back(value);
  }
}

}  // namespace shared_folder_actions

// Puts "have_shared_folders" (true) and the shared-folder actions into
// `actions`, working on `*state`, which must outlive them.
inline void AddSharedFolderActions(DoHandlers& actions,
                                   SharedFolderState* state) {
  using namespace shared_folder_actions;
  using vorntypes::SharedFolderMeta;
  // Returns an iterator into the live vector, valid only until folders are added or erased; end()
  // means no such folder. The pointer is captured by value because the actions run after this
  // function has returned.
  auto find = [state](const std::string& domain, const std::string& name) {
    return std::find_if(state->folders.begin(), state->folders.end(),
                        [&](const SharedFolderMeta& f) {
                          return f.Domain == domain && f.Name == name;
                        });
  };
  // This error and the two comparisons below are locals, so the actions capture copies of them.
  const commerr::Error no_folder = commerr::New("no such shared folder");
  auto same_email = [](const std::string& a, const std::string& b) {
    return Lower(a) == Lower(b);
  };
  auto same_group = [](const std::string& a, const std::string& b) {
    return a == b;
  };

  actions["have_shared_folders"] = [](vorntypes::Params) {
    return R(std::any(true));
  };
  // The creator and the user flag must be present but do not filter the result. A domain without
  // folders gives an empty list, not an error.
  actions["get_shared_folders_names_and_owners"] =
      [state](vorntypes::Params p) -> R {
    auto at = Texts(p, {"mail_domain", "creator"});
    auto user = ParamOf<bool>(p, "user");
    if (!at) return commerr::Fail(at.error());
    if (!user) return commerr::Fail(user.error());
    std::vector<SharedFolderMeta> folders;
    for (const SharedFolderMeta& f : state->folders) {
      if (f.Domain == (*at)[0]) folders.push_back(f);
    }
    return std::any(folders);
  };
  actions["get_shared_folder"] = [find, state,
                                  no_folder](vorntypes::Params p) -> R {
    auto at = Texts(p, {"mail_domain", "creator", "name"});
    auto user = ParamOf<bool>(p, "user");
    if (!at) return commerr::Fail(at.error());
    if (!user) return commerr::Fail(user.error());
    auto f = find((*at)[0], (*at)[2]);
    if (f == state->folders.end()) return commerr::Fail(no_folder);
    // The caller gets a copy, so changing it does not touch the state.
    return std::any(*f);
  };
  // An unknown folder is answered with false; only a missing parameter is an error. The path is
  // compared with the folder's Name.
  actions["shared_folder_exists"] = [find, state](vorntypes::Params p) -> R {
    auto at = Texts(p, {"mail_domain", "path"});
    if (!at) return commerr::Fail(at.error());
    return std::any(find((*at)[0], (*at)[1]) != state->folders.end());
  };
  actions["is_shared_folder_owner"] = [find, state](vorntypes::Params p) -> R {
    auto at = Texts(p, {"mail_domain", "path", "creator"});
    if (!at) return commerr::Fail(at.error());
    auto f = find((*at)[0], (*at)[1]);
    // The end() test must come first, as it keeps the creator of a folder that was not found from
    // being read. Such a folder has no owner, so the answer is false.
    return std::any(f != state->folders.end() &&
                    Lower(f->Creator) == Lower((*at)[2]));
  };
  actions["create_shared_folder"] = [find, state](vorntypes::Params p) -> R {
    auto at = Texts(p, {"mail_domain", "creator", "name"});
    if (!at) return commerr::Fail(at.error());
    // The creator plays no part in this check, so two users of one domain cannot both have a
    // folder "Sales", while users of two domains can.
    if (find((*at)[0], (*at)[2]) != state->folders.end()) {
      return commerr::Fail(commerr::New("shared folder exists"));
    }
    // The display name starts out equal to the name. The creator is stored as given, since the
    // owner check lowers both sides.
    state->folders.push_back({.Domain = (*at)[0],
                              .Creator = (*at)[1],
                              .Name = (*at)[2],
                              .CName = (*at)[2]});
    return std::any();
  };
  actions["delete_shared_folder"] = [find, state,
                                     no_folder](vorntypes::Params p) -> R {
    auto at = Texts(p, {"mail_domain", "name"});
    if (!at) return commerr::Fail(at.error());
    auto f = find((*at)[0], (*at)[1]);
    if (f == state->folders.end()) return commerr::Fail(no_folder);
    // The folder's access lists go with it, so a new folder of the same name starts without them.
    state->folders.erase(f);
    return std::any();
  };
  actions["shared_folder_add_access"] = [=](vorntypes::Params p) -> R {
    auto at = Texts(p, {"mail_domain", "name", "creator", "email", "group"});
    if (!at) return commerr::Fail(at.error());
    const std::string &email = (*at)[3], &group = (*at)[4];
    // The two sides are equal when both texts are empty or both are filled, so exactly one must be
    // given. This is tested before the lookup, so such a request gets this error even for an
    // unknown folder.
    if (email.empty() == group.empty()) {
      return commerr::Fail(commerr::New("one of email and group is needed"));
    }
    auto f = find((*at)[0], (*at)[1]);
    if (f == state->folders.end()) return commerr::Fail(no_folder);
    if (!email.empty()) AddOnce(&f->Emails, email, same_email);
    if (!group.empty()) AddOnce(&f->Groups, group, same_group);
    return std::any();
  };
  // Unlike adding, this accepts an address and a group together and removes both. It fails only if
  // neither list lost an entry.
  actions["shared_folder_del_access"] = [=](vorntypes::Params p) -> R {
    auto at = Texts(p, {"mail_domain", "name", "email", "group"});
    if (!at) return commerr::Fail(at.error());
    const std::string &email = (*at)[2], &group = (*at)[3];
    auto f = find((*at)[0], (*at)[1]);
    if (f == state->folders.end()) return commerr::Fail(no_folder);
    size_t removed =
        std::erase_if(f->Emails,
                      [&](const std::string& e) {
                        // Both texts must be present, so the unused one comes as an empty text;
                        // this guard keeps it from matching an empty entry in a seeded list.
                        return !email.empty() && same_email(e, email);
                      }) +
        std::erase_if(f->Groups, [&](const std::string& g) {
          return !group.empty() && same_group(g, group);
        });
    if (removed == 0) return commerr::Fail(commerr::New("no such access"));
    return std::any();
  };
}

}  // namespace vorn::testing
