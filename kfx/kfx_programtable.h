// Program table helpers: a variable description's reset state and the digest of the
// variable layout that compiled programs are checked against.
#pragma once

#include <cstdint>

#include "kfx/kfx_common.h"

void ResetVariableDescription( KfxVariableDescription_t &variable );

// The MD5 of a reset variable description and the first nRows rows of the variable
// source table, kept in a process-wide cache under a lock. Rows above the table's
// 14 are refused: false, with a zero digest.
bool GetVariableLayoutDigest( int nRows, uint8_t digest[KFX_DIGEST_SIZE] );
