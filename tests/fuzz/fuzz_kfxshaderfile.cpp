// Fuzzes the shader container's reader in binary, big-endian and text form, for
// both containers. A container read back holds only bytes that were there, ends
// them with a zero byte, and writes and reads again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kfx/kfx_shader_file.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/utlbuffer.h"

namespace
{
template <class T>
void RoundTrip( const uint8_t *pData, size_t nSize, int nFlags, bool bBigEndian )
{
	CUtlBuffer in( pData, int( nSize ), nFlags | CUtlBuffer::READ_ONLY );
	in.SetBigEndian( bBigEndian );
	T file;
	if ( !file.Unserialize( in ) )
		return;
	if ( file.GetSize() < 0 || size_t( file.GetSize() ) > nSize )
		abort();
	if ( file.GetSize() > 0 && file.GetData()[file.GetSize()] != 0 )
		abort();
	CUtlBuffer out( 0, 0, nFlags );
	out.SetBigEndian( bBigEndian );
	file.Serialize( out );
	T again;
	if ( !again.Unserialize( out ) || again.GetSize() != file.GetSize() ||
		( file.GetSize() > 0 && memcmp( again.GetData(), file.GetData(), size_t( file.GetSize() ) ) != 0 ) )
		abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *pData, size_t nSize )
{
	static bool s_bQuiet = ( PlinTest_CaptureLog( true, true ), true );
	(void)s_bQuiet;
	if ( nSize > 1 << 20 )
		return 0;
	RoundTrip<CKfxShaderFile>( pData, nSize, 0, false );
	RoundTrip<CKfxShaderFile>( pData, nSize, 0, true );
	RoundTrip<CKfxShaderFile>( pData, nSize, CUtlBuffer::TEXT_BUFFER, false );
	RoundTrip<CKfxShaderFileVulkan>( pData, nSize, 0, false );
	RoundTrip<CKfxShaderFileVulkan>( pData, nSize, CUtlBuffer::TEXT_BUFFER, false );
	PlinTest_TakeLog();
	return 0;
}
