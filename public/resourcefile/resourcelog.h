// The logging channel of resource files and introspected resource types: bad files
// are reported here at severity 2 and are never fatal.
#pragma once

#include "plin0/logging.h"

DECLARE_LOGGING_CHANNEL( LOG_TYPEMANAGER );
