// The key-values system's own conversion for quoted text without escapes. The
// classes are the shared ones (utility/charconversion.cpp, compiled in here).
#include "kvcharconversion.h"

CUtlCharConversion *KV_GetNoEscapeConversion()
{
	// The escape character is NUL, which quoted text never holds: a backslash is an
	// ordinary character (paths such as "c:\dir" survive), and nothing is replaced.
	static CUtlCharConversion s_Conversion( '\0', "\"", 0, nullptr );
	return &s_Conversion;
}
