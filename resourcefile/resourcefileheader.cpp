// The header and block table of compiled resource files.
#include <cstring>

#include "plin0/logging.h"
#include "plin1/ifilesystem.h"
#include "plin1/plin1_interfaces.h"
#include "plin1/utlbuffer.h"
#include "resourcefile/resourcefile.h"
#include "resourcefile/resourcelog.h"

namespace
{
// Files whose table and wanted blocks fit in this many bytes need one read; larger ones go round
// the loop in LoadAndValidateResourceHeader again.
constexpr uint32_t kFirstReadSize = 25600;

// A different header version, a count below 1 or a zero offset all mean "no table". Lookups then
// find nothing, while Validate accepts the file.
bool HasTable( const ResourceFileHeader_t *pHeader )
{
	return pHeader && pHeader->m_nHeaderVersion == RESOURCE_HEADER_VERSION && pHeader->m_nBlockCount >= 1 &&
		   pHeader->m_nBlockOffset != 0;
}

// Offsets from the header's start, on 64 bits: a file's values cannot wrap them.
int64_t TableStart( const ResourceFileHeader_t *pHeader )
{
	// The stored offset counts from its own field, not from the header's start: were the field at
	// byte 8, a value of 8 would place the table at byte 16.
	return int64_t( offsetof( ResourceFileHeader_t, m_nBlockOffset ) ) + pHeader->m_nBlockOffset;
}

// Checks nothing: the caller must know from HasTable that there is a table, and that its bytes are
// held.
const ResourceBlockEntry_t *Entries( const ResourceFileHeader_t *pHeader )
{
	return reinterpret_cast<const ResourceBlockEntry_t *>(
		reinterpret_cast<uintptr_t>( pHeader ) + uintptr_t( intptr_t( TableStart( pHeader ) ) ) );
}

// The data offset counts from the entry's own m_nOffset field, so pEntry must point into the table
// itself; a copied entry would yield a wrong start.
int64_t DataStart( const ResourceFileHeader_t *pHeader, const ResourceBlockEntry_t *pEntry )
{
	int64_t nEntry = int64_t( reinterpret_cast<uintptr_t>( pEntry ) - reinterpret_cast<uintptr_t>( pHeader ) );
	return nEntry + int64_t( offsetof( ResourceBlockEntry_t, m_nOffset ) ) + pEntry->m_nOffset;
}

uint32_t ClampToU32( int64_t n )
{
	// For example, -5 becomes 0 and 5000000000 becomes 4294967295.
	return n < 0 ? 0 : n > int64_t( UINT32_MAX ) ? UINT32_MAX : uint32_t( n );
}

// Entries hold 32-bit fields: a table off their alignment cannot be read as entries.
bool TableAligned( const ResourceFileHeader_t *pHeader )
{
	// Tests the address in memory, not the offset in the file, so the alignment of the buffer
	// counts too.
	return ( ( reinterpret_cast<uintptr_t>( pHeader ) + uintptr_t( intptr_t( TableStart( pHeader ) ) ) ) & 3 ) == 0;
}

// Returns false so that Validate can report and refuse in one statement.
bool Damaged( const char *pszFileName, const char *pszWhat )
{
	Log_Warning( LOG_TYPEMANAGER, "Resource file \"%s\" is damaged: %s\n", pszFileName ? pszFileName : "", pszWhat );
	return false;
}
} // namespace

bool ResourceFileHeader_t::HasBlock( const ResourceFileHeader_t *pHeader, uint32_t nBlockType )
{
	return FindBlock( pHeader, nBlockType ) != nullptr;
}

// The first entry of a type wins if there are several. The table is read without bounds, so its
// bytes must have been checked against the buffer beforehand.
const ResourceBlockEntry_t *ResourceFileHeader_t::FindBlock( const ResourceFileHeader_t *pHeader, uint32_t nBlockType )
{
	if ( !HasTable( pHeader ) )
		return nullptr;
	const ResourceBlockEntry_t *pEntries = Entries( pHeader );
	for ( int32_t i = 0; i < pHeader->m_nBlockCount; ++i )
	{
		if ( pEntries[i].m_nBlockType == nBlockType )
			return &pEntries[i];
	}
	return nullptr;
}

