/*
 * Turns lists of vertex fields into shared layout objects and, for each vertex shader, into the GL
 * attribute tables used for drawing. A list is lower-cased, sorted and checksummed, then compared
 * with the layouts already held; its name's symbol number becomes the handle. Attribute maps are
 * built from those sorted rows when a shader first needs one. The end-of-frame sweep commits new
 * maps and destroys layouts in two steps: unlisted under the mutex, then freed outside it. Joined
 * layouts go back through the same find-or-create path, so they are shared like the others.
 */
#include "gl/inputlayoutgl.h"

#include <cstdio>
#include <cstring>
#include "gl/mobl/glentrypoints.h"
#include "gl/rendercontextptr.h"
#include "plin0/kstring.h"
#include "plin0/logging.h"
#include "plin1/checksum_crc.h"
#include "plin1/murmurhash2.h"
#include "rendercore/rendercommands.h"
#include "rendercore/rendersystemlog.h"

namespace
{
// Semantics may share a usage and differ by index base: "specular" 0 gives usage 9 and index 1,
// the same code as "color" 1; "wrinkle" 0 equals "texcoord" 8.
struct SemanticRow_t
{
	const char *m_pszName;
	uint8_t m_nUsage;
	uint8_t m_nIndexBase;
};
const SemanticRow_t s_Semantics[] = {
	{ "position", 0, 0 }, { "blendweight", 1, 0 }, { "blendindices", 2, 0 }, { "normal", 3, 0 }, { "psize", 4, 0 },
	{ "texcoord", 5, 0 }, { "tangent", 6, 0 }, { "binormal", 7, 0 }, { "tessfactor", 10, 0 }, { "positiont", 8, 0 },
	{ "color", 9, 0 }, { "tangents", 6, 0 }, { "tangentt", 7, 0 }, { "specular", 9, 1 }, { "wrinkle", 5, 8 },
};
// Position of "texcoord" in the table above, the fallback for unknown names. It must follow when
// rows are inserted before that one.
constexpr int TEXCOORD_ROW = 5;

struct FormatRow_t
{
	uint32_t m_nFormat;
	// Usually the number of components, but GL also takes GL_BGRA here, for four bytes stored blue
	// first; a reader must not treat it as a plain count.
	uint32_t m_nCount;
	uint32_t m_nType;
	uint8_t m_bNormalized;
	uint8_t m_bInteger;
	// Size of the whole attribute: format 6 is three floats, so 12.
	uint32_t m_nBytes;
};
constexpr uint32_t GL_UNSIGNED_INT_2_10_10_10_REV_ = 0x8368;
constexpr uint32_t GL_HALF_FLOAT_ = 0x140B;
constexpr uint32_t GL_BGRA_ = 0x80E1;
const FormatRow_t s_Formats[] = {
	{ 2, 4, GL_FLOAT, 0, 0, 16 }, { 6, 3, GL_FLOAT, 0, 0, 12 }, { 10, 4, GL_HALF_FLOAT_, 0, 0, 8 },
	{ 11, 4, GL_UNSIGNED_SHORT, 1, 0, 8 }, { 13, 4, GL_SHORT, 1, 0, 8 }, { 14, 4, GL_SHORT, 0, 1, 8 },
	{ 16, 2, GL_FLOAT, 0, 0, 8 }, { 24, 4, GL_UNSIGNED_INT_2_10_10_10_REV_, 1, 0, 4 },
	{ 25, 4, GL_UNSIGNED_INT_2_10_10_10_REV_, 0, 0, 4 }, { 28, 4, GL_UNSIGNED_BYTE, 1, 0, 4 },
	{ 29, GL_BGRA_, GL_UNSIGNED_BYTE, 1, 0, 4 }, { 30, 4, GL_UNSIGNED_BYTE, 0, 1, 4 }, { 34, 2, GL_HALF_FLOAT_, 0, 0, 4 },
	{ 35, 2, GL_UNSIGNED_SHORT, 1, 0, 4 }, { 37, 2, GL_SHORT, 1, 0, 4 }, { 38, 2, GL_SHORT, 0, 1, 4 },
	{ 41, 1, GL_FLOAT, 0, 0, 4 }, { 42, 1, GL_UNSIGNED_INT, 0, 1, 4 }, { 54, 1, GL_HALF_FLOAT_, 0, 0, 2 },
	{ 57, 1, GL_UNSIGNED_SHORT, 0, 1, 2 }, { 61, 1, GL_UNSIGNED_BYTE, 1, 0, 1 }, { 62, 1, GL_UNSIGNED_BYTE, 0, 1, 1 },
};

void Warn( const char *pszFormat, ... ) KANVA_PRINTF( 1, 2 );
void Warn( const char *pszFormat, ... )
{
	char text[1024];
	va_list args;
	va_start( args, pszFormat );
	vsnprintf( text, sizeof( text ), pszFormat, args );
	va_end( args );
	// The finished text goes through "%s", so a percent sign in a layout name is not read as a
	// format again. Text beyond 1023 characters is cut.
	Warning( "%s", text );
}

const char *Name( const RenderInputLayoutField_t &f )
{
	return reinterpret_cast<const char *>( f.m_pSemanticName );
}

// Orders by slot, offset, semantic index, then name, so the same fields given in another order
// normally end up as identical rows. The format takes no part: rows that differ in nothing else
// keep their input order.
bool FieldLess( const RenderInputLayoutField_t &a, const RenderInputLayoutField_t &b )
{
	if ( a.m_nSlot != b.m_nSlot )
		return a.m_nSlot < b.m_nSlot;
	if ( a.m_nOffset != b.m_nOffset )
		return a.m_nOffset < b.m_nOffset;
	if ( a.m_nSemanticIndex != b.m_nSemanticIndex )
		return a.m_nSemanticIndex < b.m_nSemanticIndex;
	return strcmp( Name( a ), Name( b ) ) < 0;
}

// Copies of the rows, names lower case and cut to 31 characters, sorted (stable).
void SortedCopy( int32_t n, const RenderInputLayoutField_t *pFields, RenderInputLayoutField_t *pOut )
{
	for ( int32_t i = 0; i < n; ++i )
	{
		RenderInputLayoutField_t row = pFields[i];
		// The zero fill supplies the terminator, as at most 31 bytes are copied over it.
		char name[32] = {};
		memcpy( name, pFields[i].m_pSemanticName, sizeof( name ) - 1 );
		K_strlower_fast( name );
		// The whole name field is cleared first because RowsKey checksums raw bytes: leftovers
		// behind the terminator would give equal names different keys.
		memset( row.m_pSemanticName, 0, sizeof( row.m_pSemanticName ) );
		memcpy( row.m_pSemanticName, name, strlen( name ) );
		int32_t j = i;
		// Insertion sort into the output. Only a strictly smaller row moves ahead, which is what
		// keeps equal rows in their order.
		while ( j > 0 && FieldLess( row, pOut[j - 1] ) )
		{
			pOut[j] = pOut[j - 1];
			--j;
		}
		pOut[j] = row;
	}
}

// Checksum over the raw bytes of the rows, so they must come from SortedCopy; unsorted or
// mixed-case rows would get another key for the same layout.
uint32_t RowsKey( int32_t n, const RenderInputLayoutField_t *pRows )
{
	uint32_t nCRC;
	CRC32_Init( &nCRC );
	CRC32_ProcessBuffer( &nCRC, pRows, int( sizeof( RenderInputLayoutField_t ) * n ) );
	CRC32_Final( &nCRC );
	return nCRC;
}

void WarnSlotTooLarge( uint32_t nSlot )
{
	Warn( "The value of field.m_nSlot (%d) exceeds the value of MAX_D3DVERTEXELEMENTS (%d)!\n", int( nSlot ), INPUT_LAYOUT_MAX_FIELDS );
}

// The four bytes of a value hashed the way both of the cache's tables spread keys.
uint32_t SpreadBytes( const uint8_t *p )
{
	uint32_t h = 0xAAAAAAAAu + p[0];
	for ( int i = 1; i < 4; ++i )
		h = h * 33 + p[i];
	return h;
}

// The attribute entry of one field; false when its format has no GL description.
bool ConvertLayoutField( const RenderInputLayoutField_t &field, const VsInputSignature_t *pSignature, int *pRunningIndex, GLVertexAttrib_t *pOut )
{
	memset( pOut, 0, sizeof( *pOut ) );
	pOut->m_nStreamSlot = uint8_t( field.m_nSlot );
	pOut->m_nOffset = field.m_nOffset;
	const char *pszSemantic = Name( field );
	// An index of -1 means that the field names no index; it counts as 0 unless the shader's
	// signature supplies one below.
	int32_t nIndex = field.m_nSemanticIndex == -1 ? 0 : field.m_nSemanticIndex;
	if ( pSignature && field.m_nSemanticIndex == -1 )
	{
		const char *pszFound = nullptr;
		uint32_t nFound = 0;
		if ( FindVsInputSignatureElement( &pszFound, &nFound, pszSemantic, *pSignature ) )
		{
			pszSemantic = pszFound;
			nIndex = int32_t( nFound );
		}
		else
		{
			// A field the shader does not declare still needs a code of its own, or it could take
			// another field's place in the reverse map. With the running index starting at 2, two
			// such fields get "psize" 2 and 3, codes 0x42 and 0x43.
			pszSemantic = "psize";
			nIndex = ( *pRunningIndex )++;
		}
	}
	pOut->m_nAttribCode = InputLayoutAttribCode( pszSemantic, nIndex );
	uint32_t nBytes = 0;
	return ConvertLayoutFormat( field.m_Format, pOut, &nBytes );
}

// Passed to the hash table's Insert so that the map is built as its entry is made. The entry then
// owns the map; the layout and signature are only borrowed for the call.
class CLayoutInsert final : public ITSHashConstructor<InputLayoutAttribMapEntry_t>
{
public:
	CLayoutInsert( const InputLayoutGL_t *pLayout, const VsInputSignature_t *pSignature ) : m_pLayout( pLayout ), m_pSignature( pSignature ) {}
	void Construct( InputLayoutAttribMapEntry_t *pEntry ) override { pEntry->m_pMap = m_pLayout->BuildAttribMap( m_pSignature ); }

private:
	const InputLayoutGL_t *m_pLayout;
	const VsInputSignature_t *m_pSignature;
};
} // namespace

