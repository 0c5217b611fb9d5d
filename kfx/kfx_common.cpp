/*
 * Holds shader file data and the arithmetic on its combos: type and source tables, attribute
 * values, static combo entries, combo ids, combo rules and lookups. A combo id is a mixed-radix
 * number, so SetComboStrides must run before values are turned into an id. ApplyComboRules zeroes
 * values that break a rule, pass after pass, until nothing changes. Bindings are gathered per
 * dynamic combo id, then KfxStaticComboData_t::Compact packs them into one flat array with ranges.
 * Resetting a shader file clears its programs and triggers the check of the variable source table,
 * whose result is kept in a shared atomic flag.
 */
#include "kfx/kfx_common.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kfx_bufferio.h"
#include "plin0/kstring.h"
#include "plin1/murmurhash2.h"

namespace
{
const Color kRed( 0xff0000ff );
// Stays false until CheckVariableSourceTable has found each row in place; atomic because different
// threads may build shader file data at once.
std::atomic<bool> g_bVariableSourceTableOk{ false };
} // namespace

// Messages can quote a caller's text (an expression, a file name) of any length:
// a long one is formatted on the heap rather than cut.
void KfxLogError( const char *pFmt, ... )
{
	// Leaves before any formatting when the channel would drop the message anyway.
	if ( !LoggingSystem_IsChannelEnabled( LOG_KFX, LS_WARNING ) )
		return;
	char text[2048];
	va_list args;
	va_start( args, pFmt );
	va_list copy;
	// The first vsnprintf consumes its argument list, so it gets a copy and the original stays
	// usable for a second pass over a long message.
	va_copy( copy, args );
	const int n = vsnprintf( text, sizeof( text ), pFmt, copy );
	va_end( copy );
	// vsnprintf returns the full length without the terminator, so 2047 characters still fit in
	// the buffer while 2048 would be cut and take the heap path with 2049 bytes.
	if ( n >= int( sizeof( text ) ) )
	{
		std::vector<char> longText( size_t( n ) + 1 );
		vsnprintf( longText.data(), longText.size(), pFmt, args );
		LoggingSystem_Log( LOG_KFX, LS_WARNING, kRed, "%s", longText.data() );
	}
	else
		LoggingSystem_Log( LOG_KFX, LS_WARNING, kRed, "%s", n < 0 ? "" : text );
	va_end( args );
}

// Indexed by type number, so row order is part of the contract: KfxIsTextureType relies on the
// samplers being rows 13 to 16, 22 and 23. New types belong at the end.
const KfxVariableTypeInfo_t g_KfxVariableTypes[KFX_TYPE_COUNT] = {
	{ "ERROR!", 0, 0, 0 },
	{ "float", 3, 1, 1 },
	{ "float2", 3, 2, 4 },
	{ "float3", 3, 3, 4 },
	{ "float4", 3, 4, 4 },
	{ "int", 2, 1, 1 },
	{ "int2", 2, 2, 4 },
	{ "int3", 2, 3, 4 },
	{ "int4", 2, 4, 4 },
	{ "bool", 1, 1, 5 },
	{ "bool2", 1, 2, 5 },
	{ "bool3", 1, 3, 5 },
	{ "bool4", 1, 4, 5 },
	{ "sampler1D", 4, 1, 3 },
	{ "sampler2D", 4, 1, 3 },
	{ "sampler3D", 4, 1, 3 },
	{ "samplerCUBE", 4, 1, 3 },
	{ "float3x3", 3, 12, 0 },
	{ "float4x3", 3, 12, 0 },
	{ "float4x4", 3, 16, 0 },
	{ "struct", 3, 1, 0 },
	{ "cbuffer", 8, 1, 0 },
	{ "samplerCUBEARRAY", 4, 1, 3 },
	{ "sampler2DARRAY", 4, 1, 3 },
};

// The texture types aren't contiguous: the two array samplers come after the matrix, struct and
// cbuffer rows.
bool KfxIsTextureType( int nType )
{
	return ( nType >= 13 && nType <= 16 ) || nType == 22 || nType == 23;
}

