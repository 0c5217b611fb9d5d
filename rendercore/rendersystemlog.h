// The render system's logging channel: warnings of the render thread, the GL debug
// output and texture-manager traces.
#pragma once

#include "plin0/logging.h"

DECLARE_LOGGING_CHANNEL( LOG_RENDERSYSTEM );
