/*
 * Converts shader data to and from the compiled file format, in binary or text buffers. Serialize
 * and Unserialize functions come in pairs that must handle the same fields in the same order,
 * because the stream carries no field tags. A program section holds digests, description arrays, a
 * directory of static combo ids and offsets, and then one length-prefixed block per static combo;
 * features combos can share blocks. Readers compare counts with the bytes left before they
 * allocate, and answer false after a failed check. They can leave partly filled data, which the
 * caller must then discard.
 */
#include "kfx/kfx_kcs.h"

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "kfx/kfx_lzma_buffer.h"
#include "kfx/kfx_programblobstore.h"
#include "kfx/kfx_stackmachine.h"
#include "kfx_bufferio.h"
#include "plin1/parallelprocessor.h"

using namespace kfxio;

namespace
{
const char kMagic[4] = { 'k', 'c', 's', '2' };
constexpr int kLzmaDictionaryExponent = 18;
// The number of static combos one worker job handles; they share that job's output buffer.
constexpr int kComboUnit = 256;

// Accepts 0 to nMax inclusive. The unsigned cast covers negative values with the same comparison:
// -1 becomes 4294967295 and fails. nMax itself must not be negative.
bool CheckRange( const char *pszName, int32_t n, int nMax )
{
	if ( uint32_t( n ) > uint32_t( nMax ) )
	{
		KfxLogError( "KFX value %s out of range %d-%d: %d\n", pszName, 0, nMax, n );
		return false;
	}
	return true;
}

// A count of elements that each take at least nMinBytes in a binary buffer (at
// least one byte in a text buffer) must fit the bytes left.
bool CheckFits( CUtlBuffer &buf, const char *pszName, int64_t nCount, int nMinBytes )
{
	// The product is formed in 64 bits: a damaged count of 2147483647 times 480 bytes does not
	// wrap, and is refused before memory is requested for it.
	const int64_t nNeed = nCount * ( buf.IsText() ? 1 : nMinBytes );
	if ( nCount < 0 || nNeed > BytesLeft( buf ) )
	{
		KfxLogError( "KFX value %s: %lld entries cannot fit the %lld bytes left\n", pszName, (long long)nCount, (long long)BytesLeft( buf ) );
		return false;
	}
	return true;
}

// A read past the end sets the buffer's get-overflow flag, so one call after a run of reads covers
// the whole run. Values from such a run must not be used as counts or indices before this check.
bool CheckIntact( CUtlBuffer &buf, const char *pszWhat )
{
	if ( buf.GetErrorFlags() & CUtlBuffer::GET_OVERFLOW )
	{
		KfxLogError( "KFX data ends inside %s\n", pszWhat );
		return false;
	}
	return true;
}

// A NUL-terminated string: at most nCapacity - 1 characters kept, the rest of it
// skipped. False when the data ends before its NUL.
const char *PeekCString( CUtlBuffer &buf, int *pnLength )
{
	// Finds the string without moving the read position: the caller copies it and then seeks past
	// n + 1 bytes. The returned pointer leads into the buffer's own memory.
	const int64_t nLeft = BytesLeft( buf );
	// The search window is 65536 bytes, so a string of 65535 characters plus its NUL is the
	// longest that can be found; a longer one counts as unterminated.
	const int nPeek = int( nLeft < 65536 ? nLeft : 65536 );
	const char *p = nPeek > 0 ? static_cast<const char *>( buf.PeekGet( nPeek, 0 ) ) : nullptr;
	const void *pNul = p ? memchr( p, 0, size_t( nPeek ) ) : nullptr;
	if ( !pNul )
	{
		// Moving to the end and asking for one more byte makes later CheckIntact calls fail too,
		// even if a caller ignores the null.
		buf.SeekGet( CUtlBuffer::SEEK_TAIL, 0 );
		buf.CheckGet( 1 );   // sets the get-overflow bit
		return nullptr;
	}
	*pnLength = int( static_cast<const char *>( pNul ) - p );
	return p;
}

// An overlong string is shortened but consumed whole, which keeps the reader in step: with
// capacity 64, a string of 70 characters keeps 63 and advances 71 bytes. On failure pDest is an
// empty string.
bool GetCString( CUtlBuffer &buf, char *pDest, int nCapacity, const char *pszWhat )
{
	pDest[0] = 0;
	int n = 0;
	const char *p = PeekCString( buf, &n );
	if ( !p )
	{
		KfxLogError( "KFX %s has no terminating NUL inside the data\n", pszWhat );
		return false;
	}
	const int nKeep = n < nCapacity - 1 ? n : nCapacity - 1;
	memcpy( pDest, p, size_t( nKeep ) );
	pDest[nKeep] = 0;
	buf.SeekGet( CUtlBuffer::SEEK_CURRENT, n + 1 );
	return true;
}

void PutCString( CUtlBuffer &buf, const char *psz, int nCapacity )
{
	// strnlen keeps the read inside the field when its nCapacity characters hold no NUL; the
	// terminator is written separately below.
	const size_t n = strnlen( psz, size_t( nCapacity ) );
	PutRaw( buf, psz, int( n ) );
	const char nul = 0;
	buf.Put( &nul, 1 );
}

// Reads a count and then decodes that many elements. nMinBytes is the smallest binary size of one
// element and must follow the matching serializer. The array has to arrive empty, since elements
// are added at the tail but decoded from index 0. A refused element ends the read with the array
// already at full length.
template <class T, class F>
bool ReadArray( CUtlBuffer &buf, const char *pszName, int nMax, int nMinBytes, CUtlVector<T> &array, F decode )
{
	const int32_t n = GetI32( buf );
	if ( !CheckIntact( buf, pszName ) || !CheckRange( pszName, n, nMax ) || !CheckFits( buf, pszName, n, nMinBytes ) )
		return false;
	array.AddMultipleToTail( n );
	for ( int i = 0; i < n; ++i )
	{
		if ( !decode( buf, array[i] ) )
			return false;
	}
	return CheckIntact( buf, pszName );
}

// Writes the int32 count and then the elements, the layout that ReadArray expects.
template <class T, class F>
void WriteArray( CUtlBuffer &buf, const CUtlVector<T> &array, F encode )
{
	PutI32( buf, array.Count() );
	for ( const T &e : array )
		encode( buf, e );
}

// The message is logged under the function name passed in, not this helper's, and goes through
// "%s" so that its text is not taken as a format.
void LogCompressedDataError( const char *pszFunction, const char *pszText )
{
	if ( LoggingSystem_IsChannelEnabled( LOG_KFX, LS_ERROR ) )
		LoggingSystem_Log( LOG_KFX, LS_ERROR, LeafCodeInfo_t{ __FILE__, __LINE__, pszFunction }, "%s", pszText );
}

// Arguments in use name a value array by type and an index in it; the indices into
// the program's own combo arrays are checked here (features only in the features
// program, which holds them).
bool CheckRuleArguments( const CUtlVector<KfxComboRule_t> &rules, const KfxProgramData_t &program, int nProgramIndex, const char *pszName )
{
	for ( const KfxComboRule_t &rule : rules )
	{
		for ( int i = 0; i < rule.m_nArgCount; ++i )
		{
			const uint32_t nType = rule.m_nArgType[i];
			// INT_MAX stands for no limit: an int16_t index cannot reach it. That covers feature
			// arguments outside the features program, where the array they point into is not at
			// hand. Negative indices were already refused by UnserializeComboRule.
			int nLimit = INT_MAX;
			if ( nType == KFX_ARG_STATIC || ( nType == KFX_ARG_FEATURE && nProgramIndex == KFX_PROGRAM_FEATURES ) )
				nLimit = program.m_staticComboArray.Count();
			else if ( nType == KFX_ARG_DYNAMIC )
				nLimit = program.m_dynamicComboArray.Count();
			if ( rule.m_nArgIndex[i] >= nLimit )
			{
				KfxLogError( "KFX value %s argument index out of range %d-%d: %d\n", pszName, 0, nLimit - 1, rule.m_nArgIndex[i] );
				return false;
			}
		}
	}
	return true;
}

// The ranges come from the file, so their product has to be checked before combo ids are built on
// it. For example, 64 combos of two values each would need 2^64, one more than the largest 64-bit
// number.
bool CheckComboCount( const CUtlVector<KfxCombo_t> &combos, const char *pszName )
{
	uint64_t n;
	if ( !GetComboCountChecked( combos, &n ) )
	{
		KfxLogError( "KFX value %s: the combos' ranges give no combo count that fits 64 bits\n", pszName );
		return false;
	}
	return true;
}
} // namespace

// ---------------------------------------------------------------------------
// Compact count

void PutCompactCount( CUtlBuffer &buf, uint32_t n )
{
	// Small counts take two bytes. The value 65535 is reserved as a marker for a 32-bit count
	// behind it, so 65534 is written as one number while 65535 itself needs the marker and the
	// long form, six bytes in binary.
	if ( n < 65535 )
	{
		PutU16( buf, uint16_t( n ) );
		return;
	}
	PutU16( buf, 65535 );
	PutU32( buf, n );
}

