// The character conversions the key-values system hands out for quoted text.
#pragma once

class CUtlCharConversion;

// Backslash escapes inside double quotes.
CUtlCharConversion *KV_GetCStringConversion();
// Double quotes only: the text between them is taken as it stands.
CUtlCharConversion *KV_GetNoEscapeConversion();
