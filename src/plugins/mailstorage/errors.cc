/*
 * Defines the error values of the facade, each as a single object. Callers match on the object and
 * not on its text, so code must return these very values, traced or not.
 */
#include "plugins/mailstorage/errors.h"

namespace vorn::mailstorage {

const commerr::Error ErrPluginsMailStorageDomainExists =
    commerr::New("mail storage for this domain exists");
const commerr::Error ErrPluginForDomainNotFound =
    commerr::New("plugin for domain not found");
const commerr::Error ErrUnsupportedPluginInterface =
    commerr::New("unsupported plugin interface");
const commerr::Error ErrInvalidEmail = commerr::New("invalid email");
const commerr::Error ErrNoStorageWithIndex =
    commerr::New("no mailstorage with this index");
const commerr::Error ErrNoSuchMailDomain = commerr::New("no such maildomain");

}  // namespace vorn::mailstorage
