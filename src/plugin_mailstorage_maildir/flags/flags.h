// The flag letters of a folder: which character of a message file's name
// stands for which IMAP flag or keyword. Letters belong to one folder.
#pragma once

#include <sqlite3.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"

namespace vorn::plugin_mailstorage_maildir::flags {

// The letters in the order they are given to new names.
inline constexpr std::string_view FlagCharPool =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// "no more signs for new flag": every letter of the pool is taken.
extern const commerr::Error ErrNoMoreSigns;
// "not a flag name": a name that imapflag::IsFlag refuses.
extern const commerr::Error ErrNotAFlag;

// Names that are no flags, which earlier versions stored as a client wrote
// them, are left out of what the folder lists and looked up as, but their
// letters stay taken.

// Every flag name of the folder, in byte order.
commerr::Result<std::vector<std::string>> FlagNames(const context::Context& ctx,
                                                    sqlite3* conn);

// Every letter of the folder with its name.
commerr::Result<std::map<std::string, std::string>> FlagSignsNames(
    const context::Context& ctx, sqlite3* conn);

// The first letter of the pool that no name uses.
commerr::Result<std::string> GetNextSign(const context::Context& ctx,
                                         sqlite3* conn);

// The letter of each of `names`, in their order, each found without regard
// to letter case. The names the folder lacks get the next free letters and
// are stored as written, all in one transaction: when the pool cannot take
// every one of them, none is stored (ErrNoMoreSigns), so a caller never
// keeps part of what it asked. A name that is no flag stores none of them
// (ErrNotAFlag).
commerr::Result<std::vector<std::string>> FlagSigns(
    const context::Context& ctx, const std::vector<std::string>& names,
    sqlite3* conn);

// FlagSigns of the one name `name`.
commerr::Result<std::string> FlagSign(const context::Context& ctx,
                                      const std::string& name, sqlite3* conn);

}  // namespace vorn::plugin_mailstorage_maildir::flags
