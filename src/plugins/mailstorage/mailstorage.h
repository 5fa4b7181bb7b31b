// The mail-storage facade: the only way from the rest of the server to the
// storage plugin bound to a mail domain. It keeps no state; every call reads
// the bindings from the settings database afresh.
#pragma once

#include "plugins/mailstorage/actions.h"
#include "plugins/mailstorage/bindings.h"
#include "plugins/mailstorage/calendars.h"
#include "plugins/mailstorage/domain_storage.h"
#include "plugins/mailstorage/errors.h"
#include "plugins/mailstorage/folder_name.h"
#include "plugins/mailstorage/plugin_settings.h"
#include "plugins/mailstorage/shared_folders.h"