uint32_t GetCompactCount( CUtlBuffer &buf )
{
	// Below the marker the 16-bit number is the count itself; at 65535 the real count follows.
	const uint16_t n = GetU16( buf );
	return n < 65535 ? n : GetU32( buf );
}

// ---------------------------------------------------------------------------
// Records

void SerializeCombo( CUtlBuffer &buf, const KfxCombo_t &combo )
{
	// The part before the option names takes 64 + 64 + 6 * 4 = 152 bytes, the minimum that
	// UnserializeProgramSection passes to ReadArray, so the two have to change together. The
	// stride and the name token are not written; the reader rebuilds them.
	PutRaw( buf, combo.m_szName, 64 );
	PutRaw( buf, combo.m_szLabel, 64 );
	PutI32( buf, int32_t( combo.m_nKind ) );
	PutI32( buf, combo.m_nMin );
	PutI32( buf, combo.m_nMax );
	PutI32( buf, combo.m_nSourceIndex );
	PutI32( buf, combo.m_nFeatureIndex );
	PutI32( buf, combo.m_OptionNames.Count() );
	for ( const CUtlHeapString &name : combo.m_OptionNames )
	{
		const char *psz = name.Get();
		buf.Put( psz, int( strlen( psz ) ) + 1 );
	}
}

// Fills a combo from the layout above. The 32-bit numbers are narrowed to the 16-bit fields that
// SerializeCombo widened, and the name token is computed again from the name.
bool UnserializeCombo( CUtlBuffer &buf, KfxCombo_t &combo )
{
	GetText( buf, combo.m_szName, 64 );
	GetText( buf, combo.m_szLabel, 64 );
	combo.m_nNameToken = KfxMakeStringToken( combo.m_szName );
	combo.m_nKind = uint32_t( GetI32( buf ) );
	combo.m_nMin = int16_t( GetI32( buf ) );
	combo.m_nMax = int16_t( GetI32( buf ) );
	combo.m_nSourceIndex = int16_t( GetI32( buf ) );
	combo.m_nFeatureIndex = int16_t( GetI32( buf ) );
	// A placeholder: a stride depends on the other combos, so SetComboStrides fills it in once the
	// arrays have been read.
	combo.m_nStride = 0;
	const int32_t nOptions = GetI32( buf );
	// An option name takes at least one byte, its NUL, hence the minimum of 1.
	if ( !CheckIntact( buf, "a combo" ) || !CheckFits( buf, "combo option count", nOptions, 1 ) )
		return false;
	combo.m_OptionNames.AddMultipleToTail( nOptions );
	for ( CUtlHeapString &name : combo.m_OptionNames )
	{
		int n = 0;
		const char *p = PeekCString( buf, &n );
		if ( !p )
		{
			KfxLogError( "KFX combo option name has no terminating NUL inside the data\n" );
			return false;
		}
		name.SetFromBuffer( p, n );
		buf.SeekGet( CUtlBuffer::SEEK_CURRENT, n + 1 );
	}
	return true;
}

// All argument slots are written, also those beyond m_nArgCount, which gives the record a fixed
// size. Types shrink to one byte each, while the 16-bit indices are widened to 32 bits.
void SerializeComboRule( CUtlBuffer &buf, const KfxComboRule_t &rule )
{
	PutI32( buf, int32_t( rule.m_nType ) );
	PutI32( buf, int32_t( rule.m_nKind ) );
	uint8_t types[KFX_MAX_RULE_ARGS];
	for ( int i = 0; i < KFX_MAX_RULE_ARGS; ++i )
		types[i] = uint8_t( rule.m_nArgType[i] );
	PutRaw( buf, types, sizeof( types ) );
	for ( int16_t n : rule.m_nArgIndex )
		PutI32( buf, n );
	for ( int32_t n : rule.m_nArgValue )
		PutI32( buf, n );
	PutI32( buf, rule.m_nN );
	PutI32( buf, rule.m_nArgCount );
	for ( int32_t n : rule.m_nReserved )
		PutI32( buf, n );
	PutRaw( buf, rule.m_szErrorText, 256 );
}

bool UnserializeComboRule( CUtlBuffer &buf, KfxComboRule_t &rule )
{
	rule.m_nType = uint32_t( GetI32( buf ) );
	rule.m_nKind = uint32_t( GetI32( buf ) );
	// Read as signed bytes so that a type of 0xFFFFFFFF, cut to 0xFF by the writer, is extended
	// back to 0xFFFFFFFF instead of becoming 255.
	int8_t types[KFX_MAX_RULE_ARGS];
	GetRaw( buf, types, sizeof( types ) );
	for ( int i = 0; i < KFX_MAX_RULE_ARGS; ++i )
		rule.m_nArgType[i] = uint32_t( int32_t( types[i] ) );
	for ( int16_t &n : rule.m_nArgIndex )
		n = int16_t( GetI32( buf ) );
	for ( int32_t &n : rule.m_nArgValue )
		n = GetI32( buf );
	rule.m_nN = GetI32( buf );
	rule.m_nArgCount = GetI32( buf );
	for ( int32_t &n : rule.m_nReserved )
		n = GetI32( buf );
	GetText( buf, rule.m_szErrorText, 256 );
	// The argument count must pass before the loop below uses it to index arrays of
	// KFX_MAX_RULE_ARGS slots.
	if ( !CheckIntact( buf, "a combo rule" ) || !CheckRange( "rule argCount", rule.m_nArgCount, KFX_MAX_RULE_ARGS ) )
		return false;
	for ( int i = 0; i < rule.m_nArgCount; ++i )
	{
		// Only the arguments in use are checked; unused slots may hold other values. The upper
		// limit of an index depends on the program's combo arrays and is left to
		// CheckRuleArguments.
		if ( rule.m_nArgType[i] < KFX_ARG_FEATURE || rule.m_nArgType[i] > KFX_ARG_DYNAMIC || rule.m_nArgIndex[i] < 0 )
		{
			KfxLogError( "KFX rule argument %d has type %d and index %d\n", i, int( rule.m_nArgType[i] ), rule.m_nArgIndex[i] );
			return false;
		}
	}
	return true;
}

// The record varies in length: the expression is present only for the two sources that have one,
// so the source is written before it. bWithRegister is not recorded in the stream and has to be
// the same when reading.
void SerializeVariableDescription( CUtlBuffer &buf, const KfxVariableDescription_t &var, bool bWithRegister )
{
	PutRaw( buf, var.m_szName, 64 );
	PutRaw( buf, var.m_szSecondName, 64 );
	PutI32( buf, var.m_nValueA );
	PutF32( buf, var.m_flValueB );
	PutRaw( buf, var.m_szTokenName, 64 );
	PutI32( buf, var.m_nSource );
	if ( var.m_nSource == KFX_SOURCE_EXPRESSION || var.m_nSource == KFX_SOURCE_SET_BY_ARTIST_AND_EXPRESSION )
	{
		// The size is held to 0 up to KFX_MAX_EXPRESSION_BYTES, so the copy stays inside the array
		// and the reader's limit is met.
		const int n = var.m_nExpressionSize < 0 ? 0 : ( var.m_nExpressionSize > KFX_MAX_EXPRESSION_BYTES ? KFX_MAX_EXPRESSION_BYTES : var.m_nExpressionSize );
		PutU32( buf, uint32_t( n ) );
		PutRaw( buf, var.m_ExpressionBytes, n );
	}
	PutI32( buf, var.m_nTextureVariable );
	PutI32( buf, var.m_nType );
	PutI32( buf, var.m_nKind );
	if ( bWithRegister )
		PutI32( buf, var.m_nRegister );
	PutI32( buf, var.m_nValueC );
	PutI32( buf, var.m_nConstantBuffer );
	PutRaw( buf, var.m_szThirdName, 64 );
	for ( int32_t n : var.m_nIntegers )
		PutI32( buf, n );
	for ( float f : var.m_flFloats )
		PutF32( buf, f );
	PutI32( buf, var.m_nValueD );
	PutU32( buf, var.m_nProcessorCount );
	// Every processor slot is written whatever m_nProcessorCount says, which keeps this part at a
	// fixed size.
	for ( int32_t n : var.m_nProcessors )
		PutI32( buf, n );
	PutRaw( buf, var.m_szTextE, 32 );
	PutRaw( buf, var.m_szTextF, 32 );
}

