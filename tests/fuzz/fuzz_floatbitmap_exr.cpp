// Fuzzes loading a float bitmap from a EXR file (floatbitmapfuzz.h).
#include "floatbitmapfuzz.h"

extern "C" int LLVMFuzzerInitialize( int *, char *** )
{
	// Damaged files are reported; keep the output quiet.
	PlinTest_CaptureLog( true, true );
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *pData, size_t nSize )
{
	return FuzzFloatBitmapLoad( pData, nSize, "in.exr", &FloatBitMap_t::LoadFromEXR );
}