uint8_t InputLayoutAttribCode( const char *pszSemantic, int32_t nSemanticIndex )
{
	// A name that matches no row is treated as a texcoord.
	const SemanticRow_t *pRow = &s_Semantics[TEXCOORD_ROW];
	for ( const SemanticRow_t &row : s_Semantics )
	{
		if ( K_stricmp_fast( row.m_pszName, pszSemantic ) == 0 )
		{
			pRow = &row;
			break;
		}
	}
	// Usage in the high four bits, index in the low four: "texcoord" 13 is 5 << 4 | 13 = 0x5D. The
	// two stay apart as long as index plus base is 0 to 15.
	return uint8_t( ( ( uint32_t( nSemanticIndex ) + pRow->m_nIndexBase ) & 0xFF ) | ( uint32_t( pRow->m_nUsage ) << 4 ) );
}

// Fills in only the format members of the entry; slot, offset and code are the caller's. For an
// unknown format the entry is left untouched and the size is 0.
bool ConvertLayoutFormat( uint32_t nFormat, GLVertexAttrib_t *pOut, uint32_t *pByteSize )
{
	for ( const FormatRow_t &row : s_Formats )
	{
		if ( row.m_nFormat != nFormat )
			continue;
		pOut->m_nComponentCount = row.m_nCount;
		pOut->m_nType = row.m_nType;
		pOut->m_bNormalized = row.m_bNormalized;
		pOut->m_bInteger = row.m_bInteger;
		*pByteSize = row.m_nBytes;
		return true;
	}
	if ( LoggingSystem_IsChannelEnabled( LOG_RENDERSYSTEM, LS_WARNING ) )
		LoggingSystem_Log( LOG_RENDERSYSTEM, LS_WARNING, "Potentially fatal error: unsupported vertex format COLOR_FORMAT_xxxx (%d)\n", int( nFormat ) );
	*pByteSize = 0;
	return false;
}