// The first field of each row must equal the row's index, since CheckVariableSourceTable compares
// them; inserting a row means renumbering those after it.
const KfxVariableSourceInfo_t s_shaderVariableSource[KFX_SOURCE_COUNT] = {
	{ 0, "__SetByArtist__", 0, 4, 1, 1, -1, -1 },
	{ 1, "__Attribute__", 0, 4, 1, 0, -1, -1 },
	{ 2, "__FeatureToInt__", 5, 1, 1, 1, -1, -1 },
	{ 3, "__FeatureToBool__", 9, 1, 1, 1, -1, -1 },
	{ 4, "__FeatureToFloat__", 1, 1, 1, 1, -1, -1 },
	{ 5, "__RenderStateLiteral__", 0, 1, 1, 1, -1, -1 },
	{ 6, "__Expression__", 0, 1, 1, 1, -1, -1 },
	{ 7, "__SetByArtistAndExpression__", 0, 1, 1, 1, -1, -1 },
	{ 8, "Viewport", 4, 4, 1, 0, -1, -1 },
	{ 9, "InvViewportSize", 2, 2, 1, 0, -1, -1 },
	{ 10, "TextureDim", 4, 4, 1, 0, -1, -1 },
	{ 11, "InvTextureDim", 4, 4, 1, 0, -1, -1 },
	{ 12, "TextureDimLog2", 4, 4, 1, 0, -1, -1 },
	{ 13, "TextureSheetData", 4, 4, 1, 0, -1, -1 },
};

// ---------------------------------------------------------------------------
// Attributes

KfxShaderAttribute_t::KfxShaderAttribute_t() : m_nNameToken( 0 ), m_nVariable( -1 ), m_nType( 0 ), m_nByteCount( 0 )
{
	memset( m_szName, 0, sizeof( m_szName ) );
	memset( m_Value, 0, sizeof( m_Value ) );
}

// The byte count must be zero before the assignment runs, because operator= first calls FreeBytes,
// which would otherwise delete an uninitialised pointer.
KfxShaderAttribute_t::KfxShaderAttribute_t( const KfxShaderAttribute_t &other ) : m_nByteCount( 0 )
{
	*this = other;
}

// Deep copy: a byte block is duplicated, so both attributes own separate memory and can be
// destroyed in any order.
KfxShaderAttribute_t &KfxShaderAttribute_t::operator=( const KfxShaderAttribute_t &other )
{
	// Without this test, self-assignment would free the bytes it is about to copy.
	if ( this == &other )
		return *this;
	FreeBytes();
	memcpy( m_szName, other.m_szName, sizeof( m_szName ) );
	m_nNameToken = other.m_nNameToken;
	m_nVariable = other.m_nVariable;
	m_nType = other.m_nType;
	if ( other.m_nByteCount )
	{
		m_pBytes = new uint8_t[other.m_nByteCount];
		memcpy( m_pBytes, other.m_pBytes, other.m_nByteCount );
		// The count is set only once the block exists, so if the allocation throws, the destructor
		// sees zero and frees nothing.
		m_nByteCount = other.m_nByteCount;
	}
	else
		memcpy( m_Value, other.m_Value, sizeof( m_Value ) );
	return *this;
}

KfxShaderAttribute_t::~KfxShaderAttribute_t()
{
	FreeBytes();
}

// A nonzero byte count is the sole sign that the value field holds an owned pointer. The field is
// then zeroed to remove the stale pointer; an inline value is left as it is.
void KfxShaderAttribute_t::FreeBytes()
{
	if ( m_nByteCount )
	{
		delete[] m_pBytes;
		m_nByteCount = 0;
		memset( m_Value, 0, sizeof( m_Value ) );
	}
}

// Reads component i of an inline value without a range check; i runs from 0 to 3 for a float4.
// memcpy avoids an aliasing or misaligned read.
float KfxShaderAttribute_t::GetFloat( int i ) const
{
	float f;
	memcpy( &f, m_Value + 4 * i, 4 );
	return f;
}

// Like the other typed setters, this frees an owned block first, since writing the value over its
// pointer would leak it. Only the first byte is written, and only that byte is compared for bools.
void KfxShaderAttribute_t::SetBool( bool b )
{
	FreeBytes();
	m_nType = KFX_TYPE_BOOL;
	m_Value[0] = b ? 1 : 0;
}

void KfxShaderAttribute_t::SetInt( int32_t n )
{
	FreeBytes();
	m_nType = KFX_TYPE_INT;
	memcpy( m_Value, &n, 4 );
}

void KfxShaderAttribute_t::SetFloat( float x )
{
	FreeBytes();
	m_nType = KFX_TYPE_FLOAT;
	memcpy( m_Value, &x, 4 );
}

void KfxShaderAttribute_t::SetFloat2( float x, float y )
{
	FreeBytes();
	m_nType = KFX_TYPE_FLOAT2;
	const float f[2] = { x, y };
	memcpy( m_Value, f, sizeof( f ) );
}

void KfxShaderAttribute_t::SetFloat3( float x, float y, float z )
{
	FreeBytes();
	m_nType = KFX_TYPE_FLOAT3;
	const float f[3] = { x, y, z };
	memcpy( m_Value, f, sizeof( f ) );
}

