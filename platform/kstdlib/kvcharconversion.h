// The character conversions the key-values system hands out for quoted text: the
// C-string conversion (GetCStringCharConversion, shared with the module) for nodes
// that use escape sequences, and this one for the others.
#pragma once

#include "plin0/charconversion.h"

// Double quotes only: the text between them is taken as it stands.
CUtlCharConversion *KV_GetNoEscapeConversion();