uint32_t InputLayoutAttribMapHash_t::Hash( const intptr_t &nShader )
{
	uint8_t bytes[sizeof( intptr_t )];
	memcpy( bytes, &nShader, sizeof( bytes ) );
	// Only the first four bytes of the address are hashed. Shaders that agree in those bytes
	// merely collide, since Compare looks at the whole value. The value is signed, so the shifts
	// below bring in copies of the top bit.
	int32_t h = int32_t( SpreadBytes( bytes ) );
	h ^= h >> 16;
	h ^= h >> 8;
	return uint32_t( h );
}

uint32_t InputLayoutConcatHash_t::Hash( const uint32_t &nKey )
{
	uint8_t bytes[4];
	memcpy( bytes, &nKey, sizeof( bytes ) );
	uint32_t h = SpreadBytes( bytes );
	return h ^ ( h >> 16 );
}

// ---- layouts ----

InputLayoutGL_t::InputLayoutGL_t( int32_t n, const RenderInputLayoutField_t *pSortedRows, uint32_t nKey )
	: m_nUsedSlots( 0 ), m_nReleaseFrame( 0 ), m_AttribMaps( 16 )
{
	Init( n, pSortedRows, &nKey );
	// Slots that no field uses stay zero. With fields in slots 0 and 2, m_nUsedSlots becomes 3 and
	// slot 1 is an empty gap.
	memset( m_Slots, 0, sizeof( m_Slots ) );
	for ( int32_t i = 0; i < n; ++i )
	{
		const RenderInputLayoutField_t &row = pSortedRows[i];
		if ( row.m_nSlot >= uint32_t( INPUT_LAYOUT_MAX_FIELDS ) )
		{
			// The row stays in the field list and is only kept out of m_Slots; BuildAttribMap has
			// to make the same check before it indexes by slot.
			WarnSlotTooLarge( row.m_nSlot );
			continue;
		}
		if ( row.m_nSlot + 1 > m_nUsedSlots )
			m_nUsedSlots = row.m_nSlot + 1;
		// Kept per slot, not per field: when several fields share a slot, the last in sorted order
		// sets both values.
		m_Slots[row.m_nSlot].m_nStepRate = uint16_t( row.m_nInstanceStepRate );
		m_Slots[row.m_nSlot].m_nSlotType = uint16_t( row.m_nSlotType );
	}
}