void KfxShaderAttribute_t::SetFloat4( float x, float y, float z, float w )
{
	FreeBytes();
	m_nType = KFX_TYPE_FLOAT4;
	const float f[4] = { x, y, z, w };
	memcpy( m_Value, f, sizeof( f ) );
}

// Takes a private copy. The old block is freed before the copy, so pBytes must not point into this
// attribute's own bytes. A zero count or null pointer leaves just the type, with no block owned.
void KfxShaderAttribute_t::SetBytes( int32_t nType, uint32_t nCount, const void *pBytes )
{
	FreeBytes();
	m_nType = nType;
	if ( nCount && pBytes )
	{
		m_pBytes = new uint8_t[nCount];
		memcpy( m_pBytes, pBytes, nCount );
		m_nByteCount = nCount;
	}
}

// Changes only the type and variable index; an inline value or owned block stays in place.
void KfxShaderAttribute_t::SetTypeAndVariable( int32_t nType, int32_t nVariable )
{
	m_nType = nType;
	m_nVariable = nVariable;
}

bool AttributesEqual( const KfxShaderAttribute_t &a, const KfxShaderAttribute_t &b )
{
	if ( a.m_nType != b.m_nType || a.m_nVariable != b.m_nVariable )
		return false;
	// A byte block is compared by length and content, even when a variable is named as well.
	if ( a.m_nByteCount )
		return a.m_nByteCount == b.m_nByteCount && memcmp( a.m_pBytes, b.m_pBytes, a.m_nByteCount ) == 0;
	// Both sides name the same variable here, so the literal value plays no part.
	if ( a.m_nVariable != -1 )
		return true;
	if ( b.m_nByteCount )
		return false;   // b's value field holds a pointer, not comparable bytes
	switch ( a.m_nType )
	{
	case KFX_TYPE_INT:
		return memcmp( a.m_Value, b.m_Value, 4 ) == 0;
	case KFX_TYPE_BOOL:
		return a.m_Value[0] == b.m_Value[0];
	case KFX_TYPE_FLOAT:
	case KFX_TYPE_FLOAT2:
	case KFX_TYPE_FLOAT3:
	case KFX_TYPE_FLOAT4:
		return memcmp( a.m_Value, b.m_Value, 16 ) == 0;
	// Types without an inline literal have nothing left to compare once type and variable match.
	default:
		return true;
	}
}

bool SameAttribute( const KfxShaderAttribute_t &a, const KfxShaderAttribute_t &b )
{
	return a.m_nNameToken == b.m_nNameToken && AttributesEqual( a, b );
}

// True when two attributes share a name but disagree, so both can't be kept under that name.
// Differently named attributes never conflict.
bool AttributesConflict( const KfxShaderAttribute_t &a, const KfxShaderAttribute_t &b )
{
	if ( a.m_nNameToken != b.m_nNameToken )
		return false;
	// Two sampler2D attributes that each name a variable are accepted even if the variables
	// differ, for example 3 and 7.
	if ( a.m_nType == KFX_TYPE_SAMPLER2D && b.m_nType == KFX_TYPE_SAMPLER2D && a.m_nVariable != -1 && b.m_nVariable != -1 )
		return false;
	return !AttributesEqual( a, b );
}

// ---------------------------------------------------------------------------
// Static-combo data

KfxStaticComboData_t::KfxStaticComboData_t() : m_nValueAndFlags( KFX_STATIC_COMBO_FREE ), m_nReferenceCount( 0 )
{
	m_BindingList.m_nFirstPosition = 0;
	m_BindingList.m_nSecondPosition = 0;
}

KfxStaticComboData_t::~KfxStaticComboData_t() = default;

// Returns the entry to its freshly constructed state, marked free, with its arrays released and
// its reference count at zero.
void KfxStaticComboData_t::Clear()
{
	m_nValueAndFlags = KFX_STATIC_COMBO_FREE;
	m_UsedDynamicCombos.Purge();
	m_DynamicBindingLists.Purge();
	m_FlatBindings.Purge();
	m_BindingRanges.Purge();
	m_DynamicPairs.Purge();
	m_BindingList.m_Bindings.Purge();
	m_BindingList.m_nFirstPosition = 0;
	m_BindingList.m_nSecondPosition = 0;
	m_RasterizerStates.Purge();
	m_DepthStencilStates.Purge();
	m_BlendStates.Purge();
	m_ProgramIndex.Purge();
	m_HullBytes.Purge();
	m_InputSignatures.Purge();
	m_ProgramHandles.Purge();
	m_Attributes.Purge();
	m_nReferenceCount.exchange( 0 );
}