bool UnserializeVariableDescription( CUtlBuffer &buf, KfxVariableDescription_t &var, bool bWithRegister )
{
	// Clears what the reads below may leave untouched, such as the expression bytes of a variable
	// whose source has no expression.
	memset( &var, 0, sizeof( var ) );
	GetText( buf, var.m_szName, 64 );
	GetText( buf, var.m_szSecondName, 64 );
	var.m_nValueA = GetI32( buf );
	var.m_flValueB = GetF32( buf );
	GetText( buf, var.m_szTokenName, 64 );
	var.m_nToken = KfxMakeStringToken( var.m_szTokenName );
	var.m_nSource = GetI32( buf );
	if ( var.m_nSource == KFX_SOURCE_EXPRESSION || var.m_nSource == KFX_SOURCE_SET_BY_ARTIST_AND_EXPRESSION )
	{
		const uint32_t n = GetU32( buf );
		// Checked at once rather than at the end, because the next read copies n bytes into a
		// fixed array.
		if ( n > KFX_MAX_EXPRESSION_BYTES )
		{
			KfxLogError( "KFX value expression size out of range %d-%d: %u\n", 0, KFX_MAX_EXPRESSION_BYTES, n );
			return false;
		}
		var.m_nExpressionSize = int32_t( n );
		GetRaw( buf, var.m_ExpressionBytes, int( n ) );
	}
	var.m_nTextureVariable = GetI32( buf );
	var.m_nType = GetI32( buf );
	var.m_nKind = GetI32( buf );
	// When the stream has no register, -1 marks it as not set.
	var.m_nRegister = bWithRegister ? GetI32( buf ) : -1;
	var.m_nValueC = GetI32( buf );
	var.m_nConstantBuffer = GetI32( buf );
	GetText( buf, var.m_szThirdName, 64 );
	for ( int32_t &n : var.m_nIntegers )
		n = GetI32( buf );
	for ( float &f : var.m_flFloats )
		f = GetF32( buf );
	var.m_nValueD = GetI32( buf );
	var.m_nProcessorCount = GetU32( buf );
	for ( int32_t &n : var.m_nProcessors )
		n = GetI32( buf );
	GetText( buf, var.m_szTextE, 32 );
	GetText( buf, var.m_szTextF, 32 );
	if ( !CheckIntact( buf, "a variable" ) )
		return false;
	// m_nProcessors holds a fixed number of entries, so a larger count would later lead past its
	// end.
	if ( var.m_nProcessorCount > KFX_MAX_TEXTURE_PROCESSORS )
	{
		KfxLogError( "KFX value processor count out of range %d-%d: %u\n", 0, KFX_MAX_TEXTURE_PROCESSORS, var.m_nProcessorCount );
		return false;
	}
	// The binding order knows kinds 0 to 8 only.
	return CheckRange( "variable kind", var.m_nKind, 8 );
}

// Fields of fixed size only, with no count in front; the whole 256-byte name field goes out,
// however short the name.
void SerializeTextureChannelProcessor( CUtlBuffer &buf, const KfxTextureChannelProcessor_t &proc )
{
	PutRaw( buf, proc.m_Channels, 4 );
	for ( int32_t n : proc.m_nInputs )
		PutI32( buf, n );
	PutI32( buf, proc.m_nMode );
	PutRaw( buf, proc.m_szName, 256 );
}

bool UnserializeTextureChannelProcessor( CUtlBuffer &buf, KfxTextureChannelProcessor_t &proc )
{
	GetRaw( buf, proc.m_Channels, 4 );
	for ( int32_t &n : proc.m_nInputs )
		n = GetI32( buf );
	proc.m_nMode = GetI32( buf );
	GetText( buf, proc.m_szName, 256 );
	return CheckIntact( buf, "a texture channel processor" );
}

// Name, two values, member count and the closing value make 64 + 4 * 4 = 80 bytes for a buffer
// without members, the minimum its ReadArray call uses. The last value follows the members, so it
// can be reached only by reading through them.
void SerializeExtConstantBufferDescription( CUtlBuffer &buf, const KfxExtConstantBufferDescription_t &desc )
{
	PutRaw( buf, desc.m_szName, 64 );
	PutI32( buf, desc.m_nValueA );
	PutI32( buf, desc.m_nValueB );
	PutI32( buf, desc.m_Members.Count() );
	for ( const KfxExtConstantBufferMember_t &m : desc.m_Members )
	{
		PutRaw( buf, m.m_szName, 64 );
		for ( int32_t n : m.m_nValues )
			PutI32( buf, n );
	}
	PutU32( buf, desc.m_nValueC );
}

// The member count is checked against 80 bytes per member before the array grows. The final value
// lies behind the members, so the second CheckIntact covers both.
bool UnserializeExtConstantBufferDescription( CUtlBuffer &buf, KfxExtConstantBufferDescription_t &desc )
{
	GetText( buf, desc.m_szName, 64 );
	desc.m_nValueA = GetI32( buf );
	desc.m_nValueB = GetI32( buf );
	const int32_t nMembers = GetI32( buf );
	if ( !CheckIntact( buf, "a constant buffer" ) || !CheckFits( buf, "constant buffer member count", nMembers, 80 ) )
		return false;
	desc.m_Members.AddMultipleToTail( nMembers );
	for ( KfxExtConstantBufferMember_t &m : desc.m_Members )
	{
		GetText( buf, m.m_szName, 64 );
		for ( int32_t &n : m.m_nValues )
			n = GetI32( buf );
	}
	desc.m_nValueC = GetU32( buf );
	return CheckIntact( buf, "a constant buffer" );
}

// The three names are stored as NUL-terminated strings instead of full 64-byte fields, so elements
// differ in length.
void SerializeVsInputSignature( CUtlBuffer &buf, const VsInputSignature_t &sig )
{
	PutI32( buf, sig.m_elems.Count() );
	for ( const VsInputSignatureElement_t &e : sig.m_elems )
	{
		PutCString( buf, e.m_pName, 64 );
		PutCString( buf, e.m_pD3DSemanticName, 64 );
		PutCString( buf, e.m_pSemantic, 64 );
		PutI32( buf, int32_t( e.m_nD3DSemanticIndex ) );
	}
}

bool UnserializeVsInputSignature( CUtlBuffer &buf, VsInputSignature_t &sig )
{
	const int32_t n = GetI32( buf );
	// The smallest element is three empty strings, one byte each, plus a 4-byte index: 7 bytes.
	if ( !CheckIntact( buf, "an input signature" ) || !CheckFits( buf, "input signature element count", n, 7 ) )
		return false;
	sig.m_elems.AddMultipleToTail( n );
	for ( VsInputSignatureElement_t &e : sig.m_elems )
	{
		if ( !GetCString( buf, e.m_pName, 64, "input element name" ) || !GetCString( buf, e.m_pD3DSemanticName, 64, "input element semantic name" ) ||
			 !GetCString( buf, e.m_pSemantic, 64, "input element semantic" ) )
			return false;
		e.m_nD3DSemanticIndex = uint32_t( GetI32( buf ) );
	}
	return CheckIntact( buf, "an input signature" );
}

// An entry without combo values takes 64 + 64 + 4 = 132 bytes and each value adds 64 + 4 = 68; the
// reading side uses both numbers as minimum sizes.
void SerializeMode( CUtlBuffer &buf, const KfxMode_t &mode )
{
	PutRaw( buf, mode.m_szName, 64 );
	PutRaw( buf, mode.m_szFallbackShader, 64 );
	PutI32( buf, mode.m_ComboValues.Count() );
	for ( const KfxModeComboValue_t &v : mode.m_ComboValues )
	{
		PutRaw( buf, v.m_szStaticComboName, 64 );
		PutI32( buf, v.m_nValue );
	}
}

// Both names are read as fixed 64-byte fields, so the count sits at a known distance and is
// checked before the value array grows.
bool UnserializeMode( CUtlBuffer &buf, KfxMode_t &mode )
{
	GetText( buf, mode.m_szName, 64 );
	GetText( buf, mode.m_szFallbackShader, 64 );
	const int32_t n = GetI32( buf );
	if ( !CheckIntact( buf, "a mode" ) || !CheckFits( buf, "mode value count", n, 68 ) )
		return false;
	mode.m_ComboValues.AddMultipleToTail( n );
	for ( KfxModeComboValue_t &v : mode.m_ComboValues )
	{
		GetText( buf, v.m_szStaticComboName, 64 );
		v.m_nValue = GetI32( buf );
	}
	return CheckIntact( buf, "a mode" );
}

namespace
{
// Floats of the inline value by type: 1 to 4 for float types, 0 otherwise.
int InlineFloats( int nType )
{
	// Returns the type number itself as the count, which works only while the float types are
	// numbered 1 to 4 in order of their size.
	return ( nType >= KFX_TYPE_FLOAT && nType <= KFX_TYPE_FLOAT4 ) ? nType : 0;
}
} // namespace

// An attribute takes one of three forms. If it refers to a variable, the record ends after the
// index. If it has a byte array, a nonzero size and the bytes follow. Otherwise a size of 0 is
// written, followed by an inline value whose length depends on the type.
void SerializeShaderAttribute( CUtlBuffer &buf, const KfxShaderAttribute_t &attr )
{
	PutCString( buf, attr.m_szName, 64 );
	PutU32( buf, attr.m_nNameToken );
	PutU8( buf, uint8_t( attr.m_nType ) );
	PutI16( buf, int16_t( attr.m_nVariable ) );
	if ( attr.m_nVariable != -1 )
		return;
	PutU32( buf, attr.m_nByteCount );
	if ( attr.m_nByteCount )
	{
		PutRaw( buf, attr.m_pBytes, int( attr.m_nByteCount ) );
		return;
	}
	if ( const int nFloats = InlineFloats( attr.m_nType ) )
	{
		for ( int i = 0; i < nFloats; ++i )
			PutF32( buf, attr.GetFloat( i ) );
	}
	else if ( attr.m_nType == KFX_TYPE_INT )
	{
		int32_t n;
		// m_Value is byte storage, so the integer is copied out of it instead of being read
		// through a cast pointer.
		memcpy( &n, attr.m_Value, 4 );
		PutI32( buf, n );
	}
	else if ( attr.m_nType == KFX_TYPE_BOOL )
		PutU8( buf, attr.m_Value[0] ? 1 : 0 );
	else
		KfxLogError( "Kfx Error: attribute unsupported or requires a parameter binding." );
}