InputLayoutGL_t::~InputLayoutGL_t()
{
	// The sweep calls Destroy before deleting, so this and FreeFields run a second time then and
	// must both stand being repeated.
	m_AttribMaps.RemoveAll();
	FreeFields();
}

const GLAttribMap_t *InputLayoutGL_t::FindAttribMap( const void *pVertexShader, const VsInputSignature_t *pSignature )
{
	if ( !pVertexShader )
		return nullptr;
	CLayoutInsert insert( this, pSignature );
	// The shader's address is the whole key. The signature matters only in the call that builds
	// the map, so a shader must always be passed with the same one.
	auto h = m_AttribMaps.Insert( intptr_t( pVertexShader ), &insert );
	return h ? m_AttribMaps.Element( h ).m_pMap : nullptr;
}

GLAttribMap_t *InputLayoutGL_t::BuildAttribMap( const VsInputSignature_t *pSignature ) const
{
	auto *pMap = new GLAttribMap_t;
	memset( pMap, 0, sizeof( *pMap ) );
	int nRunningIndex = 2;
	bool bSeen[INPUT_LAYOUT_MAX_FIELDS] = {};
	for ( int32_t i = 0; i < m_nFieldCount; ++i )
	{
		// Attributes are packed: a skipped field leaves no gap, because the count advances only
		// after a successful conversion and the next field reuses the entry.
		const RenderInputLayoutField_t &field = m_pFields[i];
		if ( field.m_nSlot >= uint32_t( INPUT_LAYOUT_MAX_FIELDS ) )
		{
			WarnSlotTooLarge( field.m_nSlot );
			continue;
		}
		// A field whose format GL cannot take is left out (its message is logged).
		if ( !ConvertLayoutField( field, pSignature, &nRunningIndex, &pMap->m_Attribs[pMap->m_nAttribCount] ) )
			continue;
		++pMap->m_nAttribCount;
		if ( bSeen[field.m_nSlot] )
		{
			if ( m_Slots[field.m_nSlot].m_nSlotType != uint16_t( field.m_nSlotType ) )
				Warn( "Illegal layout for dx9! Cannot have a stream with both instanced + non-instanced fields!\n" );
			if ( m_Slots[field.m_nSlot].m_nStepRate != uint16_t( field.m_nInstanceStepRate ) )
				Warn( "Illegal layout for dx9! Cannot have a stream with fields with different step rates!\n" );
		}
		bSeen[field.m_nSlot] = true;
	}
	// Inverts the list: from an attribute code to its position in m_Attribs. Codes the layout
	// lacks keep GL_ATTRIB_MAP_NONE; if two fields have the same code, the later one wins.
	memset( pMap->m_ReverseMap, GL_ATTRIB_MAP_NONE, sizeof( pMap->m_ReverseMap ) );
	for ( uint32_t i = 0; i < pMap->m_nAttribCount; ++i )
		pMap->m_ReverseMap[pMap->m_Attribs[i].m_nAttribCode] = uint8_t( i );
	return pMap;
}