namespace
{
// Keeps the rebuilt arrays equally long: a source array that ends before nFrom contributes the
// fallback instead of being read out of bounds.
template <class T>
void CopyEntry( CUtlVector<T> &to, const CUtlVector<T> &from, int nFrom, const T &fallback )
{
	to.AddToTail( nFrom < from.Count() ? from[nFrom] : fallback );
}

// Appends one list to the flat array and records where it went. Lists of 3, 0 and 2 bindings give
// starts 0, KFX_EMPTY_BINDING_RANGE and 3, so an empty range can't be mistaken for a real offset.
void AppendRange( KfxStaticComboData_t &data, const KfxVariableBindingList_t &list )
{
	KfxCompactBindingRange_t range;
	const int nCount = list.m_Bindings.Count();
	range.m_nStart = nCount ? uint32_t( data.m_FlatBindings.Count() ) : KFX_EMPTY_BINDING_RANGE;
	range.m_nCount = uint32_t( nCount );
	range.m_nZero = 0;
	range.m_nFirstPosition = int16_t( list.m_nFirstPosition );
	range.m_nSecondPosition = list.m_nSecondPosition;
	if ( nCount )
		data.m_FlatBindings.AddMultipleToTail( nCount, list.m_Bindings.Base() );
	data.m_BindingRanges.AddToTail( range );
}
} // namespace

// A dynamic combo stays when it has bindings or a program. When all stay the
// per-dynamic-combo arrays keep their indexing by dynamic combo id; otherwise they
// are rebuilt by compact index and m_UsedDynamicCombos maps that index to the id.
// Entries missing from a shorter per-dynamic-combo array read as "none".
void KfxStaticComboData_t::Compact()
{
	// Existing ranges mean the data is already packed, so a repeated call does nothing; without
	// binding lists there is nothing to pack.
	if ( m_BindingRanges.Count() || !m_DynamicBindingLists.Count() )
		return;
	const int nDynamic = m_DynamicBindingLists.Count();
	auto stays = [this]( int i ) { return m_DynamicBindingLists[i].m_Bindings.Count() > 0 || ( i < m_ProgramIndex.Count() && m_ProgramIndex[i] != -1 ); };
	// A first pass only counts, so that both output arrays can be sized once before they are
	// filled.
	int nKept = 0;
	int nBindings = 0;
	for ( int i = 0; i < nDynamic; ++i )
	{
		if ( stays( i ) )
		{
			++nKept;
			nBindings += m_DynamicBindingLists[i].m_Bindings.Count();
		}
	}
	m_FlatBindings.EnsureCapacity( nBindings );
	m_BindingRanges.EnsureCapacity( nKept );
	// Nothing is dropped, so m_UsedDynamicCombos isn't filled and the index of a range is the
	// dynamic combo id itself.
	if ( nKept == nDynamic )
	{
		for ( int i = 0; i < nDynamic; ++i )
			AppendRange( *this, m_DynamicBindingLists[i] );
		m_DynamicBindingLists.Purge();
		return;
	}
	CUtlVector<KfxDynamicPair_t> pairs;
	CUtlVector<int32_t> programIndex;
	CUtlVector<uint64_t> rasterizer, depthStencil, blend;
	CUtlVector<uint8_t> hull;
	CUtlVector<int32_t> signatures;
	const KfxDynamicPair_t kNoPair = { { 0xFF, 0xFF } };
	for ( int i = 0; i < nDynamic; ++i )
	{
		if ( !stays( i ) )
			continue;
		// With four dynamic combos of which 1 and 3 stay, this array becomes { 1, 3 }, and compact
		// index 1 stands for dynamic combo 3.
		m_UsedDynamicCombos.AddToTail( i );
		AppendRange( *this, m_DynamicBindingLists[i] );
		CopyEntry( pairs, m_DynamicPairs, i, kNoPair );
		CopyEntry( programIndex, m_ProgramIndex, i, -1 );
		// The state, hull and signature arrays are optional: one that was empty stays empty,
		// rather than being filled with fallbacks. Pairs and program indices are always rebuilt.
		if ( m_RasterizerStates.Count() )
			CopyEntry( rasterizer, m_RasterizerStates, i, uint64_t( 0 ) );
		if ( m_DepthStencilStates.Count() )
			CopyEntry( depthStencil, m_DepthStencilStates, i, uint64_t( 0 ) );
		if ( m_BlendStates.Count() )
			CopyEntry( blend, m_BlendStates, i, uint64_t( 0 ) );
		if ( m_HullBytes.Count() )
			CopyEntry( hull, m_HullBytes, i, uint8_t( 0 ) );
		if ( m_InputSignatures.Count() )
			CopyEntry( signatures, m_InputSignatures, i, -1 );
	}
	// The old lists and arrays can go only now, since the loop reads them both to decide what
	// stays and to copy the entries.
	m_DynamicBindingLists.Purge();
	m_DynamicPairs.Swap( pairs );
	m_ProgramIndex.Swap( programIndex );
	m_RasterizerStates.Swap( rasterizer );
	m_DepthStencilStates.Swap( depthStencil );
	m_BlendStates.Swap( blend );
	m_HullBytes.Swap( hull );
	m_InputSignatures.Swap( signatures );
}

