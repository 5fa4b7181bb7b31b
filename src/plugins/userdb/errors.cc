/*
 * Defines the facade's error values once each, so that a caller can tell them apart by identity.
 */
#include "plugins/userdb/errors.h"

namespace vorn::userdb {

const commerr::Error ErrPluginsUserDBProviderNameExists =
    commerr::New("userdb provider with this name exists");
// The SMTP-queue facade makes its own error with the same words, so the text alone does not
// identify this one.
const commerr::Error ErrUnsupportedPluginInterface =
    commerr::New("unsupported plugin interface");
const commerr::Error ErrNoProviderForEmail =
    commerr::New("no userdb provider for this email");
const commerr::Error ErrNoProviders =
    commerr::New("no providers for this email");
const commerr::Error ErrNoUserDBProviders =
    commerr::New("no userdb providers for this email");
const commerr::Error ErrNoUserWithEmail =
    commerr::New("no user with this email");
const commerr::Error ErrNoSuchSourceID = commerr::New("no such source id");
const commerr::Error ErrNoUserDBWithIndex =
    commerr::New("no userdb with this index");

}  // namespace vorn::userdb
