// Fatal errors of the module: logged at severity 4 with the code location, a crash
// dump when the platform asks for one, then the process ends with exit code 1.
#pragma once

#include "plin0/dbg.h"
#include "plin0/logging.h"

KANVA_NORETURN void Plin1_FatalError( LoggingChannelID_t channel, const LeafCodeInfo_t &code, const char *pFmt, ... ) KANVA_PRINTF( 3, 4 );

#define Plin1_Fatal( channel, ... ) Plin1_FatalError( channel, LOG_CODE_LOCATION, __VA_ARGS__ )