void InputLayoutGL_t::CommitAttribMaps()
{
	// The sweep comes here once per name, so a layout with several names is visited repeatedly;
	// the test skips the visits that have nothing to commit.
	if ( m_AttribMaps.NeedsCommit() )
		m_AttribMaps.Commit();
}

void InputLayoutGL_t::Destroy( CRenderDeviceBase *pDevice )
{
	m_AttribMaps.RemoveAll();
	{
		// The braces end the context's life before the fields are freed. The command is its header
		// alone, four bytes, and carries no layout address.
		CRenderContextPtr context( pDevice );
		uint32_t nHeader = ( 4u << 16 ) | RENDER_CMD_INPUT_LAYOUT_HOOK;
		context.Record( &nHeader, sizeof( nHeader ) );
	}
	FreeFields();
}

// ---- the cache ----

CInputLayoutCacheGL::CInputLayoutCacheGL() : m_Layouts( 0, 32 ), m_Names( 0, 32, true ), m_Concatenations( 256 ) {}

CInputLayoutCacheGL::~CInputLayoutCacheGL()
{
	// Several names can point to one layout, so the pointers are gathered without repeats before
	// deleting; otherwise a shared layout would be deleted twice. Orphans are in no name's entry
	// and need no such check.
	CUtlVector<InputLayoutGL_t *> distinct;
	for ( int i = 0; i < m_Layouts.Count(); ++i )
	{
		if ( m_Layouts[i] && !distinct.HasElement( m_Layouts[i] ) )
			distinct.AddToTail( m_Layouts[i] );
	}
	for ( int i = 0; i < distinct.Count(); ++i )
		delete distinct[i];
	for ( int i = 0; i < m_Orphans.Count(); ++i )
		delete m_Orphans[i];
}

InputLayoutGL_t *CInputLayoutCacheGL::LayoutOf( uint32_t hLayout )
{
	// The low 16 bits are the name's symbol and 0xFFFF is the registry's "none". A valid symbol
	// can still give null, once the sweep has cleared its entry.
	uint32_t h = hLayout & 0xFFFF;
	if ( hLayout == INPUT_LAYOUT_INVALID || h == 0xFFFF || int( h ) >= m_Names.GetNumStrings() || int( h ) >= m_Layouts.Count() )
		return nullptr;
	return m_Layouts[int( h )];
}

InputLayoutGL_t *CInputLayoutCacheGL::GetLayout( uint32_t hLayout )
{
	CAutoLockT<CThreadFastMutex> lock( m_Mutex );
	return LayoutOf( hLayout );
}

