/*
 * Defines the render system's log channel, untagged and with a default-constructed colour.
 */
#include "rendercore/rendersystemlog.h"

DEFINE_LOGGING_CHANNEL_NO_TAGS( LOG_RENDERSYSTEM, "RenderSystem", Color() );
