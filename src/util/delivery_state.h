// The state every local delivery starts the filtering rules from.
#pragma once

#include "lib/vorntypes/records.h"

namespace vorn::util {

// Destination "INBOX", stored, nothing copied, flagged or redirected.
inline vorntypes::DeliveryState NewDeliveryState() { return {}; }

}  // namespace vorn::util