uint32_t CInputLayoutCacheGL::FindOrCreateInputLayout( const char *pszName, int32_t n, const RenderInputLayoutField_t *pFields )
{
	// Must come before the sort, which writes into an array of exactly this many rows.
	if ( n > INPUT_LAYOUT_MAX_FIELDS )
	{
		Warn( "*** IL \"%s\": Unable to create input layout; layout has %d fields, which is more than %d!\n", pszName ? pszName : "", n,
			INPUT_LAYOUT_MAX_FIELDS );
		return INPUT_LAYOUT_INVALID;
	}
	if ( n < 0 )
		n = 0;
	char builtName[1024];
	if ( !pszName )
	{
		builtName[0] = 0;
		// Built from the rows as the caller ordered them, before sorting, so the same fields in
		// another order may get another name and still share one layout.
		BuildInputLayoutName( sizeof( builtName ), builtName, n, pFields );
		pszName = builtName;
	}
	RenderInputLayoutField_t sorted[INPUT_LAYOUT_MAX_FIELDS];
	SortedCopy( n, pFields, sorted );
	uint32_t nKey = RowsKey( n, sorted );

	// Taken only now, as the name, the sort and the key need no shared state.
	// ConcatentateInputLayouts calls in with the mutex already held, so it has to be recursive.
	CAutoLockT<CThreadFastMutex> lock( m_Mutex );
	uint16_t nSymbol = m_Names.Find( pszName );
	if ( nSymbol == 0xFFFF )
		nSymbol = m_Names.AddString( pszName );
	if ( nSymbol == 0xFFFF )
		return INPUT_LAYOUT_INVALID;
	// Keeps m_Layouts indexable by every symbol handed out; new entries are null until a layout is
	// found or made.
	while ( m_Layouts.Count() <= int( nSymbol ) )
		m_Layouts.AddToTail( nullptr );
	InputLayoutGL_t *pOld = m_Layouts[nSymbol];

	int nNames = m_Names.GetNumStrings();
	// Looks through all names, the requested one included, for a layout with the same rows. One
	// that has lost its last reference but is not yet swept is still listed, so it can be found
	// and gain a reference again.
	for ( int h = 0; h < nNames && h < m_Layouts.Count(); ++h )
	{
		InputLayoutGL_t *pLayout = m_Layouts[h];
		if ( !pLayout || !pLayout->Matches( uint32_t( n ), sorted, &nKey ) )
			continue;
		m_Layouts[nSymbol] = pLayout;
		pLayout->AddRef();
		// The name's fields changed: its reference to the layout it named before goes.
		if ( pOld && pOld != pLayout )
		{
			if ( pOld->RefCount() > 0 )
				pOld->Release();
			// Tested after the name was repointed, so it finds only other names that still hold
			// the old layout.
			if ( !m_Layouts.HasElement( pOld ) )
				m_Orphans.AddToTail( pOld );
		}
		return nSymbol;
	}
	// A name may move to rows that some layout already has, but not to new ones. If "a" holds X
	// and "b" holds Y, asking for "a" with Y repoints it, while "a" with Z fails and keeps X.
	if ( pOld )
	{
		Warn( "*** IL \"%s\": Unable to create input layout, duplicate name encountered!\n", pszName );
		return INPUT_LAYOUT_INVALID;
	}
	m_Layouts[nSymbol] = new InputLayoutGL_t( n, sorted, nKey );
	return nSymbol;
}

void CInputLayoutCacheGL::DestroyInputLayout( uint32_t hLayout )
{
	CAutoLockT<CThreadFastMutex> lock( m_Mutex );
	InputLayoutGL_t *pLayout = LayoutOf( hLayout );
	// References are counted on the layout, not per name. The test keeps surplus calls from taking
	// the count below zero.
	if ( pLayout && pLayout->RefCount() > 0 )
		pLayout->Release();
}

int32_t CInputLayoutCacheGL::GetInputLayoutFields( uint32_t hLayout, const RenderInputLayoutField_t **ppFields, int32_t *pCount )
{
	CAutoLockT<CThreadFastMutex> lock( m_Mutex );
	InputLayoutGL_t *pLayout = LayoutOf( hLayout );
	*ppFields = pLayout ? pLayout->GetFields() : nullptr;
	*pCount = pLayout ? pLayout->m_nFieldCount : 0;
	return *pCount;
}

// Layouts waiting as orphans are not counted.
int CInputLayoutCacheGL::LayoutCount()
{
	CAutoLockT<CThreadFastMutex> lock( m_Mutex );
	CUtlVector<InputLayoutGL_t *> distinct;
	for ( int i = 0; i < m_Layouts.Count(); ++i )
	{
		if ( m_Layouts[i] && !distinct.HasElement( m_Layouts[i] ) )
			distinct.AddToTail( m_Layouts[i] );
	}
	return distinct.Count();
}