// Reads the three forms in the order they are written: the variable index decides first, then the
// byte count, then the type. Bytes held from before are released at the start, since a new array
// may take their place.
bool UnserializeShaderAttribute( CUtlBuffer &buf, KfxShaderAttribute_t &attr )
{
	attr.FreeBytes();
	if ( !GetCString( buf, attr.m_szName, 64, "attribute name" ) )
		return false;
	attr.m_nNameToken = GetU32( buf );
	attr.m_nType = GetU8( buf );
	attr.m_nVariable = GetI16( buf );
	if ( attr.m_nVariable != -1 )
		return CheckIntact( buf, "an attribute" );
	const uint32_t nBytes = GetU32( buf );
	if ( !CheckIntact( buf, "an attribute" ) )
		return false;
	if ( nBytes )
	{
		// The count comes from the file, so it must fit the bytes left before the array is
		// allocated.
		if ( !CheckFits( buf, "attribute byte count", int64_t( nBytes ), 1 ) )
			return false;
		attr.m_pBytes = new uint8_t[nBytes];
		// Pointer and size are set before the read is checked, so after a failure the attribute
		// still holds the array and it is not lost.
		attr.m_nByteCount = nBytes;
		GetRaw( buf, attr.m_pBytes, int( nBytes ) );
		return CheckIntact( buf, "an attribute" );
	}
	if ( const int nFloats = InlineFloats( attr.m_nType ) )
	{
		// Starts as zeros and is copied whole, so a KFX_TYPE_FLOAT2 attribute reads two floats and
		// stores them followed by 0 and 0. For a type without an inline form neither side handles
		// any value bytes, so the stream stays aligned.
		float f[4] = {};
		for ( int i = 0; i < nFloats; ++i )
			f[i] = GetF32( buf );
		memcpy( attr.m_Value, f, sizeof( f ) );
	}
	else if ( attr.m_nType == KFX_TYPE_INT )
	{
		const int32_t n = GetI32( buf );
		memcpy( attr.m_Value, &n, 4 );
	}
	else if ( attr.m_nType == KFX_TYPE_BOOL )
		attr.m_Value[0] = GetU8( buf ) ? 1 : 0;
	else
		KfxLogError( "Kfx Error: attribute type does not exist or does not support attribute literals." );
	return CheckIntact( buf, "an attribute" );
}

// The short form, used for the features program, leaves out the registers and takes two bytes per
// binding instead of four. Both positions are written in either form.
void SerializeVariableBindingList( CUtlBuffer &buf, const KfxVariableBindingList_t &list, bool bShortForm )
{
	PutI32( buf, list.m_Bindings.Count() );
	PutI32( buf, list.m_nFirstPosition );
	PutI32( buf, list.m_nSecondPosition );
	for ( const KfxVariableBinding_t &b : list.m_Bindings )
	{
		PutI16( buf, int16_t( b.m_nVariable ) );
		if ( !bShortForm )
			PutI16( buf, int16_t( b.m_nRegister ) );
	}
}

// The positions are entry counts: the first may not pass the entries, and dropping
// the leading entries may not move the second below 0.
bool UnserializeVariableBindingList( CUtlBuffer &buf, KfxVariableBindingList_t &list, bool bShortForm, bool bDropLeading )
{
	const int32_t nCount = GetI32( buf );
	const int32_t nFirst = GetI32( buf );
	const int32_t nSecond = GetI32( buf );
	if ( !CheckIntact( buf, "a binding list" ) || !CheckFits( buf, "binding count", nCount, bShortForm ? 2 : 4 ) )
		return false;
	// The positions end up in 16-bit fields, hence the limit of 65535. With bDropLeading the first
	// is subtracted from the second, so the second must not be smaller.
	if ( nFirst < 0 || nFirst > nCount || nFirst > 65535 || !CheckRange( "binding list second position", nSecond, 65535 ) ||
		 ( bDropLeading && nSecond < nFirst ) )
	{
		KfxLogError( "KFX binding list positions %d and %d do not fit its %d entries\n", nFirst, nSecond, nCount );
		return false;
	}
	// With 5 entries, positions 2 and 3 and bDropLeading, the last three bindings are kept and the
	// positions become 0 and 1. Without it, entries and positions stay as stored.
	const int nSkip = bDropLeading ? nFirst : 0;
	list.m_Bindings.RemoveAll();
	list.m_Bindings.AddMultipleToTail( nCount - nSkip );
	// Dropped entries are still read, because the data behind the list starts after all nCount of
	// them.
	for ( int i = 0; i < nCount; ++i )
	{
		KfxVariableBinding_t b;
		// The cast to uint16_t undoes the sign: index 40000 is written as -25536 and comes back as
		// 40000.
		b.m_nVariable = uint16_t( GetI16( buf ) );
		b.m_nRegister = bShortForm ? 0 : uint16_t( GetI16( buf ) );
		if ( i >= nSkip )
			list.m_Bindings[i - nSkip] = b;
	}
	list.m_nFirstPosition = uint16_t( nFirst - nSkip );
	list.m_nSecondPosition = uint16_t( nSecond - nSkip );
	return CheckIntact( buf, "a binding list" );
}

// ---------------------------------------------------------------------------
// Header and features-file fields

void SerializeKCSHeader( CUtlBuffer &buf )
{
	// The magic and the version form the start of the file; SkipAndValidateKCSHeader reads them in
	// this order.
	buf.Put( kMagic, 4 );
	PutI32( buf, KCS_FILE_VERSION );
}

// Leaves the read position behind the header on success. The version has to match exactly, so
// older and newer files are refused alike. bQuiet silences the messages but does not change the
// answer.
bool SkipAndValidateKCSHeader( KfxShaderFileData_t & /*data*/, CUtlBuffer &buf, const char *pszFileName, bool bQuiet )
{
	char magic[4];
	for ( char &c : magic )
		c = buf.GetChar();
	if ( memcmp( magic, kMagic, 4 ) != 0 )
	{
		if ( !bQuiet )
			KfxLogError( "\nKCS file format is \"%c%c%c%c\" instead of \"%c%c%c%c\" for %s\n", magic[0], magic[1], magic[2], magic[3], kMagic[0], kMagic[1],
				kMagic[2], kMagic[3], pszFileName ? pszFileName : "" );
		return false;
	}
	const int32_t nVersion = GetI32( buf );
	if ( nVersion != KCS_FILE_VERSION )
	{
		if ( !bQuiet )
			KfxLogError( "\nKCS file version is %d instead of %d for %s\n", nVersion, KCS_FILE_VERSION, pszFileName ? pszFileName : "" );
		return false;
	}
	return true;
}

// The description is stored with its length and also with its NUL, so n + 1 bytes follow the
// count. Flags take a full int32 each.
void SerializeKCSFeaturesFields( const KfxShaderFileData_t &data, CUtlBuffer &buf )
{
	PutI32( buf, data.m_nVersion );
	const char *pszDescription = data.m_Description.Get();
	const int n = int( strlen( pszDescription ) );
	PutI32( buf, n );
	buf.Put( pszDescription, n + 1 );
	PutI32( buf, data.m_bDevShader ? 1 : 0 );
	for ( bool b : data.m_bProgramPresent )
		PutI32( buf, b ? 1 : 0 );
	WriteArray( buf, data.m_Modes, SerializeMode );
}

bool UnserializeKCSFeaturesFields( KfxShaderFileData_t &data, CUtlBuffer &buf )
{
	data.m_nVersion = GetI32( buf );
	const int32_t n = GetI32( buf );
	// The length stops at INT_MAX - 1 so that n + 1, the text with its NUL, still fits an int.
	if ( !CheckIntact( buf, "the shader fields" ) || !CheckRange( "description length", n, INT_MAX - 1 ) ||
		 !CheckFits( buf, "description length", int64_t( n ) + 1, 1 ) )
		return false;
	const char *p = static_cast<const char *>( buf.PeekGet( n + 1, 0 ) );
	if ( !p )
		return CheckIntact( buf, "the description" );
	data.m_Description.SetFromBuffer( p, n );
	buf.SeekGet( CUtlBuffer::SEEK_CURRENT, n + 1 );
	data.m_bDevShader = GetI32( buf ) != 0;
	for ( bool &b : data.m_bProgramPresent )
		b = GetI32( buf ) != 0;
	// A mode takes at least 132 bytes, which limits the count through the bytes left; there is no
	// separate maximum.
	return ReadArray( buf, "mode count", INT_MAX, 132, data.m_Modes, UnserializeMode );
}

