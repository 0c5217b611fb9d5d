// Input-layout descriptors and the row helpers.
#include "rendercore/inputlayoutdesc.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include "plin0/kstring.h"
#include "plin0/memalloc.h"

// Overwrites m_pFields without freeing it, so the descriptor must not own rows at this point. With
// n of 0 or less no memory is taken and m_pFields stays null.
void InputLayoutDesc_t::Init( int32_t n, const RenderInputLayoutField_t *pRows, const uint32_t *pKey )
{
	m_nFieldCount = n;
	m_pFields = nullptr;
	if ( n > 0 )
	{
		EarlyInit_Plin0();
		m_pFields = static_cast<RenderInputLayoutField_t *>( g_pMemAlloc->Alloc( sizeof( RenderInputLayoutField_t ) * size_t( n ) ) );
		// Copies whole rows as raw bytes, padding included, which the memcmp in Matches relies on.
		memcpy( m_pFields, pRows, sizeof( RenderInputLayoutField_t ) * size_t( n ) );
	}
	m_nRefCount = 1;
	m_nKey = pKey ? *pKey : 0;
}

void InputLayoutDesc_t::FreeFields()
{
	// Frees the rows only; m_nFieldCount keeps its value, so the row helpers must not be used on
	// the descriptor afterwards.
	if ( m_pFields )
		g_pMemAlloc->Free( m_pFields );
	m_pFields = nullptr;
}

bool InputLayoutDesc_t::Matches( uint32_t n, const RenderInputLayoutField_t *pRows, const uint32_t *pKey ) const
{
	// Equal counts are settled first, which keeps the memcmp below inside the stored rows.
	if ( ( pKey ? *pKey : 0 ) != m_nKey || int64_t( n ) != m_nFieldCount )
		return false;
	return n == 0 || memcmp( pRows, m_pFields, sizeof( RenderInputLayoutField_t ) * n ) == 0;
}

int32_t CountInputLayoutSlots( const InputLayoutDesc_t &desc )
{
	int32_t nRuns = 0;
	// Slots 0, 0, 1, 0 count as 3: a slot that comes back later starts a new run.
	for ( int32_t i = 0; i < desc.m_nFieldCount; ++i )
		if ( i == 0 || desc.m_pFields[i].m_nSlot != desc.m_pFields[i - 1].m_nSlot )
			++nRuns;
	return nRuns;
}

int32_t CopyInputLayoutFieldsRenumbered( const InputLayoutDesc_t &desc, int32_t nCapacity, RenderInputLayoutField_t *pOut,
	uint32_t nBaseSlot )
{
	int32_t n = std::max( 0, std::min( nCapacity, desc.m_nFieldCount ) );
	uint32_t nRun = 0;
	for ( int32_t i = 0; i < n; ++i )
	{
		// Compares the source rows, since those in pOut already carry new slots; pOut must
		// therefore not be the descriptor's own array. Slots 3, 3, 7 with base 10 become 10, 10,
		// 11.
		if ( i > 0 && desc.m_pFields[i].m_nSlot != desc.m_pFields[i - 1].m_nSlot )
			++nRun;
		pOut[i] = desc.m_pFields[i];
		pOut[i].m_nSlot = nBaseSlot + nRun;
	}
	return n;
}

bool FindVsInputSignatureElement( const char **ppOutName, uint32_t *pOutIndex, const char *pszSemantic,
	const VsInputSignature_t &signature )
{
	for ( const VsInputSignatureElement_t &elem : signature.m_elems )
	{
		if ( K_strnicmp_fast( elem.m_pSemantic, pszSemantic, 31 ) != 0 )
			continue;
		*ppOutName = elem.m_pD3DSemanticName;
		*pOutIndex = elem.m_nD3DSemanticIndex;
		return true;
	}
	// Without a match both outputs keep what the caller put there.
	return false;
}

void BuildInputLayoutName( uint32_t nBufferSize, char *pBuffer, int32_t n, const RenderInputLayoutField_t *pRows )
{
	for ( int32_t i = 0; i < n; ++i )
	{
		const RenderInputLayoutField_t &row = pRows[i];
		// Large enough for the longest row: 32 name characters plus four times an underscore and
		// up to 11 characters make 80, and the NUL 81.
		char part[100];
		// The semantic name is a 32-byte array that need not end in a NUL.
		K_snprintf( part, sizeof( part ), "%.32s_%d_%d_%d_%d", reinterpret_cast<const char *>( row.m_pSemanticName ),
			int( row.m_Format ), int( row.m_nOffset ), int( row.m_nSlot ), int( row.m_nSemanticIndex ) );
		// Appending means the buffer must already hold a terminated string, an empty one for a
		// fresh name.
		K_strncat( pBuffer, part, nBufferSize );
	}
}

// ---- layout ----

static_assert( offsetof( InputLayoutDesc_t, m_nFieldCount ) == 0 && offsetof( InputLayoutDesc_t, m_pFields ) == 8 &&
			   offsetof( InputLayoutDesc_t, m_nRefCount ) == 16 && offsetof( InputLayoutDesc_t, m_nKey ) == 20 );
// The offsets imply 8-byte pointers: 4 bytes of count, 4 of padding, 8 of pointer, then two 4-byte
// fields.
static_assert( sizeof( InputLayoutDesc_t ) == 24 );
