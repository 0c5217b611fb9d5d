/*
 * Defines the log channel for the type manager's and header checks' warnings.
 */
#include "resourcefile/resourcelog.h"

DEFINE_LOGGING_CHANNEL_NO_TAGS( LOG_TYPEMANAGER, "TypeManager", Color() );
