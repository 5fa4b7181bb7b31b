// The errors of the user-database facade, compared by identity with
// commerr::Is.
#pragma once

#include "lib/commerr/error.h"

namespace vorn::userdb {

// CreateProvider, or a rename by SaveProviderSettings, to a name that
// another provider holds; returned untraced.
extern const commerr::Error
    ErrPluginsUserDBProviderNameExists;  // "userdb provider with this name
                                         // exists"

extern const commerr::Error
    ErrUnsupportedPluginInterface;  // "unsupported plugin interface"
// An address without a domain.
extern const commerr::Error
    ErrNoProviderForEmail;  // "no userdb provider for this email"
// UserByEmail (untraced) and UserQuotaMB: the domain has no provider.
extern const commerr::Error ErrNoProviders;  // "no providers for this email"
// NormalEmail, GetGroups and GetUserGroups: the domain has no provider.
extern const commerr::Error
    ErrNoUserDBProviders;  // "no userdb providers for this email"
extern const commerr::Error ErrNoUserWithEmail;  // "no user with this email"
extern const commerr::Error ErrNoSuchSourceID;   // "no such source id"
extern const commerr::Error
    ErrNoUserDBWithIndex;  // "no userdb with this index"

}  // namespace vorn::userdb
