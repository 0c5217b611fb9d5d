// Fuzzes the binary readers of key-value trees. The first byte picks the
// reader, the byte order, text mode and whether a header gets the CRC of its
// body filled in (so that changed bodies get past the check); the rest is the
// data. A tree read from binary data must write and read back to the same tree.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plin1/checksum_crc.h"

#include "plin1/keyvalues.h"
#include "tests/common/keyvalues_describe.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/utlbuffer.h"

namespace
{
enum
{
	READ_PEER_LIST = 0,
	READ_PEER_LIST_CHECKED = 1,
	READ_NAMED = 2,
	READ_NAMED_CHECKED = 3,
};

bool Read( KeyValues *pNode, CUtlBuffer &buf, int nReader )
{
	char name[512];
	switch ( nReader )
	{
	case READ_PEER_LIST: return pNode->ReadAsBinary( buf, name, sizeof( name ) );
	case READ_PEER_LIST_CHECKED: return pNode->ReadAsBinaryChecked( buf );
	case READ_NAMED: return pNode->ReadAsBinaryNamed( buf );
	default: return pNode->ReadAsBinaryNamedChecked( buf );
	}
}
} // namespace

extern "C" int LLVMFuzzerInitialize( int *, char *** )
{
	// Damaged data is reported; keep the output quiet.
	PlinTest_CaptureLog( true, true );
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *pData, size_t nSize )
{
	if ( nSize < 1 || nSize > INT_MAX / 2 )
		return 0;
	int nReader = pData[0] & 3;
	bool bBigEndian = ( pData[0] & 4 ) != 0;
	bool bText = ( pData[0] & 8 ) != 0;
	bool bFixCRC = ( pData[0] & 16 ) != 0;

	std::vector<unsigned char> data( pData + 1, pData + nSize );
	if ( bFixCRC && data.size() >= 8 && memcmp( data.data(), "KBKV", 4 ) == 0 )
	{
		uint32_t nCRC;
		CRC32_Init( &nCRC );
		CRC32_ProcessBuffer( &nCRC, data.data() + 8, int( data.size() - 8 ) );
		CRC32_Final( &nCRC );
		for ( int i = 0; i < 4; ++i )
			data[4 + size_t( i )] = (unsigned char)( nCRC >> ( 8 * i ) );
	}
	CUtlBuffer in( data.data(), int( data.size() ), CUtlBuffer::READ_ONLY | ( bText ? CUtlBuffer::TEXT_BUFFER : 0 ) );
	in.SetBigEndian( bBigEndian );
	KeyValues *pNode = new KeyValues( "" );
	bool bRead = Read( pNode, in, nReader );

	if ( bRead && !bText )
	{
		// Whatever a reader made, its writer can write and the reader read again.
		bool bNamed = nReader >= READ_NAMED;
		CUtlBuffer out;
		out.SetBigEndian( bBigEndian );
		bool bWritten = bNamed ? pNode->WriteAsBinaryNamedChecked( out ) : pNode->WriteAsBinaryChecked( out );
		if ( bWritten )
		{
			KeyValues *pBack = new KeyValues( "" );
			if ( !( bNamed ? pBack->ReadAsBinaryNamedChecked( out ) : pBack->ReadAsBinaryChecked( out ) ) )
				__builtin_trap();
			// The named form stores through the named setters (a key may name a path,
			// and keys with the same name share one node), so only the peer-list form
			// must give back the same tree.
			if ( !bNamed && kvtest::Describe( pNode ) != kvtest::Describe( pBack ) )
				__builtin_trap();
			pBack->DeleteThis();
		}
	}
	pNode->DeleteThis();
	PlinTest_TakeLog();
	return 0;
}