void CInputLayoutCacheGL::SweepInputLayouts( uint32_t nFrame, CRenderDeviceBase *pDevice )
{
	CUtlVector<InputLayoutGL_t *> doomed;
	{
		CAutoLockT<CThreadFastMutex> lock( m_Mutex );
		int nNames = m_Names.GetNumStrings();
		for ( int h = 0; h < nNames && h < m_Layouts.Count(); ++h )
		{
			InputLayoutGL_t *pLayout = m_Layouts[h];
			if ( !pLayout )
				continue;
			if ( pLayout->RefCount() != 0 )
			{
				pLayout->CommitAttribMaps();
				continue;
			}
			// Strictly greater: a layout marked for frame 10 survives a sweep at 10 and goes at
			// 11. One that was never bound has 0 and goes at the first sweep from frame 1 on.
			if ( nFrame > pLayout->ReleaseFrame() )
			{
				if ( !doomed.HasElement( pLayout ) )
					doomed.AddToTail( pLayout );
				// Each name is cleared on its own pass while the layout is listed once. The
				// cleared name can later take different fields under the same handle.
				m_Layouts[h] = nullptr;
			}
		}
		// Runs backwards because FastRemove fills the hole with the last element, which has then
		// already been examined.
		for ( int i = m_Orphans.Count() - 1; i >= 0; --i )
		{
			if ( nFrame > m_Orphans[i]->ReleaseFrame() )
			{
				doomed.AddToTail( m_Orphans[i] );
				m_Orphans.FastRemove( i );
			}
		}
	}
	// Outside the mutex: destruction records on a render context.
	for ( int i = 0; i < doomed.Count(); ++i )
	{
		doomed[i]->Destroy( pDevice );
		delete doomed[i];
	}
}