// ---------------------------------------------------------------------------
// Static-combo data blocks

bool SerializeStaticComboData( const KfxStaticComboData_t &data, CUtlBuffer &buf, const CKfxProgramBlobStore *pStore, int nProgramIndex,
	uint64_t nStaticComboId )
{
	// The body is built in a buffer of its own because its length goes in front of it. This buffer
	// is binary even when buf is text, and takes over the byte order of buf, which the reader
	// relies on.
	CUtlBuffer payload( 0, 0, 0 );
	payload.SetBigEndian( buf.IsBigEndian() );
	SerializeVariableBindingList( payload, data.m_BindingList, nProgramIndex == KFX_PROGRAM_FEATURES );
	PutI16( payload, int16_t( data.m_Attributes.Count() ) );
	for ( const KfxShaderAttribute_t &attr : data.m_Attributes )
		SerializeShaderAttribute( payload, attr );
	// Input signatures are stored for the features and vertex programs only. The reader applies
	// the same condition, so the two must stay alike.
	if ( nProgramIndex == KFX_PROGRAM_FEATURES || nProgramIndex == KFX_PROGRAM_VS )
	{
		PutCompactCount( payload, uint32_t( data.m_InputSignatures.Count() ) );
		for ( int32_t n : data.m_InputSignatures )
			PutI16( payload, int16_t( n ) );
	}
	// A features block is stored uncompressed and ends here, without dynamic combos or a program
	// table.
	if ( nProgramIndex == KFX_PROGRAM_FEATURES )
	{
		PutI32( buf, payload.TellPut() );
		PutRaw( buf, payload.Base(), payload.TellPut() );
		return true;
	}
	PutCompactCount( payload, uint32_t( data.m_DynamicBindingLists.Count() ) );
	for ( const KfxVariableBindingList_t &list : data.m_DynamicBindingLists )
		SerializeVariableBindingList( payload, list, false );
	PutCompactCount( payload, uint32_t( data.m_DynamicPairs.Count() ) );
	for ( const KfxDynamicPair_t &pair : data.m_DynamicPairs )
	{
		PutU8( payload, pair.m_n[0] );
		PutU8( payload, pair.m_n[1] );
	}
	PutU32( payload, data.GetValue() );
	PutU8( payload, data.IsStored() ? 1 : 0 );
	// The store appends the program table as the last part of the payload. Nothing has gone to buf
	// yet, so a failure here adds no bytes to it.
	if ( !pStore || !pStore->SerializeStaticCombo( payload, nStaticComboId, nProgramIndex ) )
	{
		KfxLogError( "KCS static combo %llu: no program table to write\n", (unsigned long long)nStaticComboId );
		return false;
	}
	// Every block is an LZMA buffer, also when compression does not pay, so that the
	// reader can rely on it.
	uint32_t nCompressed = 0;
	// The returned memory is ours: it is copied into buf and then handed back to FreeLzmaBuffer.
	uint8_t *pCompressed = CompressLzmaBufferAnySize( payload.Base(), uint32_t( payload.TellPut() ), &nCompressed, kLzmaDictionaryExponent );
	if ( !pCompressed )
	{
		LogCompressedDataError( "Serialize", "LZMA compression of static combo data failed\n" );
		return false;
	}
	PutI32( buf, int32_t( nCompressed ) );
	PutRaw( buf, pCompressed, int( nCompressed ) );
	FreeLzmaBuffer( pCompressed );
	return true;
}

namespace
{
// Reads the table at the end of a payload: the programs, each with size, bytes and 16 key bytes,
// then one entry per dynamic combo that points at a program. The sink creates each stored program
// once, however many combos use it; the visitor is called once per dynamic combo. The per-combo
// arrays must already have nDynamic slots.
bool ReadProgramTable( KfxStaticComboData_t &data, CUtlBuffer &table, const KfxProgramData_t &program, int nProgramIndex, uint64_t nStaticComboId,
	IKfxProgramSink *pSink, IKfxProgramVisitor *pVisitor, int nDynamic )
{
	// Entry offsets count from the start of the table, not from the start of the payload.
	const int nTableStart = table.TellGet();
	const int32_t nPrograms = GetI32( table );
	// A program without code still takes 20 bytes: 4 for its size and 16 for its key.
	if ( !CheckIntact( table, "a program table" ) || !CheckFits( table, "program count", nPrograms, 20 ) )
		return false;
	// Handles start at 0 and stay so when there is no sink.
	data.m_ProgramHandles.AddMultipleToTail( nPrograms );
	for ( uint64_t &h : data.m_ProgramHandles )
		h = 0;
	uint8_t nContentHash = 0;
	GetRaw( table, &nContentHash, 1 );
	for ( int j = 0; j < nPrograms; ++j )
	{
		const int32_t nSize = GetI32( table );
		if ( !CheckIntact( table, "a program table" ) || !CheckFits( table, "program size", nSize, 1 ) )
			return false;
		// The code is passed on as a pointer into the payload, which UnserializeStaticComboData
		// destroys when it returns, so a receiver has to finish with it or copy it during the
		// call.
		const uint8_t *pBytes = nSize ? static_cast<const uint8_t *>( table.PeekGet( nSize, 0 ) ) : nullptr;
		table.SeekGet( CUtlBuffer::SEEK_CURRENT, nSize );
		// The key is skipped in this pass; the visitor's pass below comes back for it.
		for ( int k = 0; k < 16; ++k )
			GetU8( table );
		if ( !CheckIntact( table, "a program table" ) )
			return false;
		if ( pSink )
			data.m_ProgramHandles[j] = pSink->CreateProgram( nProgramIndex, pBytes, uint32_t( nSize ), program.m_szProgramName );
	}
	// An entry has an 8-byte id, a 4-byte position and a 4-byte offset. Pixel programs add at
	// least 3 bytes of render state and hull programs one byte, giving minimums of 19 and 17.
	const int nEntryBytes = 16 + ( nProgramIndex == KFX_PROGRAM_PS ? 3 : 0 ) + ( nProgramIndex == KFX_PROGRAM_HS ? 1 : 0 );
	const int32_t nEntries = GetI32( table );
	if ( !CheckIntact( table, "a program table" ) || !CheckFits( table, "dynamic combo count", nEntries, nEntryBytes ) )
		return false;
	if ( pVisitor )
		pVisitor->BeginStaticCombo( program.m_szProgramName, nEntries, nStaticComboId, nProgramIndex );
	for ( int e = 0; e < nEntries; ++e )
	{
		const uint64_t nId = GetU64( table );
		const int32_t nPosition = GetI32( table );
		const int32_t nOffset = GetI32( table );
		if ( !CheckIntact( table, "a program table" ) )
			return false;
		// The id indexes the per-combo arrays, so it is compared in 64 bits before it is narrowed
		// to int.
		if ( nId >= uint64_t( nDynamic ) )
		{
			KfxLogError( "KCS static combo %llu: dynamic combo id %llu outside the %d dynamic combos\n", (unsigned long long)nStaticComboId,
				(unsigned long long)nId, nDynamic );
			return false;
		}
		if ( nPosition < 0 || nPosition >= nPrograms )
		{
			KfxLogError( "KCS static combo %llu: program position %d outside the %d programs\n", (unsigned long long)nStaticComboId, nPosition, nPrograms );
			return false;
		}
		const int i = int( nId );
		data.m_ProgramIndex[i] = nPosition;
		KfxRenderStateDesc_t renderState;
		if ( nProgramIndex == KFX_PROGRAM_PS )
		{
			if ( !KfxUnserializeRenderState( table, renderState ) )
				return CheckIntact( table, "a render state" );
			// A state flagged as default gets no object: its handle keeps the 0 set by the caller.
			// The same holds for the two states below.
			if ( pSink && !( renderState.m_nDefaultFlags & KFX_RASTERIZER_DEFAULT ) )
				data.m_RasterizerStates[i] = pSink->CreateRasterizerState( renderState.m_Rasterizer );
			if ( pSink && !( renderState.m_nDefaultFlags & KFX_DEPTH_STENCIL_DEFAULT ) )
				data.m_DepthStencilStates[i] = pSink->CreateDepthStencilState( renderState.m_DepthStencil );
			if ( pSink && !( renderState.m_nDefaultFlags & KFX_BLEND_DEFAULT ) )
				data.m_BlendStates[i] = pSink->CreateBlendState( renderState.m_Blend );
		}
		uint8_t nHull = 0;
		if ( nProgramIndex == KFX_PROGRAM_HS )
		{
			nHull = GetU8( table );
			data.m_HullBytes[i] = nHull;
		}
		// The offset is needed only to show a combo's program to the visitor; the sink finds its
		// program by position.
		if ( !pVisitor )
			continue;
		// Taken after the render state and the hull byte, so it marks the next entry. The jump to
		// the program below would otherwise lose the place.
		const int nResume = table.TellGet();
		// The size field alone needs 4 bytes at the target. The sum is made in 64 bits so that a
		// large offset cannot wrap.
		if ( nOffset < 0 || int64_t( nTableStart ) + nOffset + 4 > table.TellMaxPut() )
		{
			KfxLogError( "KCS static combo %llu: program offset %d outside the table\n", (unsigned long long)nStaticComboId, nOffset );
			return false;
		}
		table.SeekGet( CUtlBuffer::SEEK_HEAD, nTableStart + nOffset );
		const int32_t nSize = GetI32( table );
		// Both tests are needed: a size of -5 would pass the second alone, because -5 + 16 is 11,
		// and the first refuses it for being negative.
		if ( !CheckFits( table, "program size", nSize, 1 ) || !CheckFits( table, "program key", int64_t( nSize ) + 16, 1 ) )
			return false;
		const uint8_t *pBytes = nSize ? static_cast<const uint8_t *>( table.PeekGet( nSize, 0 ) ) : nullptr;
		table.SeekGet( CUtlBuffer::SEEK_CURRENT, nSize );
		uint8_t key[16];
		for ( uint8_t &k : key )
			k = GetU8( table );
		if ( !CheckIntact( table, "a program" ) )
			return false;
		pVisitor->VisitDynamicCombo( nId, nContentHash != 0, key, pBytes, uint32_t( nSize ), renderState, nHull );
		table.SeekGet( CUtlBuffer::SEEK_HEAD, nResume );
	}
	return CheckIntact( table, "a program table" );
}
} // namespace

