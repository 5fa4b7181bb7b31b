// The errors of the mail-storage facade, compared by identity with
// commerr::Is.
#pragma once

#include "lib/commerr/error.h"

namespace vorn::mailstorage {

// CreateStorage of a domain that already has a binding; returned untraced.
extern const commerr::Error
    ErrPluginsMailStorageDomainExists;  // "mail storage for this domain exists"

extern const commerr::Error
    ErrPluginForDomainNotFound;  // "plugin for domain not found"
extern const commerr::Error
    ErrUnsupportedPluginInterface;            // "unsupported plugin interface"
extern const commerr::Error ErrInvalidEmail;  // "invalid email"
extern const commerr::Error
    ErrNoStorageWithIndex;  // "no mailstorage with this index"
extern const commerr::Error ErrNoSuchMailDomain;  // "no such maildomain"

}  // namespace vorn::mailstorage