const void *ResourceFileHeader_t::GetBlockData( const ResourceFileHeader_t *pHeader, uint32_t nBlockType )
{
	const ResourceBlockEntry_t *pEntry = FindBlock( pHeader, nBlockType );
	// A zero offset marks a block without data: FindBlock still finds its entry, but the result
	// here is null.
	if ( !pEntry || pEntry->m_nOffset == 0 )
		return nullptr;
	return reinterpret_cast<const void *>( reinterpret_cast<uintptr_t>( pHeader ) + uintptr_t( intptr_t( DataStart( pHeader, pEntry ) ) ) );
}

// Tells whether the held bytes cover the block table and the blocks asked for. Only a false answer
// writes pnBytesNeeded, with the total size to hold from the file's start before asking again.
bool ResourceFileHeader_t::IsDataComplete( const ResourceFileHeader_t *pHeader, uint32_t nBytesAvailable,
	const uint32_t *pBlockTypes, int nBlockTypeCount, uint32_t *pnBytesNeeded )
{
	uint32_t nDummy;
	uint32_t &nNeeded = pnBytesNeeded ? *pnBytesNeeded : nDummy;
	if ( !pHeader || nBytesAvailable < sizeof( ResourceFileHeader_t ) )
	{
		nNeeded = sizeof( ResourceFileHeader_t );
		return false;
	}
	if ( HasTable( pHeader ) )
	{
		// A table that starts inside the header or off its alignment is no table to
		// read; Validate refuses it.
		if ( TableStart( pHeader ) < int64_t( sizeof( ResourceFileHeader_t ) ) || !TableAligned( pHeader ) )
			return true;
		// One entry more than the table holds.
		int64_t nTableEnd = TableStart( pHeader ) + ( int64_t( pHeader->m_nBlockCount ) + 1 ) * int64_t( sizeof( ResourceBlockEntry_t ) );
		// FindBlock below walks the whole table, so the question stops here until the table is
		// held.
		if ( int64_t( nBytesAvailable ) < nTableEnd )
		{
			nNeeded = ClampToU32( nTableEnd );
			return false;
		}
	}
	bool bAnyBlock = false;
	int64_t nLargestEnd = 0;
	for ( int i = 0; pBlockTypes && i < nBlockTypeCount; ++i )
	{
		const ResourceBlockEntry_t *pEntry = FindBlock( pHeader, pBlockTypes[i] );
		if ( !pEntry )
			continue;
		bAnyBlock = true;
		// A block without data exists but needs no bytes.
		if ( pEntry->m_nOffset == 0 )
			continue;
		// The furthest end decides: a block starting at 400 with 100 bytes ends at 500, so with
		// 450 bytes held the answer is false and 500 are needed.
		int64_t nEnd = DataStart( pHeader, pEntry ) + pEntry->m_nSize;
		if ( nEnd > nLargestEnd )
			nLargestEnd = nEnd;
	}
	// If none of the wanted types exists, reading more would not help, so the data counts as
	// complete.
	if ( !bAnyBlock || int64_t( nBytesAvailable ) >= nLargestEnd )
		return true;
	nNeeded = ClampToU32( nLargestEnd );
	return false;
}