// Grows raw storage and constructs the entry in place; Purge makes the matching destructor calls.
// Returns the new entry's index.
int CKfxStaticComboDataArray::AddToTail()
{
	m_Memory.EnsureCapacity( int64_t( m_nCount ) + 1 );
	new ( &m_Memory[m_nCount] ) KfxStaticComboData_t();
	return m_nCount++;
}

// The storage doesn't know which slots hold live objects, so entries are destroyed by hand, last
// to first, before the memory is released.
void CKfxStaticComboDataArray::Purge()
{
	for ( int i = m_nCount - 1; i >= 0; --i )
		m_Memory[i].~KfxStaticComboData_t();
	m_nCount = 0;
	m_Memory.Purge();
}

// ---------------------------------------------------------------------------
// Programs and shader files

KfxProgramData_t::KfxProgramData_t()
{
	Clear();
}

KfxProgramData_t::~KfxProgramData_t() = default;

void KfxProgramData_t::Clear()
{
	m_bLoaded = false;
	memset( m_szProgramName, 0, sizeof( m_szProgramName ) );
	memset( m_ProgramDigests, 0, sizeof( m_ProgramDigests ) );
	memset( m_VariableLayoutDigest, 0, sizeof( m_VariableLayoutDigest ) );
	m_nVariableSourceMax = 0;
	m_staticComboArray.Purge();
	m_staticComboRuleArray.Purge();
	m_dynamicComboArray.Purge();
	m_dynamicComboRuleArray.Purge();
	m_variableDescriptionArray.Purge();
	m_textureChannelProcessorArray.Purge();
	m_extConstantBufferDescriptionArray.Purge();
	m_vsInputSignatureArray.Purge();
	m_staticComboDataArray.Purge();
	m_staticComboIdArray.Purge();
	m_staticComboDataIndexArray.Purge();
	m_kcsStaticComboOffsets.Purge();
	m_kcsStaticComboIds.Purge();
}

KfxShaderFileData_t::KfxShaderFileData_t() : m_nCounter( 0 )
{
	ResetShaderFileData( *this );
}

// Stops at the first misplaced row and leaves the flag false, so each later reset checks and logs
// again; after a success the check is skipped.
void CheckVariableSourceTable()
{
	for ( int i = 0; i < KFX_SOURCE_COUNT; ++i )
	{
		if ( s_shaderVariableSource[i].m_nValue != i )
		{
			KfxLogError( "*** kfx_common(5855): Programmer Error! The order of KfxVariableSourceType_t does not match s_shaderVariableSource!\n" );
			return;
		}
	}
	g_bVariableSourceTableOk.store( true );
}

bool KfxVariableSourceTableOk()
{
	return g_bVariableSourceTableOk.load();
}

// Also used by the constructor, so a new object and a reused one start from the same state. The
// program slots are cleared in place, not removed.
void ResetShaderFileData( KfxShaderFileData_t &data )
{
	if ( !g_bVariableSourceTableOk.load() )
		CheckVariableSourceTable();
	memset( data.m_szShaderName, 0, sizeof( data.m_szShaderName ) );
	memset( data.m_szContentDirectory, 0, sizeof( data.m_szContentDirectory ) );
	data.m_bInPackage = false;
	memset( data.m_szRelativePath, 0, sizeof( data.m_szRelativePath ) );
	memset( data.m_szCompiledDirectory, 0, sizeof( data.m_szCompiledDirectory ) );
	data.m_nVersion = 0;
	data.m_Modes.Purge();
	for ( KfxProgramData_t &program : data.m_Programs )
		program.Clear();
	data.m_nCompileTarget = 11;
	data.m_Description.Set( "" );
	data.m_bDevShader = false;
	for ( bool &b : data.m_bProgramPresent )
		b = false;
	data.m_nCounter.exchange( 0, std::memory_order_seq_cst );
}

// ---------------------------------------------------------------------------
// Counts and ids