// Reads one length-prefixed block into data: it unpacks the block, reads the fields in the order
// they were written and then, if a sink or visitor is given, the program table. data has to arrive
// empty, since its arrays are extended. The ready flag is set as the last step, so a block that
// fails does not receive it from this call.
bool UnserializeStaticComboData( KfxStaticComboData_t &data, CUtlBuffer &buf, const KfxProgramData_t &program, int nProgramIndex,
	uint64_t nStaticComboId, IKfxProgramSink *pSink, IKfxProgramVisitor *pVisitor, bool bDropLeadingBindings )
{
	const int32_t nBlock = GetI32( buf );
	if ( !CheckIntact( buf, "a static combo block" ) )
		return false;
	if ( nBlock < 0 || nBlock > BytesLeft( buf ) )
	{
		KfxLogError( "KCS static combo %llu: block of %d bytes, %lld present\n", (unsigned long long)nStaticComboId, nBlock, (long long)BytesLeft( buf ) );
		return false;
	}
	const uint8_t *pBlock = nBlock ? static_cast<const uint8_t *>( buf.PeekGet( nBlock, 0 ) ) : nullptr;
	CUtlBuffer payload( 0, 0, 0 );
	payload.SetBigEndian( buf.IsBigEndian() );
	if ( nProgramIndex != KFX_PROGRAM_FEATURES )
	{
		// Compression is required for blocks outside the features program, so a plain block is
		// refused, not read as it is.
		if ( !pBlock || !IsLzmaBuffer( pBlock, uint64_t( nBlock ) ) )
		{
			KfxReportCompiledShaderFailure( 0, nullptr );
			LogCompressedDataError( "Unserialize", "Expecting compressed combo data\n" );
			return false;
		}
		const uint32_t nActual = GetLzmaBufferActualSize( pBlock, uint64_t( nBlock ) );
		// The unpacked size comes from the block's own header and is limited before memory is
		// reserved for it.
		if ( nActual > KCS_MAX_STATIC_COMBO_DATA_SIZE )
		{
			KfxLogError( "KCS static combo %llu: data of %u bytes is above the limit of %u\n", (unsigned long long)nStaticComboId, nActual,
				KCS_MAX_STATIC_COMBO_DATA_SIZE );
			KfxReportCompiledShaderFailure( 0, nullptr );
			LogCompressedDataError( "Unserialize", "Error decompressing static combo data\n" );
			return false;
		}
		payload.EnsureCapacity( int( nActual ) );
		if ( UncompressLzmaBufferInto( pBlock, uint64_t( nBlock ), payload.Base(), nActual ) != nActual || nActual == 0 )
		{
			KfxReportCompiledShaderFailure( 0, nullptr );
			LogCompressedDataError( "Unserialize", "Error decompressing static combo data\n" );
			return false;
		}
		// The data was unpacked straight into the buffer's memory, so the put position has to be
		// moved by hand; until then the buffer would count as empty.
		payload.SeekPut( CUtlBuffer::SEEK_HEAD, int( nActual ) );
	}
	else
		PutRaw( payload, pBlock, nBlock );
	// From here on the fields come from payload, and buf already stands behind the block.
	buf.SeekGet( CUtlBuffer::SEEK_CURRENT, nBlock );

	const bool bFeatures = nProgramIndex == KFX_PROGRAM_FEATURES;
	if ( !UnserializeVariableBindingList( payload, data.m_BindingList, bFeatures, bDropLeadingBindings ) )
		return false;
	const int16_t nAttributes = GetI16( payload );
	// The smallest attribute is an empty name of 1 byte, a 4-byte token, a 1-byte type and a
	// 2-byte variable index, together 8. A negative count is refused here too.
	if ( !CheckIntact( payload, "the attributes" ) || !CheckFits( payload, "attribute count", nAttributes, 8 ) )
		return false;
	data.m_Attributes.AddMultipleToTail( nAttributes );
	for ( KfxShaderAttribute_t &attr : data.m_Attributes )
	{
		if ( !UnserializeShaderAttribute( payload, attr ) )
			return false;
	}
	if ( bFeatures || nProgramIndex == KFX_PROGRAM_VS )
	{
		const uint32_t nSignatures = GetCompactCount( payload );
		if ( !CheckIntact( payload, "the input signatures" ) || !CheckFits( payload, "input signature count", nSignatures, 2 ) )
			return false;
		data.m_InputSignatures.AddMultipleToTail( int( nSignatures ) );
		for ( int32_t &n : data.m_InputSignatures )
			n = GetI16( payload );
	}
	if ( !bFeatures )
	{
		const uint32_t nLists = GetCompactCount( payload );
		// An empty binding list is three int32 values, 12 bytes.
		if ( !CheckIntact( payload, "the dynamic binding lists" ) || !CheckFits( payload, "dynamic binding list count", nLists, 12 ) )
			return false;
		data.m_DynamicBindingLists.AddMultipleToTail( int( nLists ) );
		for ( KfxVariableBindingList_t &list : data.m_DynamicBindingLists )
		{
			if ( !UnserializeVariableBindingList( payload, list, false, bDropLeadingBindings ) )
				return false;
		}
		const uint32_t nPairs = GetCompactCount( payload );
		if ( !CheckIntact( payload, "the dynamic pairs" ) || !CheckFits( payload, "dynamic pair count", nPairs, 2 ) )
			return false;
		data.m_DynamicPairs.AddMultipleToTail( int( nPairs ) );
		for ( KfxDynamicPair_t &pair : data.m_DynamicPairs )
		{
			pair.m_n[0] = GetU8( payload );
			pair.m_n[1] = GetU8( payload );
		}
		data.SetValue( GetU32( payload ) );
		data.SetStored( GetU8( payload ) != 0 );
		if ( !CheckIntact( payload, "a static combo" ) )
			return false;

		// One slot per dynamic combo: the count comes from m_BindingRanges if that has entries,
		// otherwise from the lists just read. ReadProgramTable checks its ids against this number.
		const int nDynamic = data.m_BindingRanges.Count() ? data.m_BindingRanges.Count() : data.m_DynamicBindingLists.Count();
		data.m_ProgramIndex.AddMultipleToTail( nDynamic );
		// -1 means that the dynamic combo has no program; ids that the table does not mention keep
		// it.
		for ( int32_t &n : data.m_ProgramIndex )
			n = -1;
		if ( nProgramIndex == KFX_PROGRAM_PS )
		{
			for ( CUtlVector<uint64_t> *pStates : { &data.m_RasterizerStates, &data.m_DepthStencilStates, &data.m_BlendStates } )
			{
				pStates->AddMultipleToTail( nDynamic );
				for ( uint64_t &h : *pStates )
					h = 0;
			}
		}
		if ( nProgramIndex == KFX_PROGRAM_HS )
		{
			data.m_HullBytes.AddMultipleToTail( nDynamic );
			for ( uint8_t &b : data.m_HullBytes )
				b = 0;
		}
		// Without a sink or visitor the table is left unread, so the program indices stay at -1
		// although the combo's other data is loaded.
		if ( ( pSink || pVisitor ) && !ReadProgramTable( data, payload, program, nProgramIndex, nStaticComboId, pSink, pVisitor, nDynamic ) )
			return false;
		if ( !pVisitor )
			data.Compact();
	}
	if ( !CheckIntact( payload, "a static combo" ) )
		return false;
	data.m_nValueAndFlags |= KFX_STATIC_COMBO_READY;
	return true;
}

// ---------------------------------------------------------------------------
// Program sections