void CInputLayoutCacheGL::ConcatentateInputLayouts( uint32_t nVariants, uint32_t *pOut, uint32_t nInputs, const uint32_t *pInputs,
	bool bNoInstanceIdExtras )
{
	// Writes every requested output, so pOut needs room for nVariants handles even when the call
	// is refused.
	auto fail = [&] {
		for ( uint32_t i = 0; i < nVariants; ++i )
			pOut[i] = INPUT_LAYOUT_INVALID;
	};
	if ( nVariants > INPUT_LAYOUT_VARIATION_COUNT )
	{
		fail();
		return;
	}
	uint32_t nKey = MurmurHash2( pInputs, int( 4 * nInputs ), 0x4A545EED );
	if ( auto h = m_Concatenations.Find( nKey ) )
	{
		memcpy( pOut, m_Concatenations.Element( h ).m_nHandles, sizeof( uint32_t ) * nVariants );
		return;
	}

	// Held to the end, so the layouts counted in the first pass are the ones copied in the second.
	CAutoLockT<CThreadFastMutex> lock( m_Mutex );
	int32_t nTotal = 0;
	for ( uint32_t i = 0; i < nInputs; ++i )
	{
		if ( InputLayoutGL_t *pLayout = LayoutOf( pInputs[i] ) )
			nTotal += pLayout->m_nFieldCount;
	}
	if ( nTotal == 0 )
	{
		fail();
		return;
	}
	// The limit of 13 leaves room for the largest set of extras: 13 + 3 = 16, the size of the
	// field arrays below.
	if ( nTotal > INPUT_LAYOUT_MAX_CONCATENATED_FIELDS )
	{
		fail();
		Warn( "%s: Can't concatenate input layouts with more than %d fields total!\n", "ConcatentateInputLayouts", INPUT_LAYOUT_MAX_CONCATENATED_FIELDS );
		return;
	}
	RenderInputLayoutField_t joined[INPUT_LAYOUT_MAX_FIELDS];
	int32_t nJoined = 0;
	int32_t nSlotRuns = 0;
	uint32_t nSlotBase = 0;
	for ( uint32_t i = 0; i < nInputs; ++i )
	{
		InputLayoutGL_t *pLayout = LayoutOf( pInputs[i] );
		if ( !pLayout )
			continue;
		int32_t nCopied = CopyInputLayoutFieldsRenumbered( *pLayout, INPUT_LAYOUT_MAX_FIELDS - nJoined, joined + nJoined, nSlotBase );
		nJoined += nCopied;
		// The next input starts one slot after the last copied row. This relies on rows being
		// sorted by slot, so that the last row has the highest.
		if ( nCopied > 0 )
			nSlotBase = joined[nJoined - 1].m_nSlot + 1;
		nSlotRuns += CountInputLayoutSlots( *pLayout );
	}
	char baseName[512];
	baseName[0] = 0;
	BuildInputLayoutName( sizeof( baseName ), baseName, nJoined, joined );

	// A field that a variant appends. Its slot is relative: 1 is the first slot after the joined
	// layouts, 2 the one after that.
	struct Extra_t
	{
		int32_t m_nIndex;
		uint32_t m_nFormat, m_nOffset, m_nSlot;
		RenderSlotType_t m_nSlotType;
		uint32_t m_nStepRate;
	};
	// Three rows of four floats at offsets 0, 16 and 32 of one per-instance slot, 48 bytes per
	// instance.
	static const Extra_t s_Mat3x4[] = { { 13, 2, 0, 1, RENDER_SLOT_PER_INSTANCE, 1 }, { 14, 2, 16, 1, RENDER_SLOT_PER_INSTANCE, 1 },
		{ 15, 2, 32, 1, RENDER_SLOT_PER_INSTANCE, 1 } };
	static const Extra_t s_InstanceId[] = { { 13, 34, 0, 1, RENDER_SLOT_PER_INSTANCE, 1 } };
	static const Extra_t s_Lightmap[] = { { 13, 34, 0, 1, RENDER_SLOT_PER_INSTANCE, 1 }, { 14, 11, 0, 2, RENDER_SLOT_PER_INSTANCE, 1 } };
	static const Extra_t s_Morph[] = { { 13, 34, 0, 1, RENDER_SLOT_PER_INSTANCE, 1 }, { 14, 41, 0, 2, RENDER_SLOT_PER_VERTEX, 0 } };
	// Indexed by variant number; variant 0 is the plain join.
	static const struct
	{
		const Extra_t *m_pExtras;
		int m_nCount;
	} s_Variants[INPUT_LAYOUT_VARIATION_COUNT] = { { nullptr, 0 }, { s_Mat3x4, 3 }, { s_InstanceId, 1 }, { s_Lightmap, 2 }, { s_Morph, 2 } };

	InputLayoutConcatEntry_t entry;
	for ( uint32_t i = 0; i < INPUT_LAYOUT_VARIATION_COUNT; ++i )
		entry.m_nHandles[i] = INPUT_LAYOUT_INVALID;
	for ( uint32_t v = 0; v < nVariants; ++v )
	{
		int nExtras = s_Variants[v].m_nCount;
		// Without extras these two ask for the same name and fields as variant 0. Variant 4 keeps
		// its extras whatever the flag.
		if ( bNoInstanceIdExtras && ( v == 2 || v == 3 ) )
			nExtras = 0;
		RenderInputLayoutField_t fields[INPUT_LAYOUT_MAX_FIELDS];
		memcpy( fields, joined, sizeof( RenderInputLayoutField_t ) * nJoined );
		char name[1024];
		snprintf( name, sizeof( name ), "%s", baseName );
		uint32_t nTableSlot = nExtras ? s_Variants[v].m_pExtras[0].m_nSlot : 0;
		uint32_t nSlot = uint32_t( nSlotRuns );
		for ( int e = 0; e < nExtras; ++e )
		{
			const Extra_t &x = s_Variants[v].m_pExtras[e];
			// Moves on only when the table's slot does, so extras with the same slot number share
			// a stream. With two joined slots, variant 3 puts its extras in slots 2 and 3.
			if ( x.m_nSlot > nTableSlot )
			{
				nSlot += x.m_nSlot - nTableSlot;
				nTableSlot = x.m_nSlot;
			}
			RenderInputLayoutField_t &f = fields[nJoined + e];
			// Clearing also terminates the name, of which only the eight letters are copied, and
			// keeps stray bytes out of the checksum.
			memset( &f, 0, sizeof( f ) );
			memcpy( f.m_pSemanticName, "texcoord", 8 );
			f.m_nSemanticIndex = x.m_nIndex;
			f.m_Format = x.m_nFormat;
			f.m_nOffset = x.m_nOffset;
			f.m_nSlot = nSlot;
			f.m_nSlotType = x.m_nSlotType;
			f.m_nInstanceStepRate = x.m_nStepRate;
			size_t nLen = strlen( name );
			// The suffix gives each variant its own name; in the example of slots 2 and 3 it is
			// "34_2_11_3_". Without it, variants with different fields would clash as duplicates.
			snprintf( name + nLen, sizeof( name ) - nLen, "%d_%d_", int( x.m_nFormat ), int( nSlot ) );
		}
		entry.m_nHandles[v] = FindOrCreateInputLayout( name, nJoined + nExtras, fields );
		pOut[v] = entry.m_nHandles[v];
	}
	m_Concatenations.Insert( nKey, entry );
}