// Uses two bounds: the table must lie within the bytes held, because it is read now, while the
// blocks need only lie below nBlockLimit and may not be loaded yet.
bool ResourceFileHeader_t::Validate( const ResourceFileHeader_t *pHeader, uint64_t nBytesHeld, uint64_t nBlockLimit,
	const char *pszFileName )
{
	if ( !pHeader || nBytesHeld < sizeof( ResourceFileHeader_t ) )
		return Damaged( pszFileName, "shorter than its header" );
	if ( !HasTable( pHeader ) )
		return true;
	int64_t nTableStart = TableStart( pHeader );
	int64_t nTableEnd = nTableStart + int64_t( pHeader->m_nBlockCount ) * int64_t( sizeof( ResourceBlockEntry_t ) );
	// Offsets may be negative, so the start is checked as well; a table overlapping the header is
	// refused.
	if ( nTableStart < int64_t( sizeof( ResourceFileHeader_t ) ) || nTableEnd > int64_t( nBytesHeld ) )
		return Damaged( pszFileName, "block table outside the file" );
	if ( !TableAligned( pHeader ) )
		return Damaged( pszFileName, "block table off its alignment" );
	const ResourceBlockEntry_t *pEntries = Entries( pHeader );
	for ( int32_t i = 0; i < pHeader->m_nBlockCount; ++i )
	{
		if ( pEntries[i].m_nOffset == 0 )
			continue;
		int64_t nStart = DataStart( pHeader, &pEntries[i] );
		// A block may end exactly at the limit: with a limit of 1000, a start of 900 passes with
		// 100 bytes and fails with 101.
		if ( nStart < 0 || nStart + int64_t( pEntries[i].m_nSize ) > int64_t( nBlockLimit ) )
			return Damaged( pszFileName, "block data outside the file" );
	}
	return true;
}

// Reads the start of the file into buf and, while IsDataComplete asks for more, reads again with
// the size it names. On true, buf holds the table and the requested blocks; other blocks may be
// missing.
bool LoadAndValidateResourceHeader( const char *pszFileName, CUtlBuffer &buf, const uint32_t *pBlockTypes, int nBlockTypeCount )
{
	if ( !g_pFullFileSystem )
	{
		Warning( "WARNING: LoadAndValidateResourceHeader - FileSystem not initialized!\n" );
		return false;
	}
	// The file's size bounds every read: the sizes the file asks for are its own claims.
	FileHandle_t file = g_pFullFileSystem->Open( pszFileName, "rb", nullptr );
	if ( !file )
		return false;
	uint32_t nFileSize = g_pFullFileSystem->Size( file );
	g_pFullFileSystem->Close( file );

	uint32_t nReadSize = kFirstReadSize;
	int nPrevious = 0;
	for ( ;; )
	{
		CUtlMemory<unsigned char> previous;
		buf.Swap( previous );   // the buffer starts empty; its old memory goes with `previous`
		if ( !g_pFullFileSystem->ReadFile( pszFileName, nullptr, buf, int( nReadSize > INT32_MAX ? INT32_MAX : nReadSize ), 0, nullptr ) )
			return false;
		int nHeld = buf.TellPut();
		// Each read must bring more than the one before; otherwise a file that yields no further
		// bytes would keep the loop running forever.
		if ( nHeld <= nPrevious || nHeld < int( sizeof( ResourceFileHeader_t ) ) )
			return false;
		const auto *pHeader = static_cast<const ResourceFileHeader_t *>( buf.Base() );
		// HasTable would treat another version as a file without a table, which Validate accepts,
		// so it is refused here.
		if ( pHeader->m_nHeaderVersion != RESOURCE_HEADER_VERSION )
			return false;
		uint32_t nNeeded = 0;
		// The file size is the block limit, since blocks nobody asked for may lie beyond the bytes
		// held.
		if ( ResourceFileHeader_t::IsDataComplete( pHeader, uint32_t( nHeld ), pBlockTypes, nBlockTypeCount, &nNeeded ) )
			return ResourceFileHeader_t::Validate( pHeader, uint64_t( nHeld ), nFileSize, pszFileName );
		if ( nNeeded > nFileSize )
			return false;   // the file cannot hold what its header announces
		nPrevious = nHeld;
		// The needed size is a total, not an addition: the next read starts at the beginning of
		// the file again.
		nReadSize = nNeeded;
	}
}
