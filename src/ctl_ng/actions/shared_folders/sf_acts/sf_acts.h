// The shared-folder pages of both consoles: the administrator's choice of
// a domain, one level of the domain's folder tree, the new-folder form, and
// the access lists of a folder by address and by group. The position in the
// tree travels in the posted "base_dir" (the level viewed) and "dir" (one
// folder directly below it); the operations of shared_folders::tools do
// the work and decide who may change what.
#pragma once

#include "ctl_ng/actions/act_func.h"

namespace vorn::ctl_ng::actions::shared_folders::sf_acts {

using context::Context;
using elements::Params;
using structs::Session;

// "shared_folder_domains": the domains whose storage has shared folders.
tk::Result Domains(const Context& ctx, Session* session, Params params);
// "sf_folder_list": the level "base_dir".
tk::Result FolderList(const Context& ctx, Session* session, Params params);
// "sf_add_folder_page" and "sf_add_folder": a new folder in "base_dir".
tk::Result AddFolderPage(const Context& ctx, Session* session, Params params);
tk::Result HandleAddFolder(const Context& ctx, Session* session, Params params);
// "sf_edit_folder": the choice between the two access lists.
tk::Result EditFolder(const Context& ctx, Session* session, Params params);
// "sf_delete_folder".
tk::Result HandleDeleteFolder(const Context& ctx, Session* session,
                              Params params);
// The access lists and their changes: "sf_email_access",
// "sf_add_email_access", "sf_delete_email_access", and the same for groups.
tk::Result EmailAccess(const Context& ctx, Session* session, Params params);
tk::Result HandleAddEmailAccess(const Context& ctx, Session* session,
                                Params params);
tk::Result HandleDeleteEmailAccess(const Context& ctx, Session* session,
                                   Params params);
tk::Result GroupAccess(const Context& ctx, Session* session, Params params);
tk::Result HandleAddGroupAccess(const Context& ctx, Session* session,
                                Params params);
tk::Result HandleDeleteGroupAccess(const Context& ctx, Session* session,
                                   Params params);

}  // namespace vorn::ctl_ng::actions::shared_folders::sf_acts