namespace
{
// The work of one parallel job: a run of consecutive combos and a buffer of its own. The size and
// id arrays are shared between the jobs, but each job writes only the slots of its own run, so
// they need no lock.
struct SerializeUnit_t
{
	const KfxProgramData_t *m_pProgram;
	const CKfxProgramBlobStore *m_pStore;
	int m_nProgramIndex;
	int m_nFirst;
	int m_nCount;
	CUtlBuffer *m_pBuffer;
	uint32_t *m_pSizes;   // slots m_nFirst onwards
	uint64_t *m_pIds;
	bool m_bFailed;
};

// Writes the unit's combos one after another and records how far the buffer grew for each, which
// later gives the offsets. A failure is noted in the unit and the loop goes on.
void SerializeStaticComboWorker( SerializeUnit_t *pUnit )
{
	for ( int i = pUnit->m_nFirst; i < pUnit->m_nFirst + pUnit->m_nCount; ++i )
	{
		const int nBefore = pUnit->m_pBuffer->TellPut();
		const uint64_t nId = uint64_t( pUnit->m_pProgram->m_staticComboIdArray[i] );
		if ( !SerializeStaticComboData( pUnit->m_pProgram->m_staticComboDataArray[i], *pUnit->m_pBuffer, pUnit->m_pStore, pUnit->m_nProgramIndex, nId ) )
			pUnit->m_bFailed = true;
		pUnit->m_pSizes[i] = uint32_t( pUnit->m_pBuffer->TellPut() - nBefore );
		pUnit->m_pIds[i] = nId;
	}
}

// The directory is written twice (place holders, then the values); in a text file
// its numbers have a fixed width so that the second writing fits the first.
void PutDirectoryId( CUtlBuffer &buf, uint64_t n )
{
	// Twenty digits hold the largest 64-bit number, 18446744073709551615, so the width does not
	// change between the two writings.
	if ( buf.IsText() )
		buf.Printf( "%020llu ", (unsigned long long)n );
	else
		buf.PutUnsignedInt64( n );
}

void PutDirectoryOffset( CUtlBuffer &buf, uint32_t n )
{
	// Ten digits are enough for the largest 32-bit number, 4294967295.
	if ( buf.IsText() )
		buf.Printf( "%010u ", n );
	else
		buf.PutUnsignedInt( n );
}

// Requires strictly rising ids, so duplicates fail; an empty or single-entry list passes. The
// comparison is unsigned, as the ids are stored as unsigned 64-bit numbers.
bool IdsAscend( const CUtlVector<int64_t> &ids )
{
	for ( int i = 1; i < ids.Count(); ++i )
	{
		if ( uint64_t( ids[i - 1] ) >= uint64_t( ids[i] ) )
			return false;
	}
	return true;
}
} // namespace

// Writes one program's section at the current put position. For the features program the blocks
// come ready-made in pFeatureData, and m_staticComboDataIndexArray tells which one a combo uses;
// for other programs the blocks are produced here by parallel jobs. The arguments are checked
// before the first byte is written.
bool SerializeProgramSection( KfxProgramData_t &program, CUtlBuffer &buf, const CKfxProgramBlobStore *pStore, int nProgramIndex,
	const CUtlBuffer *pFeatureData, const CUtlVector<uint32_t> *pFeatureDataOffsets )
{
	if ( nProgramIndex < 0 || nProgramIndex >= KFX_PROGRAMS )
	{
		KfxLogError( "KCS program section: no program %d\n", nProgramIndex );
		return false;
	}
	const bool bFeatures = nProgramIndex == KFX_PROGRAM_FEATURES;
	// Features combos are counted by their ids, because their data is in pFeatureData; the others
	// need exactly one id per data entry.
	const int nCombos = bFeatures ? program.m_staticComboIdArray.Count() : program.m_staticComboDataArray.Count();
	if ( ( !bFeatures && program.m_staticComboIdArray.Count() != nCombos ) || !IdsAscend( program.m_staticComboIdArray ) )
	{
		KfxLogError( "KCS program section: the static combo ids must ascend, one per entry\n" );
		return false;
	}
	if ( bFeatures && nCombos &&
		 ( !pFeatureData || !pFeatureDataOffsets || program.m_staticComboDataIndexArray.Count() < nCombos ) )
	{
		KfxLogError( "KCS program section: feature data missing\n" );
		return false;
	}
	if ( bFeatures )
	{
		for ( int i = 0; i < nCombos; ++i )
		{
			const int32_t nUnique = program.m_staticComboDataIndexArray[i];
			// Checks both steps of the lookup: the index must name an offset, and that offset must
			// lie inside the feature data.
			if ( nUnique < 0 || nUnique >= pFeatureDataOffsets->Count() || ( *pFeatureDataOffsets )[nUnique] >= uint32_t( pFeatureData->TellPut() ) )
			{
				KfxLogError( "KCS program section: feature combo %d names no feature data (%d)\n", i, nUnique );
				return false;
			}
		}
	}

	// The features section carries the digests of all programs, the others just their own. The
	// reader picks the same range from the program index.
	if ( bFeatures )
	{
		for ( int p = 0; p < KFX_PROGRAMS; ++p )
			for ( uint8_t b : program.m_ProgramDigests[p] )
				PutU8( buf, b );
	}
	else
		for ( uint8_t b : program.m_ProgramDigests[nProgramIndex] )
			PutU8( buf, b );
	for ( uint8_t b : program.m_VariableLayoutDigest )
		PutU8( buf, b );
	PutI32( buf, program.m_nVariableSourceMax );
	WriteArray( buf, program.m_staticComboArray, SerializeCombo );
	WriteArray( buf, program.m_staticComboRuleArray, SerializeComboRule );
	WriteArray( buf, program.m_dynamicComboArray, SerializeCombo );
	WriteArray( buf, program.m_dynamicComboRuleArray, SerializeComboRule );
	WriteArray( buf, program.m_variableDescriptionArray,
		[]( CUtlBuffer &b, const KfxVariableDescription_t &v ) { SerializeVariableDescription( b, v, false ); } );
	WriteArray( buf, program.m_textureChannelProcessorArray, SerializeTextureChannelProcessor );
	WriteArray( buf, program.m_extConstantBufferDescriptionArray, SerializeExtConstantBufferDescription );
	// This covers programs 0 and 1, the features and the vertex program. Other sections have no
	// such array, not even a count of 0.
	if ( nProgramIndex <= KFX_PROGRAM_VS )
		WriteArray( buf, program.m_vsInputSignatureArray, SerializeVsInputSignature );

	PutI32( buf, nCombos );
	// Remembers where the directory starts, so that it can be overwritten once the offsets are
	// known. It has one more offset than ids; for 3 combos the binary form takes 3 * 8 + 4 * 4 =
	// 40 bytes.
	const int nDirectory = buf.TellPut();
	for ( int i = 0; i < nCombos; ++i )
		PutDirectoryId( buf, 0 );
	for ( int i = 0; i <= nCombos; ++i )
		PutDirectoryOffset( buf, 0 );

	std::vector<uint32_t> offsets( size_t( nCombos ) + 1 );
	std::vector<uint64_t> ids( static_cast<size_t>( nCombos ) );
	bool bOk = true;
	if ( bFeatures )
	{
		const uint32_t nBase = uint32_t( buf.TellPut() );
		for ( int i = 0; i < nCombos; ++i )
		{
			// Offsets count from the start of buf: with the feature data placed at 1000, a block
			// at 64 inside it is entered as 1064. Combos with the same data index get the same
			// offset and share one block.
			offsets[size_t( i )] = nBase + ( *pFeatureDataOffsets )[program.m_staticComboDataIndexArray[i]];
			ids[size_t( i )] = uint64_t( program.m_staticComboIdArray[i] );
		}
		if ( pFeatureData && nCombos )
			PutRaw( buf, pFeatureData->Base(), pFeatureData->TellPut() );
	}
	else
	{
		// Rounded up: 600 combos make 855 / 256 = 3 units, the last one with the remaining 88.
		const int nUnits = ( nCombos + kComboUnit - 1 ) / kComboUnit;
		std::vector<uint32_t> sizes( static_cast<size_t>( nCombos ) );
		std::vector<std::unique_ptr<CUtlBuffer>> buffers;
		std::vector<SerializeUnit_t> units( static_cast<size_t>( nUnits ) );
		for ( int u = 0; u < nUnits; ++u )
		{
			// Each buffer is allocated separately, so the pointers kept in the units stay valid
			// while the vector of owners grows. Mode and byte order follow buf, since the contents
			// are joined to it unchanged.
			buffers.emplace_back( new CUtlBuffer( 0, 0, buf.IsText() ? CUtlBuffer::TEXT_BUFFER : 0 ) );
			buffers.back()->SetBigEndian( buf.IsBigEndian() );
			const int nFirst = u * kComboUnit;
			units[size_t( u )] = { &program, pStore, nProgramIndex, nFirst, nCombos - nFirst < kComboUnit ? nCombos - nFirst : kComboUnit,
				buffers.back().get(), sizes.data(), ids.data(), false };
		}
		if ( nUnits )
		{
			CParallelProcessor<SerializeUnit_t, CFuncJobItemProcessor<SerializeUnit_t>> processor( "SerializeStaticComboWorker" );
			processor.m_ItemProcessor.Init( SerializeStaticComboWorker );
			processor.Run( units.data(), nUnits, 1 );
		}
		// Offsets are summed from the sizes before the blocks are appended: starting at 5000,
		// sizes of 120 and 80 give 5000 and 5120. This holds only if the unit buffers are then
		// appended in unit order, as the loop below does.
		uint64_t nOffset = uint64_t( buf.TellPut() );
		for ( int i = 0; i < nCombos; ++i )
		{
			offsets[size_t( i )] = uint32_t( nOffset );
			nOffset += sizes[size_t( i )];
		}
		for ( int u = 0; u < nUnits; ++u )
		{
			bOk = bOk && !units[size_t( u )].m_bFailed;
			PutRaw( buf, buffers[size_t( u )]->Base(), buffers[size_t( u )]->TellPut() );
			// Each buffer is freed as soon as it has been copied, which limits how much of the
			// data is held twice.
			buffers[size_t( u )].reset();
		}
	}
	const int nEnd = buf.TellPut();
	// The extra last offset marks the end of the section's data.
	offsets[size_t( nCombos )] = uint32_t( nEnd );
	// Goes back to replace the place holders, then returns to the end so that later writes follow
	// the data instead of overwriting it.
	buf.SeekPut( CUtlBuffer::SEEK_HEAD, nDirectory );
	for ( uint64_t n : ids )
		PutDirectoryId( buf, n );
	for ( uint32_t n : offsets )
		PutDirectoryOffset( buf, n );
	buf.SeekPut( CUtlBuffer::SEEK_HEAD, nEnd );
	if ( buf.GetErrorFlags() & CUtlBuffer::PUT_OVERFLOW )
	{
		KfxLogError( "KCS program section: the buffer refused the data\n" );
		return false;
	}
	if ( !bOk )
		KfxLogError( "KCS program section of program %d: a static combo block could not be written\n", nProgramIndex );
	return bOk;
}