namespace
{
// Product of the inclusive ranges: 0..1 and 0..3 give 2 * 4 = 8, and no combos give 1, the single
// empty combination. The product isn't checked for overflow; GetComboCountChecked is.
uint64_t ComboCount( const CUtlVector<KfxCombo_t> &combos )
{
	uint64_t n = 1;
	for ( const KfxCombo_t &c : combos )
		n *= uint64_t( int64_t( c.m_nMax ) - c.m_nMin + 1 );
	return n;
}

// Names match without regard to case and the first match wins; -1 for a null or unknown name.
int32_t FindCombo( const CUtlVector<KfxCombo_t> &combos, const char *pszName )
{
	if ( !pszName )
		return -1;
	for ( int i = 0; i < combos.Count(); ++i )
	{
		if ( K_stricmp_fast( combos[i].m_szName, pszName ) == 0 )
			return i;
	}
	return -1;
}

// Adds each value's distance from its minimum times its stride. With ranges 0..1 and 1..3 the
// strides are 1 and 2, so values { 1, 3 } give 1 * 1 + 2 * 2 = 5. Values aren't checked against
// their ranges.
uint64_t ComboId( const CUtlVector<KfxCombo_t> &combos, const CUtlVector<int16_t> &values, const char *pszWho )
{
	// The 0 returned here is also a valid id, so only the log tells the two apart.
	if ( values.Count() != combos.Count() )
	{
		KfxLogError( "%s: Input vector has incorrect length\n", pszWho );
		return 0;
	}
	uint64_t nId = 0;
	for ( int i = 0; i < values.Count(); ++i )
		nId += uint64_t( int64_t( int32_t( values[i] ) - combos[i].m_nMin ) ) * combos[i].m_nStride;
	return nId;
}
} // namespace

uint64_t GetStaticComboCount( const KfxProgramData_t &program )
{
	return ComboCount( program.m_staticComboArray );
}

uint64_t GetDynamicComboCount( const KfxProgramData_t &program )
{
	return ComboCount( program.m_dynamicComboArray );
}

// Fails on an empty range or when the product exceeds 64 bits, and then leaves *pnCount untouched.
bool GetComboCountChecked( const CUtlVector<KfxCombo_t> &combos, uint64_t *pnCount )
{
	uint64_t n = 1;
	for ( const KfxCombo_t &c : combos )
	{
		const int64_t nRange = int64_t( c.m_nMax ) - c.m_nMin + 1;
		// The range is tested while still signed: a minimum of 2 with a maximum of 0 gives -1,
		// which would become a huge factor once cast.
		if ( nRange < 1 || __builtin_mul_overflow( n, uint64_t( nRange ), &n ) )
			return false;
	}
	*pnCount = n;
	return true;
}

int32_t FindStaticComboIndex( const KfxProgramData_t &program, const char *pszName )
{
	return FindCombo( program.m_staticComboArray, pszName );
}

int32_t FindDynamicComboIndex( const KfxProgramData_t &program, const char *pszName )
{
	return FindCombo( program.m_dynamicComboArray, pszName );
}

uint64_t CalcStaticComboIdFromValues( const KfxProgramData_t &program, const CUtlVector<int16_t> &values )
{
	return ComboId( program.m_staticComboArray, values, "CalcStaticComboIdFromValues" );
}

uint64_t CalcDynamicComboIdFromValues( const KfxProgramData_t &program, const CUtlVector<int16_t> &values )
{
	return ComboId( program.m_dynamicComboArray, values, "CalcDynamicComboIdFromValues" );
}

// The first combo varies fastest, and each stride is the product of the ranges before it: ranges
// of 2, 4 and 3 values give strides 1, 2 and 8. Run it again after combos are added, reordered or
// given new ranges, or ids will be wrong.
void SetComboStrides( CUtlVector<KfxCombo_t> &combos )
{
	if ( combos.IsEmpty() )
		return;
	combos[0].m_nStride = 1;
	for ( int i = 1; i < combos.Count(); ++i )
		combos[i].m_nStride = combos[i - 1].m_nStride * uint64_t( int64_t( combos[i - 1].m_nMax ) - combos[i - 1].m_nMin + 1 );
}

// Linear search, so the ids may be in any order; returns the position in the id array or -1.
int32_t FindStaticComboDataIndex( const KfxProgramData_t &program, int64_t nId )
{
	for ( int i = 0; i < program.m_staticComboIdArray.Count(); ++i )
	{
		if ( program.m_staticComboIdArray[i] == nId )
			return i;
	}
	return -1;
}

