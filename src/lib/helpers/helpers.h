// The general helpers, all in one include.
#pragma once

#include "lib/helpers/bytes_rw.h"
#include "lib/helpers/crlf.h"
#include "lib/helpers/files.h"
#include "lib/helpers/folders.h"
#include "lib/helpers/message_id.h"
#include "lib/helpers/net_reader.h"
#include "lib/helpers/regex.h"
#include "lib/helpers/rfc2047.h"
#include "lib/helpers/simple_message.h"
#include "lib/helpers/strings.h"
