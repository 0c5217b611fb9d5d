// The character conversions the key-values system hands out for quoted text.
// They need the byte buffer's conversion type, which is not in the tree yet.
#include "kvcharconversion.h"

CUtlCharConversion *KV_GetCStringConversion()
{
	return nullptr;
}

CUtlCharConversion *KV_GetNoEscapeConversion()
{
	return nullptr;
}