// Binary search, which needs the ids in ascending order. The result points into the program's own
// array, so it holds only until that array changes.
const uint32_t *FindKcsStaticComboOffset( const KfxProgramData_t &program, uint64_t nId )
{
	const CUtlVector<uint64_t> &ids = program.m_kcsStaticComboIds;
	int nLow = 0;
	int nHigh = ids.Count() - 1;
	// The offsets have one entry more than the ids; an id without its offset is not found.
	if ( nHigh >= program.m_kcsStaticComboOffsets.Count() )
		nHigh = program.m_kcsStaticComboOffsets.Count() - 1;
	// The bounds are inclusive and signed, so an empty array starts with nHigh at -1 and skips the
	// loop.
	while ( nLow <= nHigh )
	{
		const int nMid = nLow + ( nHigh - nLow ) / 2;
		if ( ids[nMid] == nId )
			return &program.m_kcsStaticComboOffsets[nMid];
		if ( ids[nMid] < nId )
			nLow = nMid + 1;
		else
			nHigh = nMid - 1;
	}
	return nullptr;
}

// ---------------------------------------------------------------------------
// Rules

namespace
{
// The value an argument names, null when its type or index has none.
int16_t *ArgValue( const KfxComboRule_t &rule, int i, const KfxComboValueArray_t arrays[4] )
{
	const uint32_t nType = rule.m_nArgType[i];
	// The argument type selects one of the four value arrays, so anything above 3 has no array to
	// look in.
	if ( nType > 3 )
		return nullptr;
	const KfxComboValueArray_t &values = arrays[nType];
	const int nIndex = rule.m_nArgIndex[i];
	if ( !values.m_pValues || nIndex < 0 || nIndex >= values.m_nCount )
		return nullptr;
	return &values.m_pValues[nIndex];
}

// A required value of -1 accepts any nonzero value; otherwise the match is exact, so an argument
// that requires 0 is active while its value is 0. An argument that can't be resolved counts as
// inactive.
bool ArgActive( const KfxComboRule_t &rule, int i, const KfxComboValueArray_t current[4] )
{
	const int16_t *pValue = ArgValue( rule, i, current );
	if ( !pValue )
		return false;
	return rule.m_nArgValue[i] == -1 ? *pValue != 0 : *pValue == rule.m_nArgValue[i];
}

// Returns false when the argument isn't in a writable array, which lets callers protect some
// values by leaving their array out.
bool ClearArg( const KfxComboRule_t &rule, int i, const KfxComboValueArray_t writable[4] )
{
	int16_t *pValue = ArgValue( rule, i, writable );
	if ( !pValue )
		return false;
	*pValue = 0;
	return true;
}
} // namespace

// Activity is read from current and clears go to writable. Where both refer to the same storage, a
// clear is seen at once by the rules that follow, so rule order can affect the result.
void ApplyComboRules( const CUtlVector<KfxComboRule_t> &rules, const KfxComboValueArray_t current[4], const KfxComboValueArray_t writable[4] )
{
	// Clearing one value can break a rule that was already met, so passes repeat until one clears
	// nothing. The cap ends cases that never settle, such as an active argument that requires 0
	// and is cleared to 0 each time.
	for ( int nPass = 0; nPass < 100; ++nPass )
	{
		bool bChanged = false;
		for ( const KfxComboRule_t &rule : rules )
		{
			// Clamped so that a bad count can't index past the rule's argument arrays.
			const int nArgs = rule.m_nArgCount < 0 ? 0 : ( rule.m_nArgCount > KFX_MAX_RULE_ARGS ? KFX_MAX_RULE_ARGS : rule.m_nArgCount );
			if ( rule.m_nType == KFX_RULE_CHILD_OF || rule.m_nType == KFX_RULE_REQUIRES_N )
			{
				// Argument 0 depends on the others: if it is active, at least m_nN of the rest
				// must be too, or it is cleared. With m_nN at 1 and values 1, 0, 0, the first
				// becomes 0.
				if ( nArgs < 1 || !ArgActive( rule, 0, current ) )
					continue;
				int nActive = 0;
				for ( int i = 1; i < nArgs; ++i )
					nActive += ArgActive( rule, i, current ) ? 1 : 0;
				if ( nActive < rule.m_nN && ClearArg( rule, 0, writable ) )
					bChanged = true;
			}
			else if ( rule.m_nType == KFX_RULE_ALLOW_N )
			{
				// The first m_nN active arguments are kept, so argument order is priority: with
				// m_nN at 1, values 1, 0, 1 become 1, 0, 0.
				int c = 0;
				for ( int i = 0; i < nArgs; ++i )
				{
					if ( !ArgActive( rule, i, current ) )
						continue;
					if ( c >= rule.m_nN )
					{
						// A surplus argument is cleared only if its type is the rule's own kind;
						// one of another kind stays as it is.
						if ( rule.m_nArgType[i] == rule.m_nKind && ClearArg( rule, i, writable ) )
							bChanged = true;
					}
					else
						++c;
				}
			}
		}
		if ( !bChanged )
			break;
	}
}

