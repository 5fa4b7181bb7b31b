// The user-database facade: the only way from the rest of the server to
// the user databases. A mail domain is served by an ordered list of
// providers, each an instance of a user-database plugin; the facade keeps
// no state and reads the provider list from the settings database at every
// call.
#pragma once

#include "plugins/userdb/errors.h"
#include "plugins/userdb/expand.h"
#include "plugins/userdb/groups.h"
#include "plugins/userdb/lookup.h"
#include "plugins/userdb/providers.h"
#include "plugins/userdb/users.h"