// Reads a section in the order it was written. bReadDirectory keeps the ids and offsets in the
// program, and bReadBlocks loads the static combos as well; with neither, a binary read ends just
// behind the directory. Offsets are positions in buf itself, so buf has to hold the data from the
// same starting point as when it was written.
bool UnserializeProgramSection( KfxProgramData_t &program, CUtlBuffer &buf, int nProgramIndex, IKfxProgramSink *pSink, IKfxProgramVisitor *pVisitor,
	bool bReadDirectory, bool bReadBlocks )
{
	if ( nProgramIndex < 0 || nProgramIndex >= KFX_PROGRAMS )
	{
		KfxLogError( "KCS program section: no program %d\n", nProgramIndex );
		return false;
	}
	const bool bFeatures = nProgramIndex == KFX_PROGRAM_FEATURES;
	for ( int p = bFeatures ? 0 : nProgramIndex; p <= ( bFeatures ? KFX_PROGRAMS - 1 : nProgramIndex ); ++p )
		for ( uint8_t &b : program.m_ProgramDigests[p] )
			b = GetU8( buf );
	for ( uint8_t &b : program.m_VariableLayoutDigest )
		b = GetU8( buf );
	program.m_nVariableSourceMax = GetI32( buf );
	if ( !CheckIntact( buf, "the program digests" ) || !CheckRange( "m_nVariableSourceMax", program.m_nVariableSourceMax, 1000 ) )
		return false;
	// The minimum sizes mirror the serializers, such as 152 bytes for a combo without options, and
	// have to be updated with them. One too large would refuse valid data near the end of a file.
	if ( !ReadArray( buf, "m_staticComboArray", 1000, 152, program.m_staticComboArray, UnserializeCombo ) ||
		 !ReadArray( buf, "m_staticComboRuleArray", 1000, 472, program.m_staticComboRuleArray, UnserializeComboRule ) ||
		 !ReadArray( buf, "m_dynamicComboArray", 1000, 152, program.m_dynamicComboArray, UnserializeCombo ) ||
		 !ReadArray( buf, "m_dynamicComboRuleArray", 1000, 472, program.m_dynamicComboRuleArray, UnserializeComboRule ) )
		return false;
	// Strides are not in the file. They are worked out here, when both combo arrays are complete.
	SetComboStrides( program.m_staticComboArray );
	SetComboStrides( program.m_dynamicComboArray );
	// Rule arguments can point into either combo array, so they are checked after both have been
	// read.
	if ( !CheckComboCount( program.m_staticComboArray, "m_staticComboArray" ) || !CheckComboCount( program.m_dynamicComboArray, "m_dynamicComboArray" ) ||
		 !CheckRuleArguments( program.m_staticComboRuleArray, program, nProgramIndex, "m_staticComboRuleArray" ) ||
		 !CheckRuleArguments( program.m_dynamicComboRuleArray, program, nProgramIndex, "m_dynamicComboRuleArray" ) )
		return false;
	if ( !ReadArray( buf, "m_variableDescriptionArray", 1000, 480, program.m_variableDescriptionArray,
			 []( CUtlBuffer &b, KfxVariableDescription_t &v ) { return UnserializeVariableDescription( b, v, false ); } ) ||
		 !ReadArray( buf, "m_textureChannelProcessorArray", 1000, 280, program.m_textureChannelProcessorArray, UnserializeTextureChannelProcessor ) ||
		 !ReadArray( buf, "m_extConstantBufferDescriptionArray", 128, 80, program.m_extConstantBufferDescriptionArray,
			 UnserializeExtConstantBufferDescription ) )
		return false;
	if ( nProgramIndex <= KFX_PROGRAM_VS &&
		 !ReadArray( buf, "m_vsInputSignatureArray", 500, 4, program.m_vsInputSignatureArray, UnserializeVsInputSignature ) )
		return false;

	const int32_t nCombos = GetI32( buf );
	// In binary, n ids of 8 bytes and n + 1 offsets of 4 bytes come to (3n + 1) * 4, hence 3n + 1
	// entries of 4 bytes.
	if ( !CheckIntact( buf, "nCombos" ) || !CheckRange( "nCombos", nCombos, KCS_MAX_STATIC_COMBOS ) ||
		 !CheckFits( buf, "nCombos", int64_t( nCombos ) * 3 + 1, 4 ) )
		return false;
	// Only a binary directory can be skipped by its computed size; in a text buffer the numbers
	// are read through instead.
	if ( !bReadDirectory && !bReadBlocks && !buf.IsText() )
	{
		buf.SeekGet( CUtlBuffer::SEEK_CURRENT, nCombos * 8 + ( nCombos + 1 ) * 4 );
		return CheckIntact( buf, "the static combo directory" );
	}
	CUtlVector<uint64_t> ids;
	CUtlVector<uint32_t> offsets;
	ids.AddMultipleToTail( nCombos );
	offsets.AddMultipleToTail( nCombos + 1 );
	for ( uint64_t &n : ids )
		n = GetU64( buf );
	for ( uint32_t &n : offsets )
		n = GetU32( buf );
	if ( !CheckIntact( buf, "the static combo directory" ) )
		return false;
	for ( int i = 1; i < nCombos; ++i )
	{
		// Equal ids are refused as well, so an id names one entry.
		if ( ids[i - 1] >= ids[i] )
		{
			KfxLogError( "KCS static combo ids do not ascend: %llu after %llu\n", (unsigned long long)ids[i], (unsigned long long)ids[i - 1] );
			return false;
		}
	}
	if ( bReadBlocks )
	{
		program.m_staticComboDataArray.EnsureCapacity( program.m_staticComboDataArray.Count() + nCombos );
		program.m_staticComboIdArray.EnsureCapacity( program.m_staticComboIdArray.Count() + nCombos );
		for ( int i = 0; i < nCombos; ++i )
		{
			// The block's length field needs 4 bytes at the offset; the length itself is checked
			// by UnserializeStaticComboData.
			if ( int64_t( offsets[i] ) + 4 > buf.TellMaxPut() )
			{
				KfxLogError( "KCS static combo %llu: offset %u outside the file\n", (unsigned long long)ids[i], offsets[i] );
				return false;
			}
			// Each block is found through its offset, not by reading on from the last one, which
			// is how features combos that share a block each get their own copy of its data.
			buf.SeekGet( CUtlBuffer::SEEK_HEAD, int( offsets[i] ) );
			// Id and data are appended together, so the two arrays stay parallel. After a failure
			// the last entry is incomplete.
			program.m_staticComboIdArray.AddToTail( int64_t( ids[i] ) );
			KfxStaticComboData_t &data = program.m_staticComboDataArray[program.m_staticComboDataArray.AddToTail()];
			if ( !UnserializeStaticComboData( data, buf, program, nProgramIndex, ids[i], pSink, pVisitor, false ) )
				return false;
		}
	}
	if ( bReadDirectory )
	{
		// Swapping hands the arrays over without copying them. ids and offsets are not used after
		// this, so it has to come after the block loop.
		program.m_kcsStaticComboIds.Swap( ids );
		program.m_kcsStaticComboOffsets.Swap( offsets );
	}
	return true;
}