// Wraps the vectors without copying, so clears land directly in the caller's data. Pass the same
// vector in both sets for values the rules may change.
void ApplyComboRulesToValueSets( const CUtlVector<KfxComboRule_t> &rules, CUtlVector<int16_t> *const pValues[4],
	CUtlVector<int16_t> *const pWritable[4] )
{
	KfxComboValueArray_t current[4];
	KfxComboValueArray_t writable[4];
	for ( int i = 0; i < 4; ++i )
	{
		if ( pValues[i] )
			current[i] = { pValues[i]->Base(), pValues[i]->Count() };
		if ( pWritable[i] )
			writable[i] = { pWritable[i]->Base(), pWritable[i]->Count() };
	}
	ApplyComboRules( rules, current, writable );
}

// Reuses an entry only if name, both values and the members in order all match; buffers with the
// same name but different members get separate entries. Returns the entry's index.
int32_t FindOrAddExtConstantBufferDescription( KfxProgramData_t &program, const KfxExtConstantBufferDescription_t &description )
{
	CUtlVector<KfxExtConstantBufferDescription_t> &all = program.m_extConstantBufferDescriptionArray;
	for ( int i = 0; i < all.Count(); ++i )
	{
		const KfxExtConstantBufferDescription_t &d = all[i];
		if ( strcmp( d.m_szName, description.m_szName ) != 0 || d.m_nValueA != description.m_nValueA || d.m_nValueB != description.m_nValueB ||
			 d.m_Members.Count() != description.m_Members.Count() )
			continue;
		bool bSame = true;
		// The member counts were found equal above, so one index serves both lists.
		for ( int m = 0; m < d.m_Members.Count() && bSame; ++m )
		{
			const KfxExtConstantBufferMember_t &a = d.m_Members[m];
			const KfxExtConstantBufferMember_t &b = description.m_Members[m];
			bSame = strcmp( a.m_szName, b.m_szName ) == 0 && memcmp( a.m_nValues, b.m_nValues, sizeof( a.m_nValues ) ) == 0;
		}
		if ( bSame )
			return i;
	}
	return all.AddToTail( description );
}

// ---------------------------------------------------------------------------
// Vertex input elements and the rest

bool VsInputElementsEqual( const VsInputSignatureElement_t &a, const VsInputSignatureElement_t &b )
{
	// m_pSemantic is compared without regard to case, the two other names exactly.
	return strncmp( a.m_pName, b.m_pName, 64 ) == 0 && strncmp( a.m_pD3DSemanticName, b.m_pD3DSemanticName, 64 ) == 0 &&
		   a.m_nD3DSemanticIndex == b.m_nD3DSemanticIndex && K_strnicmp_fast( a.m_pSemantic, b.m_pSemantic, 64 ) == 0;
}

// Orders by D3D semantic name, then index as a signed number, then name, then semantic. The last
// comparison is case-sensitive, so elements that VsInputElementsEqual accepts as equal may still
// be ordered.
bool VsInputElementLess( const VsInputSignatureElement_t &a, const VsInputSignatureElement_t &b )
{
	if ( int n = strncmp( a.m_pD3DSemanticName, b.m_pD3DSemanticName, 64 ) )
		return n < 0;
	if ( a.m_nD3DSemanticIndex != b.m_nD3DSemanticIndex )
		return int32_t( a.m_nD3DSemanticIndex ) < int32_t( b.m_nD3DSemanticIndex );
	if ( int n = strncmp( a.m_pName, b.m_pName, 64 ) )
		return n < 0;
	return strncmp( a.m_pSemantic, b.m_pSemantic, 64 ) < 0;
}

// "abc" gives "bc"; a null, empty or one-character text gives an empty string.
void MakeStringAfterFirstChar( CUtlHeapString &out, const char *pszText )
{
	out.Set( ( pszText && *pszText ) ? pszText + 1 : "" );
}

// Strict order over 16 bytes, taken as four native 32-bit words, not as memcmp would order them.
// On a little-endian machine a key starting 01 00 00 00 reads as 1 and sorts before one starting
// 00 01 00 00, which reads as 256.
bool Md5KeyLess( const uint8_t *a, const uint8_t *b )
{
	for ( int i = 0; i < 4; ++i )
	{
		uint32_t x, y;
		memcpy( &x, a + 4 * i, 4 );
		memcpy( &y, b + 4 * i, 4 );
		if ( x != y )
			return x < y;
	}
	return false;
}
