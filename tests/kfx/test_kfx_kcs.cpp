// Compiled shader files: every record's encoder and decoder in both byte orders and
// in text; whole files of all six programs written and read back through a recording
// sink and visitor; the range checks of the reader; damaged copies, which fail with
// a "Kfx" error and false and never read outside the buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kfx/kfx_common.h"
#include "kfx/kfx_kcs.h"
#include "kfx/kfx_lzma_buffer.h"
#include "kfx/kfx_programblobstore.h"
#include "kfx/kfx_stackmachine.h"
#include "platform/testing/plin0_testing.h"
#include "plin0/stringtoken.h"
#include "plin1/utlbuffer.h"
#include "tests/common/kcs_test_data.h"
#include "tests/common/virtualslot.h"

using namespace kcstest;

namespace
{
// Copies what has been written, from the base up to the put position. The get position plays no
// part, so a buffer that was already decoded still yields its full encoding.
std::vector<uint8_t> Bytes( CUtlBuffer &buf )
{
	const auto *p = static_cast<const uint8_t *>( buf.Base() );
	return std::vector<uint8_t>( p, p + buf.TellPut() );
}

// The first two modes give binary buffers that differ in byte order; TEXT gives a text buffer, for
// which NewBuffer leaves big endian off.
enum Mode_t
{
	LITTLE,
	BIG,
	TEXT
};
const Mode_t kModes[] = { LITTLE, BIG, TEXT };

// The caller owns the buffer; the tests hand it straight to a unique_ptr, so an ASSERT that
// returns early does not leak it. It starts empty and grows as encoders write.
CUtlBuffer *NewBuffer( Mode_t mode )
{
	auto *p = new CUtlBuffer( 0, 0, mode == TEXT ? CUtlBuffer::TEXT_BUFFER : 0 );
	p->SetBigEndian( mode == BIG );
	return p;
}

// Encodes with write, decodes with read, encodes the result again: the two encodings
// must match and the decoder must use up exactly what was written.
template <class T>
void ExpectRoundTrip( const char *pszName, const T &value, std::function<void( CUtlBuffer &, const T & )> write,
	std::function<bool( CUtlBuffer &, T & )> read )
{
	// A failed ASSERT in this helper returns from the helper alone, so the calling test goes on
	// with its next record. The name and mode in the message are what tells the failures apart.
	for ( Mode_t mode : kModes )
	{
		std::unique_ptr<CUtlBuffer> a( NewBuffer( mode ) ), b( NewBuffer( mode ) );
		write( *a, value );
		// Value-initialised, so a field the decoder leaves alone is zero or its default instead of
		// stack garbage, and the second encoding stays repeatable.
		T back{};
		ASSERT_TRUE( read( *a, back ) ) << pszName << " mode " << mode;
		// A decoder that stopped early would make the next record in a file start at the wrong
		// byte, even if its own fields came out right.
		EXPECT_EQ( a->TellGet(), a->TellPut() ) << pszName << " mode " << mode;
		write( *b, back );
		// Comparing encodings needs no equality operator on the record types, but a field that
		// neither side writes goes unnoticed here. DecodedFieldsAndTheirRules covers several of
		// those.
		EXPECT_EQ( Bytes( *a ), Bytes( *b ) ) << pszName << " mode " << mode;
	}
}

// Stands in for the object that creates GPU programs and states. It keeps what it is given for
// later checks and returns handles from separate nonzero ranges, so a handle of 0 in the decoded
// data means that nothing was created.
class RecordingSink final : public IKfxProgramSink
{
public:
	uint64_t CreateProgram( int nProgramIndex, const uint8_t *pBytes, uint32_t nSize, const char *pszProgramName ) override
	{
		// The bytes are copied, so the checks can run after the read is over and the decoded block
		// is gone.
		programs.emplace_back( pBytes, pBytes + nSize );
		names.emplace_back( pszProgramName );
		indices.push_back( nProgramIndex );
		// The program was added above, so the first handle is 1001 and the second 1002.
		// CompactionDirectoryOnlyAndSkipping relies on that numbering.
		return 1000 + programs.size();
	}
	uint64_t CreateRasterizerState( const KfxRasterizerDesc_t &desc ) override
	{
		rasterizer.push_back( desc );
		return 0x1000 + rasterizer.size();
	}
	// The counter is raised before it is added, so the first handle is 0x2001. The description
	// itself is not kept, as the tests look at handles alone for this state.
	uint64_t CreateDepthStencilState( const KfxDepthStencilDesc_t & ) override { return 0x2000 + ++nDepthStencil; }
	uint64_t CreateBlendState( const KfxBlendDesc_t & ) override { return 0x3000 + ++nBlend; }

	std::vector<std::vector<uint8_t>> programs;
	std::vector<std::string> names;
	std::vector<int> indices;
	std::vector<KfxRasterizerDesc_t> rasterizer;
	int nDepthStencil = 0;
	int nBlend = 0;
};

// Writes down the visitor's calls in order. A dynamic combo arrives without its static combo's id,
// so each visit takes that id from the latest BeginStaticCombo.
class RecordingVisitor final : public IKfxProgramVisitor
{
public:
	struct Begin_t
	{
		std::string name;
		int nCount;
		uint64_t nStatic;
		int nProgram;
	};
	// Owns copies of the key and the program, so a visit can be checked long after the callback
	// returned.
	struct Visit_t
	{
		uint64_t nStatic;
		uint64_t nDynamic;
		bool bHash;
		std::vector<uint8_t> key;
		std::vector<uint8_t> bytes;
		KfxRenderStateDesc_t rs;
		uint8_t nHull;
	};
	void BeginStaticCombo( const char *pszProgramName, int nDynamicCount, uint64_t nStaticComboId, int nProgramIndex ) override
	{
		begins.push_back( { pszProgramName, nDynamicCount, nStaticComboId, nProgramIndex } );
	}
	void VisitDynamicCombo( uint64_t nDynamicComboId, bool bContentHash, const uint8_t *pKey, const uint8_t *pBytes, uint32_t nSize,
		const KfxRenderStateDesc_t &renderState, uint8_t nHullByte ) override
	{
		// Needs an earlier BeginStaticCombo: back() on an empty vector is undefined. The key is
		// taken as 16 bytes, while the program's length comes from nSize.
		visits.push_back( { begins.back().nStatic, nDynamicComboId, bContentHash, std::vector<uint8_t>( pKey, pKey + 16 ),
			std::vector<uint8_t>( pBytes, pBytes + nSize ), renderState, nHullByte } );
	}
	std::vector<Begin_t> begins;
	std::vector<Visit_t> visits;
};

// The arrays of a program section, as their encoders write them.
std::vector<uint8_t> SectionArrays( const KfxProgramData_t &p, int k )
{
	// A default binary buffer whatever the mode of the file under test, so arrays read from a
	// big-endian or text file compare directly with the source arrays.
	CUtlBuffer buf;
	for ( const KfxCombo_t &c : p.m_staticComboArray )
		SerializeCombo( buf, c );
	for ( const KfxComboRule_t &r : p.m_staticComboRuleArray )
		SerializeComboRule( buf, r );
	for ( const KfxCombo_t &c : p.m_dynamicComboArray )
		SerializeCombo( buf, c );
	for ( const KfxComboRule_t &r : p.m_dynamicComboRuleArray )
		SerializeComboRule( buf, r );
	// Written without registers, the form kcs files use, so a register that differs between source
	// and decoded copy does not count as a difference.
	for ( const KfxVariableDescription_t &v : p.m_variableDescriptionArray )
		SerializeVariableDescription( buf, v, false );
	for ( const KfxTextureChannelProcessor_t &t : p.m_textureChannelProcessorArray )
		SerializeTextureChannelProcessor( buf, t );
	for ( const KfxExtConstantBufferDescription_t &e : p.m_extConstantBufferDescriptionArray )
		SerializeExtConstantBufferDescription( buf, e );
	// Input signatures belong to sections 0 and 1. For the other programs they are left out on
	// both sides of the comparison, and the test checks separately that the decoded array is
	// empty.
	if ( k <= 1 )
		for ( const VsInputSignature_t &s : p.m_vsInputSignatureArray )
			SerializeVsInputSignature( buf, s );
	return Bytes( buf );
}

// Turns a static combo's attributes into one byte string, so two lists compare equal when names,
// types, values and order agree as far as the encoder writes them.
std::vector<uint8_t> Attributes( const KfxStaticComboData_t &d )
{
	CUtlBuffer buf;
	for ( const KfxShaderAttribute_t &a : d.m_Attributes )
		SerializeShaderAttribute( buf, a );
	return Bytes( buf );
}

// Captures log lines for the length of a scope. The destructor ends the capture even when an
// ASSERT leaves the test early, so later tests log normally.
struct LogCapture
{
	LogCapture() { PlinTest_CaptureLog( true ); }
	~LogCapture() { PlinTest_CaptureLog( false ); }
	// Taking the lines also empties the capture, and so does Text. A test therefore sees just the
	// messages logged since its last call of either.
	std::vector<PlinTestLogLine_t> Take() { return PlinTest_TakeLog(); }
	std::string Text() { return PlinTest_TakeLogText(); }
};
} // namespace

// ---------------------------------------------------------------------------

TEST( KfxKcsRecords, EncodersAndDecodersRoundTrip )
{
	// The range starts below zero and one option name is empty, so sign handling and zero-length
	// strings are exercised in the three modes.
	ExpectRoundTrip<KfxCombo_t>( "combo", Combo( "Fog", -2, 5, { "a", "", "long option name" } ), SerializeCombo, UnserializeCombo );
	ExpectRoundTrip<KfxComboRule_t>( "rule", Rule( KFX_RULE_REQUIRES_N, 2, { { 2, 0 }, { 3, 4 }, { 1, 2 } } ), SerializeComboRule,
		UnserializeComboRule );
	// Source 6 gives a variable that carries an expression, whose size DamagedRecordsFail later
	// patches; source 0 covers the other shape. Each is tried with and without the register field.
	for ( int nSource : { 0, 6 } )
		for ( bool bRegister : { false, true } )
		{
			KfxVariableDescription_t v = Variable( "g_v", nSource );
			// Without the register field a reader fills in -1, so -1 is also what goes in.
			v.m_nRegister = bRegister ? 7 : -1;
			ExpectRoundTrip<KfxVariableDescription_t>(
				"variable", v, [bRegister]( CUtlBuffer &b, const KfxVariableDescription_t &x ) { SerializeVariableDescription( b, x, bRegister ); },
				[bRegister]( CUtlBuffer &b, KfxVariableDescription_t &x ) { return UnserializeVariableDescription( b, x, bRegister ); } );
		}
	// A small shader supplies realistic records. Those of program 1 are used because its section
	// holds input signatures as well as the other arrays.
	Shader_t shader( 2 );
	const KfxProgramData_t &vs = shader.data.m_Programs[1];
	ExpectRoundTrip<KfxTextureChannelProcessor_t>( "processor", vs.m_textureChannelProcessorArray[0], SerializeTextureChannelProcessor,
		UnserializeTextureChannelProcessor );
	ExpectRoundTrip<KfxExtConstantBufferDescription_t>( "constant buffer", vs.m_extConstantBufferDescriptionArray[0],
		SerializeExtConstantBufferDescription, UnserializeExtConstantBufferDescription );
	ExpectRoundTrip<VsInputSignature_t>( "signature", vs.m_vsInputSignatureArray[0], SerializeVsInputSignature, UnserializeVsInputSignature );
	ExpectRoundTrip<KfxMode_t>( "mode", shader.data.m_Modes[0], SerializeMode, UnserializeMode );
	for ( const KfxShaderAttribute_t &a : vs.m_staticComboDataArray[1].m_Attributes )
		ExpectRoundTrip<KfxShaderAttribute_t>( a.m_szName, a, SerializeShaderAttribute, UnserializeShaderAttribute );
	for ( bool bShort : { false, true } )
	{
		// A copy, so setting registers to 0 for the short form leaves the shared shader data as it
		// was.
		KfxVariableBindingList_t list = vs.m_staticComboDataArray[0].m_BindingList;
		if ( bShort )
			for ( KfxVariableBinding_t &b : list.m_Bindings )
				b.m_nRegister = 0;
		ExpectRoundTrip<KfxVariableBindingList_t>(
			"bindings", list, [bShort]( CUtlBuffer &b, const KfxVariableBindingList_t &x ) { SerializeVariableBindingList( b, x, bShort ); },
			[bShort]( CUtlBuffer &b, KfxVariableBindingList_t &x ) { return UnserializeVariableBindingList( b, x, bShort, false ); } );
	}
	KfxRenderStateDesc_t rs = RenderState( 0 );
	ExpectRoundTrip<KfxRenderStateDesc_t>( "render state", rs, KfxSerializeRenderState, KfxUnserializeRenderState );
}

// The round trips compare encodings and so can't show what a decoder works out for itself or fills
// in. These checks look at the decoded fields directly.
TEST( KfxKcsRecords, DecodedFieldsAndTheirRules )
{
	// Numbers stored wider than their fields come back as their low 16 bits; tokens
	// are computed from the names; float components past the type are 0.
	CUtlBuffer buf;
	KfxCombo_t c = Combo( "Shadows", 0, 3 );
	SerializeCombo( buf, c );
	KfxCombo_t back{};
	ASSERT_TRUE( UnserializeCombo( buf, back ) );
	// The name was written as "Shadows" and still matches the token of "shadows", so letter case
	// does not matter to the token.
	EXPECT_EQ( back.m_nNameToken, KfxMakeStringToken( "shadows" ) );
	EXPECT_EQ( back.m_nMax, 3 );

	KfxShaderAttribute_t a;
	snprintf( a.m_szName, 64, "Tint" );
	a.SetFloat4( 1, 2, 3, 4 );
	// The second call narrows the value from four floats to two. The old 3 and 4 must not show
	// through after reading: component 1 is 6 and component 2 is 0.
	a.SetFloat2( 5, 6 );
	CUtlBuffer attr;
	SerializeShaderAttribute( attr, a );
	KfxShaderAttribute_t readBack;
	ASSERT_TRUE( UnserializeShaderAttribute( attr, readBack ) );
	EXPECT_EQ( readBack.GetFloat( 1 ), 6.0f );
	EXPECT_EQ( readBack.GetFloat( 2 ), 0.0f );

	// Variables are written without registers by kcs files and read back as -1.
	KfxVariableDescription_t v = Variable( "g_v", 0 );
	// A register of 5 goes in but is not written, because the last argument of the encoder is
	// false. The decoder then reports -1, not 5 and not 0.
	v.m_nRegister = 5;
	CUtlBuffer var;
	SerializeVariableDescription( var, v, false );
	KfxVariableDescription_t vb{};
	ASSERT_TRUE( UnserializeVariableDescription( var, vb, false ) );
	EXPECT_EQ( vb.m_nRegister, -1 );
	// The token comes from the variable's second name, "token_g_v", and not from "g_v".
	EXPECT_EQ( vb.m_nToken, KfxMakeStringToken( "token_g_v" ) );

	// Dropping the leading bindings: 5 entries, first position 2.
	KfxVariableBindingList_t list;
	// The entries are (0,10), (1,11), (2,12), (3,13) and (4,14), as variable and register.
	// Dropping those before position 2 leaves three, from (2,12) to (4,14).
	for ( int i = 0; i < 5; ++i )
		list.m_Bindings.AddToTail( { uint16_t( i ), uint16_t( 10 + i ) } );
	list.m_nFirstPosition = 2;
	list.m_nSecondPosition = 4;
	CUtlBuffer bindings;
	SerializeVariableBindingList( bindings, list, false );
	KfxVariableBindingList_t dropped;
	ASSERT_TRUE( UnserializeVariableBindingList( bindings, dropped, false, true ) );
	ASSERT_EQ( dropped.m_Bindings.Count(), 3 );
	EXPECT_EQ( dropped.m_Bindings[0].m_nVariable, 2 );
	EXPECT_EQ( dropped.m_Bindings[2].m_nRegister, 14 );
	// Positions are moved along with the entries: the first becomes 2 - 2 = 0 and the second 4 - 2
	// = 2.
	EXPECT_EQ( dropped.m_nFirstPosition, 0 );
	EXPECT_EQ( dropped.m_nSecondPosition, 2 );
	// Dropped entries are still consumed, so whatever follows the list in a block is read from the
	// right place.
	EXPECT_EQ( bindings.TellGet(), bindings.TellPut() );
}

// With the string-token flag set, the names whose tokens a reader computes are
// registered; without it, none.
TEST( KfxKcsRecords, ReadNamesAreRegisteredWhenAsked )
{
	// Both records sit in one buffer that is read twice, so the two passes differ in nothing but
	// the flag.
	CUtlBuffer buf;
	SerializeCombo( buf, Combo( "Detail", 0, 1 ) );
	SerializeVariableDescription( buf, Variable( "g_v", 0 ), false );
	const int nEnd = buf.TellPut();
	for ( bool bFlag : { true, false } )
	{
		// The pass without the flag comes last and removes the variable, which leaves registration
		// off for the tests that follow.
		PlinTest_SetEnv( "UPDATE_STRING_TOKEN_DATABASE", bFlag ? "1" : nullptr );
		// Must come after the environment change, as this call is what brings the new setting into
		// effect for the decoders.
		KfxReadStringTokenFlag();
		// Clearing before each pass resets the call count too. Otherwise the second pass would
		// still show the two calls of the first instead of 0.
		StringTokenDatabase_Clear();
		buf.SeekGet( CUtlBuffer::SEEK_HEAD, 0 );
		KfxCombo_t c{};
		KfxVariableDescription_t v{};
		ASSERT_TRUE( UnserializeCombo( buf, c ) );
		ASSERT_TRUE( UnserializeVariableDescription( buf, v, false ) );
		EXPECT_EQ( buf.TellGet(), nEnd );
		if ( bFlag )
		{
			EXPECT_STREQ( StringTokenDatabase_Find( c.m_nNameToken ), "Detail" );
			EXPECT_STREQ( StringTokenDatabase_Find( v.m_nToken ), "token_g_v" );
		}
		// Two records give two registrations, the combo's name and the variable's token name. The
		// variable's plain name "g_v" is not registered.
		EXPECT_EQ( StringTokenDatabase_CallCount(), bFlag ? 2 : 0 );
	}
	StringTokenDatabase_Clear();
}

// A count up to 65534 takes a 16-bit number. The value 0xFFFF marks a longer form with 32 bits
// behind it, so 65535 itself already needs 2 + 4 = 6 bytes.
TEST( KfxKcsRecords, CompactCount )
{
	struct Case_t
	{
		uint32_t n;
		int nBytes;
	} cases[] = { { 0, 2 }, { 65534, 2 }, { 65535, 6 }, { 65536, 6 }, { 0xFFFFFFFFu, 6 } };
	for ( const Case_t &c : cases )
		for ( Mode_t mode : kModes )
		{
			std::unique_ptr<CUtlBuffer> buf( NewBuffer( mode ) );
			PutCompactCount( *buf, c.n );
			// In text the length depends on the digits written, so sizes are compared for the
			// binary modes alone.
			if ( mode != TEXT )
			{
				EXPECT_EQ( buf->TellPut(), c.nBytes ) << c.n;
			}
			EXPECT_EQ( GetCompactCount( *buf ), c.n ) << c.n << " mode " << mode;
		}
	// The marker 0xFFFF is followed by 00 01 00 00, which is 0x10000 with the high byte first.
	// Read in the other order it would be 0x100, so this pins down the byte order of the long
	// form.
	uint8_t bigEndian[6] = { 0xFF, 0xFF, 0, 1, 0, 0 };
	CUtlBuffer be( bigEndian, 6, CUtlBuffer::READ_ONLY );
	be.SetBigEndian( true );
	EXPECT_EQ( GetCompactCount( be ), 0x10000u );
}

// Faults of single records: each fails with a "Kfx" error and stays inside the data.
TEST( KfxKcsRecords, DamagedRecordsFail )
{
	LogCapture log;
	// make writes a record with one fault, read decodes it, and pszMessage is a part of the error
	// that must appear. The text matters because a wrong offset in a case could make the decoder
	// fail for some other reason.
	struct Case_t
	{
		const char *pszName;
		std::function<void( CUtlBuffer & )> make;
		std::function<bool( CUtlBuffer & )> read;
		const char *pszMessage;
	} cases[] = {
		{ "expression size above 256",
			[]( CUtlBuffer &b ) {
				// The record is encoded correctly first and then patched in place: the
				// expression's size, 4 bytes at offset 204, becomes 300. A change to the record's
				// layout has to move that offset.
				SerializeVariableDescription( b, Variable( "x", 6 ), false );
				const uint32_t n = 300;
				memcpy( static_cast<uint8_t *>( b.Base() ) + 204, &n, 4 );
			},
			[]( CUtlBuffer &b ) { KfxVariableDescription_t v; return UnserializeVariableDescription( b, v, false ); }, "expression size" },
		{ "processor count above 6",
			[]( CUtlBuffer &b ) {
				KfxVariableDescription_t v = Variable( "x", 0 );
				// The encoder writes the count as it stands, so it is the decoder that must refuse
				// 7.
				v.m_nProcessorCount = 7;
				SerializeVariableDescription( b, v, false );
			},
			[]( CUtlBuffer &b ) { KfxVariableDescription_t v; return UnserializeVariableDescription( b, v, false ); }, "processor count" },
		{ "option name without NUL",
			[]( CUtlBuffer &b ) {
				SerializeCombo( b, Combo( "x", 0, 1, { "abc" } ) );
				// The option name is the last thing in the record, so stepping back one byte lands
				// on its NUL. Writing 'd' there leaves "abcd" running up to the end of the data.
				b.SeekPut( CUtlBuffer::SEEK_HEAD, b.TellPut() - 1 );
				b.Put( "d", 1 );
			},
			[]( CUtlBuffer &b ) { KfxCombo_t c{}; return UnserializeCombo( b, c ); }, "NUL" },
		{ "option count beyond the data",
			[]( CUtlBuffer &b ) {
				SerializeCombo( b, Combo( "x", 0, 1 ) );
				// With no options the record ends with their count. The last 4 bytes are replaced
				// by 1000000, which has to be refused before memory is reserved or names are read
				// for it.
				b.SeekPut( CUtlBuffer::SEEK_HEAD, b.TellPut() - 4 );
				b.PutInt( 1000000 );
			},
			[]( CUtlBuffer &b ) { KfxCombo_t c{}; return UnserializeCombo( b, c ); }, "cannot fit" },
		{ "rule with 17 arguments",
			[]( CUtlBuffer &b ) {
				KfxComboRule_t r = Rule( 1, 2, { { 2, 0 } } );
				// One argument is filled in but the count claims 17, so the fault lies in the
				// count alone.
				r.m_nArgCount = 17;
				SerializeComboRule( b, r );
			},
			[]( CUtlBuffer &b ) { KfxComboRule_t r; return UnserializeComboRule( b, r ); }, "argCount" },
		{ "rule argument of type 0",
			[]( CUtlBuffer &b ) { SerializeComboRule( b, Rule( 1, 2, { { 0, 0 } } ) ); },
			[]( CUtlBuffer &b ) { KfxComboRule_t r; return UnserializeComboRule( b, r ); }, "type 0" },
		{ "rule argument index -1",
			[]( CUtlBuffer &b ) { SerializeComboRule( b, Rule( 1, 2, { { 2, -1 } } ) ); },
			[]( CUtlBuffer &b ) { KfxComboRule_t r; return UnserializeComboRule( b, r ); }, "index -1" },
		{ "attribute bytes beyond the data",
			[]( CUtlBuffer &b ) {
				// Length 2 includes the NUL, so the name is complete. The fixed fields end at 2 +
				// 4 + 1 + 2 + 4 = 13 bytes with nothing behind them, which leaves the huge byte
				// count as the fault.
				b.Put( "a", 2 );
				b.PutUnsignedInt( 0 );
				b.PutUnsignedChar( 4 );
				b.PutShort( -1 );
				b.PutUnsignedInt( 0x7FFFFFF0 );
			},
			[]( CUtlBuffer &b ) { KfxShaderAttribute_t a; return UnserializeShaderAttribute( b, a ); }, "attribute byte count" },
		{ "attribute name without NUL",
			[]( CUtlBuffer &b ) { b.Put( "abc", 3 ); },
			[]( CUtlBuffer &b ) { KfxShaderAttribute_t a; return UnserializeShaderAttribute( b, a ); }, "attribute name" },
		{ "first position above the entries",
			[]( CUtlBuffer &b ) {
				// Two entries are announced and the four shorts supply both, so the count is fine
				// and the fault is the first position, 3 in a list of 2.
				b.PutInt( 2 );
				b.PutInt( 3 );
				b.PutInt( 3 );
				for ( int i = 0; i < 4; ++i )
					b.PutShort( 1 );
			},
			[]( CUtlBuffer &b ) { KfxVariableBindingList_t l; return UnserializeVariableBindingList( b, l, false, true ); }, "positions" },
		{ "second position below the first while dropping",
			[]( CUtlBuffer &b ) {
				// Here the first position, 2, just fits the two entries. Dropping them would turn
				// the second position into 1 - 2 = -1, so the pair is refused.
				b.PutInt( 2 );
				b.PutInt( 2 );
				b.PutInt( 1 );
				for ( int i = 0; i < 4; ++i )
					b.PutShort( 1 );
			},
			[]( CUtlBuffer &b ) { KfxVariableBindingList_t l; return UnserializeVariableBindingList( b, l, false, true ); }, "positions" },
		{ "binding count beyond the data",
			[]( CUtlBuffer &b ) {
				// A thousand entries are announced and none follow. This case uses the short form,
				// so that form's count check is covered too.
				b.PutInt( 1000 );
				b.PutInt( 0 );
				b.PutInt( 0 );
			},
			[]( CUtlBuffer &b ) { KfxVariableBindingList_t l; return UnserializeVariableBindingList( b, l, true, false ); }, "binding count" },
		{ "negative mode value count",
			[]( CUtlBuffer &b ) {
				KfxMode_t m{};
				SerializeMode( b, m );
				// The value count starts at byte 128 of a mode record. Moving the put position
				// there also cuts off whatever came after it, so the record now ends with the -1.
				b.SeekPut( CUtlBuffer::SEEK_HEAD, 128 );
				b.PutInt( -1 );
			},
			[]( CUtlBuffer &b ) { KfxMode_t m{}; return UnserializeMode( b, m ); }, "mode value count" },
		{ "signature element name without NUL",
			[]( CUtlBuffer &b ) {
				b.PutInt( 1 );
				// Exactly 16 characters are written and the literal's own NUL is left out, so the
				// name has no end within the data.
				b.Put( "name_without_end", 16 );
			},
			[]( CUtlBuffer &b ) { VsInputSignature_t s; return UnserializeVsInputSignature( b, s ); }, "input element name" },
		{ "negative description length",
			[]( CUtlBuffer &b ) {
				b.PutInt( 3 );
				b.PutInt( -1 );
				b.Put( "\0\0\0\0", 4 );
			},
			[]( CUtlBuffer &b ) { KfxShaderFileData_t d; return UnserializeKCSFeaturesFields( d, b ); }, "description length out of range" },
		{ "description past the data",
			[]( CUtlBuffer &b ) {
				b.PutInt( 3 );
				// The length says 40 but 6 bytes follow. A negative length has its own message in
				// the case before; this one is in range and fails against the data that is left.
				b.PutInt( 40 );
				b.Put( "short", 6 );
			},
			[]( CUtlBuffer &b ) { KfxShaderFileData_t d; return UnserializeKCSFeaturesFields( d, b ); }, "description length" },
		{ "truncated constant buffer",
			[]( CUtlBuffer &b ) {
				KfxExtConstantBufferDescription_t d{};
				SerializeExtConstantBufferDescription( b, d );
				// The full record is longer than 70 bytes. Lowering the put position makes Bytes
				// return the first 70, so the exact copy made below ends there as well.
				b.SeekPut( CUtlBuffer::SEEK_HEAD, 70 );
			},
			[]( CUtlBuffer &b ) {
				KfxExtConstantBufferDescription_t d{};
				CUtlBuffer cut( b.Base(), 70, CUtlBuffer::READ_ONLY );
				return UnserializeExtConstantBufferDescription( cut, d );
			},
			"ends inside" },
	};
	for ( Case_t &c : cases )
	{
		CUtlBuffer buf;
		c.make( buf );
		// Read from an exact copy, so that ASan sees any read past the data.
		std::vector<uint8_t> bytes = Bytes( buf );
		// A separate allocation of exactly the data's size. CUtlBuffer reads from it in place, so
		// it has to live until the decoder and the checks are done and is deleted at the end of
		// the pass.
		auto *pExact = new uint8_t[bytes.size()];
		memcpy( pExact, bytes.data(), bytes.size() );
		CUtlBuffer in( pExact, int( bytes.size() ), CUtlBuffer::READ_ONLY );
		EXPECT_FALSE( c.read( in ) ) << c.pszName;
		// Text empties the capture, so a message from one case can't satisfy the next.
		const std::string text = log.Text();
		EXPECT_NE( text.find( c.pszMessage ), std::string::npos ) << c.pszName << ": " << text;
		delete[] pExact;
	}
}

// ---------------------------------------------------------------------------

TEST( KfxKcsFile, HeaderMessages )
{
	LogCapture log;
	KfxShaderFileData_t data;
	CUtlBuffer good;
	SerializeKCSHeader( good );
	EXPECT_TRUE( SkipAndValidateKCSHeader( data, good, "a.kcs", false ) );
	// The header is 8 bytes: the four characters "kcs2" and the version 62 as a 32-bit number, low
	// byte first. Reading it above did not change what Bytes returns.
	EXPECT_EQ( Bytes( good ), ( std::vector<uint8_t>{ 'k', 'c', 's', '2', 62, 0, 0, 0 } ) );

	// The version here is the right one, so the single message expected below comes from the
	// format characters alone.
	const uint8_t magic[] = { 'k', 'c', 's', '3', 62, 0, 0, 0 };
	CUtlBuffer wrongMagic( magic, sizeof( magic ), CUtlBuffer::READ_ONLY );
	EXPECT_FALSE( SkipAndValidateKCSHeader( data, wrongMagic, "a.kcs", false ) );
	std::vector<PlinTestLogLine_t> lines = log.Take();
	ASSERT_EQ( lines.size(), 1u );
	EXPECT_EQ( lines[0].channel, "Kfx" );
	EXPECT_EQ( lines[0].severity, 2 );
	EXPECT_EQ( lines[0].text, "\nKCS file format is \"kcs3\" instead of \"kcs2\" for a.kcs\n" );

	const uint8_t version[] = { 'k', 'c', 's', '2', 61, 0, 0, 0 };
	CUtlBuffer oldVersion( version, sizeof( version ), CUtlBuffer::READ_ONLY );
	EXPECT_FALSE( SkipAndValidateKCSHeader( data, oldVersion, "b.kcs", false ) );
	EXPECT_EQ( log.Text(), "\nKCS file version is 61 instead of 62 for b.kcs\n" );
	// The last argument silences the message but not the result: the version is still refused.
	// Both this call and the one on the empty buffer must leave the log empty.
	CUtlBuffer quiet( version, sizeof( version ), CUtlBuffer::READ_ONLY );
	EXPECT_FALSE( SkipAndValidateKCSHeader( data, quiet, "b.kcs", true ) );
	CUtlBuffer empty;
	EXPECT_FALSE( SkipAndValidateKCSHeader( data, empty, "c.kcs", true ) );
	EXPECT_EQ( log.Text(), "" );
}

// The engine's shader system implements the sink and the visitor: their operations
// sit at the slots it fills.
TEST( KfxKcsFile, SinkAndVisitorOperationsAtTheirSlots )
{
	// Callers reach these operations by position, so a virtual added or moved in either interface
	// would make them call the wrong one. The sink has two slots in front of its first operation,
	// the visitor none.
	EXPECT_EQ( VirtualSlotOf( &IKfxProgramSink::CreateProgram ), 2 );
	EXPECT_EQ( VirtualSlotOf( &IKfxProgramSink::CreateRasterizerState ), 3 );
	EXPECT_EQ( VirtualSlotOf( &IKfxProgramSink::CreateDepthStencilState ), 4 );
	EXPECT_EQ( VirtualSlotOf( &IKfxProgramSink::CreateBlendState ), 5 );
	EXPECT_EQ( VirtualSlotOf( &IKfxProgramVisitor::BeginStaticCombo ), 0 );
	EXPECT_EQ( VirtualSlotOf( &IKfxProgramVisitor::VisitDynamicCombo ), 1 );
}

// All six programs, 300 static combos each (two work units of 256 and 44), in both
// byte orders and in text: read back equal, with the sink and visitor seeing every
// program, render state and hull byte.
TEST( KfxKcsFile, WrittenFilesReadBackEqual )
{
	// Written once and reused for every mode and program, so differences between the files come
	// from the buffer mode and the section, not from the source data.
	Shader_t shader( 300 );
	for ( Mode_t mode : kModes )
	{
		for ( int k = 0; k < KFX_PROGRAMS; ++k )
		{
			std::unique_ptr<CUtlBuffer> file( NewBuffer( mode ) );
			ASSERT_TRUE( shader.Write( k, *file ) ) << k;
			KfxShaderFileData_t back;
			// The name is the loader's: the file does not hold it.
			memcpy( back.m_Programs[k].m_szProgramName, shader.data.m_Programs[k].m_szProgramName, 260 );
			RecordingSink sink;
			RecordingVisitor visitor;
			ASSERT_TRUE( ReadFile( back, k, *file, &sink, &visitor ) ) << "program " << k << " mode " << mode;
			const KfxProgramData_t &p = shader.data.m_Programs[k];
			const KfxProgramData_t &q = back.m_Programs[k];
			if ( k == 0 )
			{
				EXPECT_EQ( back.m_nVersion, 7 );
				EXPECT_STREQ( back.m_Description.Get(), "Water with foam" );
				EXPECT_TRUE( back.m_bDevShader );
				EXPECT_FALSE( back.m_bProgramPresent[KFX_PROGRAM_GS] );
				EXPECT_TRUE( back.m_bProgramPresent[KFX_PROGRAM_HS] );
				ASSERT_EQ( back.m_Modes.Count(), 2 );
				EXPECT_STREQ( back.m_Modes[1].m_szFallbackShader, "depth_only.kfx" );
				// The first file carries the whole table of program digests. A program's own file
				// is checked further down for the one digest in its own place k, since the others
				// are not compared there.
				EXPECT_EQ( memcmp( q.m_ProgramDigests, p.m_ProgramDigests, sizeof( p.m_ProgramDigests ) ), 0 );
			}
			else
			{
				EXPECT_EQ( memcmp( q.m_ProgramDigests[k], p.m_ProgramDigests[k], 16 ), 0 );
			}
			EXPECT_EQ( memcmp( q.m_VariableLayoutDigest, p.m_VariableLayoutDigest, 16 ), 0 );
			EXPECT_EQ( q.m_nVariableSourceMax, 14 );
			EXPECT_EQ( SectionArrays( q, k ), SectionArrays( p, k ) ) << k;
			EXPECT_EQ( q.m_vsInputSignatureArray.Count(), k <= 1 ? 1 : 0 );
			// With 300 ids in all and a stride of 150, the second combo has two values left to
			// count over.
			EXPECT_EQ( q.m_staticComboArray[1].m_nStride, 150u );
			EXPECT_EQ( GetStaticComboCount( q ), 300u );

			ASSERT_EQ( q.m_kcsStaticComboIds.Count(), 300 );
			// One offset more than there are ids. Block i lies between offsets i and i + 1, and
			// the last offset closes the final block, which is why it equals the end of the file.
			ASSERT_EQ( q.m_kcsStaticComboOffsets.Count(), 301 );
			ASSERT_EQ( q.m_staticComboDataArray.Count(), 300 );
			EXPECT_EQ( int64_t( q.m_kcsStaticComboOffsets[300] ), int64_t( file->TellPut() ) );
			for ( int i = 0; i < 300; ++i )
			{
				// The first file lists even ids, so position and id differ there: position 4 holds
				// id 8. Code that mixed up the two would pass on the program files, where they are
				// equal.
				const uint64_t nId = k == 0 ? uint64_t( 2 * i ) : uint64_t( i );
				EXPECT_EQ( q.m_kcsStaticComboIds[i], nId );
				EXPECT_EQ( q.m_staticComboIdArray[i], int64_t( nId ) );
				const KfxStaticComboData_t &e = q.m_staticComboDataArray[i];
				// In the first file the 300 ids share the data of three entries, taken in turn, so
				// position 4 is compared with entry 1. Program files have one entry for each id.
				const KfxStaticComboData_t &src = p.m_staticComboDataArray[k == 0 ? i % 3 : i];
				EXPECT_TRUE( e.IsReady() );
				EXPECT_EQ( Attributes( e ), Attributes( src ) );
				EXPECT_EQ( e.m_BindingList.m_Bindings.Count(), 3 );
				EXPECT_EQ( e.m_InputSignatures.Count(), k <= 1 ? 1 : 0 );
				// The remaining checks concern dynamic combos and programs, which are compared for
				// program files alone.
				if ( k == 0 )
					continue;
				// Program files: blocks follow each other in id order.
				if ( i > 0 && mode != TEXT )
				{
					EXPECT_GT( q.m_kcsStaticComboOffsets[i], q.m_kcsStaticComboOffsets[i - 1] );
				}
				EXPECT_EQ( e.GetValue(), uint32_t( 0x10000 + i ) );
				EXPECT_EQ( e.IsStored(), i % 2 == 1 );
				// With a visitor the per-dynamic-combo arrays stay as read.
				ASSERT_EQ( e.m_DynamicBindingLists.Count(), kDynamicCombos );
				ASSERT_EQ( e.m_ProgramIndex.Count(), kDynamicCombos );
				// Dynamic combo 1 has no program in the test shader. Its place stays in the arrays
				// with index -1, and the two programs of combos 0 and 2 get positions 0 and 1.
				EXPECT_EQ( e.m_ProgramIndex[1], -1 );
				EXPECT_EQ( e.m_ProgramIndex[0], 0 );
				EXPECT_EQ( e.m_ProgramIndex[2], 1 );
				EXPECT_EQ( e.m_ProgramHandles.Count(), 2 );
				EXPECT_EQ( e.m_DynamicPairs[1].m_n[0], 0xFF );
				if ( k == KFX_PROGRAM_HS )
				{
					EXPECT_EQ( e.m_HullBytes[2], 2 );
				}
				if ( k == KFX_PROGRAM_PS )
				{
					// The seed counts three dynamic combos for each static one, so this is combo 2
					// of static combo i; for i = 4 the seed is 14.
					const KfxRenderStateDesc_t rs = RenderState( uint64_t( i * 3 + 2 ) );
					// A state flagged as default is not created, so its handle stays 0. The flags
					// are looked at separately for rasterizer and blend, as one can be default
					// while the other is not.
					EXPECT_EQ( e.m_RasterizerStates[2] != 0, !( rs.m_nDefaultFlags & KFX_RASTERIZER_DEFAULT ) );
					EXPECT_EQ( e.m_BlendStates[2] != 0, !( rs.m_nDefaultFlags & KFX_BLEND_DEFAULT ) );
					// Combo 1 has no program, so no state is created for it whatever its seed
					// would give.
					EXPECT_EQ( e.m_RasterizerStates[1], 0u );
				}
			}
			// The first file holds no programs, so neither the sink nor the visitor may be called.
			if ( k == 0 )
			{
				EXPECT_TRUE( sink.programs.empty() );
				EXPECT_TRUE( visitor.begins.empty() );
				continue;
			}
			// Two programs for each of the 300 static combos, since dynamic combo 1 has none.
			ASSERT_EQ( sink.programs.size(), 600u );
			EXPECT_EQ( sink.names[0], p.m_szProgramName );
			EXPECT_EQ( sink.indices[0], k );
			ASSERT_EQ( visitor.begins.size(), 300u );
			EXPECT_EQ( visitor.begins[299].nStatic, 299u );
			// The count handed to the visitor is that of the dynamic combos with a program, 2, and
			// not the number of possible ids.
			EXPECT_EQ( visitor.begins[299].nCount, 2 );
			EXPECT_EQ( visitor.begins[0].name, p.m_szProgramName );
			ASSERT_EQ( visitor.visits.size(), 600u );
			for ( const RecordingVisitor::Visit_t &v : visitor.visits )
			{
				// The expected bytes are built from the two ids, so a program delivered under the
				// wrong static or dynamic combo is caught here.
				EXPECT_EQ( v.bytes, ProgramBytes( v.nStatic, v.nDynamic ) );
				// Render state is stored for pixel programs. For the other programs the visitor
				// gets a default description, and the hull byte is likewise 0 outside hull
				// programs.
				const KfxRenderStateDesc_t expected = k == KFX_PROGRAM_PS ? RenderState( v.nStatic * 3 + v.nDynamic ) : KfxRenderStateDesc_t();
				EXPECT_TRUE( KfxRenderStatesEqual( v.rs, expected ) ) << v.nStatic << "/" << v.nDynamic;
				EXPECT_EQ( v.nHull, k == KFX_PROGRAM_HS ? uint8_t( v.nDynamic ) : 0 );
				EXPECT_FALSE( v.bHash );
			}
			if ( k == KFX_PROGRAM_PS )
			{
				// Counts the descriptions that are not default over the seeds that have a program,
				// 0 and 2 within each group of three. Equal descriptions count separately, so the
				// reader is expected to make one call for each.
				size_t nRasterizer = 0;
				for ( uint64_t i = 0; i < 300; ++i )
					for ( uint64_t d : { 0u, 2u } )
						nRasterizer += ( RenderState( i * 3 + d ).m_nDefaultFlags & KFX_RASTERIZER_DEFAULT ) ? 0 : 1;
				ASSERT_EQ( sink.rasterizer.size(), nRasterizer );
				EXPECT_EQ( sink.rasterizer[1].m_nDepthBias, 2 );   // static 0: seeds 0 and 2
			}
		}
	}
}

// Without a visitor the blocks are compacted; without the blocks the directory alone
// is read; without either the section is skipped over.
TEST( KfxKcsFile, CompactionDirectoryOnlyAndSkipping )
{
	Shader_t shader( 20 );
	CUtlBuffer file;
	ASSERT_TRUE( shader.Write( KFX_PROGRAM_PS, file ) );

	KfxShaderFileData_t back;
	ASSERT_TRUE( ReadFile( back, KFX_PROGRAM_PS, file, nullptr, nullptr ) );
	// Static combo 4 stands for the rest; its dynamic combos 0 and 2 have programs and combo 1
	// does not.
	const KfxStaticComboData_t &e = back.m_Programs[2].m_staticComboDataArray[4];
	EXPECT_EQ( std::vector<int32_t>( e.m_UsedDynamicCombos.begin(), e.m_UsedDynamicCombos.end() ), ( std::vector<int32_t>{ 0, 2 } ) );
	// Compaction replaces the sparse lists by two ranges over one flat array, one range for each
	// used combo. The four bindings of both lie in that array.
	EXPECT_EQ( e.m_DynamicBindingLists.Count(), 0 );
	EXPECT_EQ( e.m_BindingRanges.Count(), 2 );
	EXPECT_EQ( e.m_FlatBindings.Count(), 4 );
	// Without a sink the table is not read: no program has an index.
	EXPECT_EQ( e.m_ProgramHandles.Count(), 0 );

	// Filled by the pass that reads the directory and compared in the pass that skips it, so the
	// pass with true has to come first.
	int nFirstBlock = -1;
	for ( bool bDirectory : { true, false } )
	{
		KfxProgramData_t program;
		// A section starts right behind the header, so each pass rewinds and reads the header
		// again before it reads the section.
		file.SeekGet( CUtlBuffer::SEEK_HEAD, 0 );
		ASSERT_TRUE( SkipAndValidateKCSHeader( back, file, "x", false ) );
		ASSERT_TRUE( UnserializeProgramSection( program, file, KFX_PROGRAM_PS, nullptr, nullptr, bDirectory, false ) );
		EXPECT_EQ( program.m_staticComboDataArray.Count(), 0 );
		EXPECT_EQ( program.m_kcsStaticComboIds.Count(), bDirectory ? 20 : 0 );
		if ( bDirectory )
		{
			// The pointer leads into the offsets array, which always has one more element than
			// there are ids. That makes pOffset[1] valid for a combo that was found, and it is the
			// end of its block.
			const uint32_t *pOffset = FindKcsStaticComboOffset( program, 7 );
			ASSERT_NE( pOffset, nullptr );
			// A single block read at its offset, as the runtime loader does, dropping bindings.
			file.SeekGet( CUtlBuffer::SEEK_HEAD, int( *pOffset ) );
			KfxStaticComboData_t single;
			RecordingSink sink;
			ASSERT_TRUE( UnserializeStaticComboData( single, file, program, KFX_PROGRAM_PS, 7, &sink, nullptr, true ) );
			// Three bindings were written and two are left, so one leading entry was dropped. The
			// second position moves down with it, from 2 to 1.
			EXPECT_EQ( single.m_BindingList.m_Bindings.Count(), 2 );
			EXPECT_EQ( single.m_BindingList.m_nSecondPosition, 1 );
			// Reading one block ends exactly where the next one starts, so the read does not
			// depend on the blocks around it.
			EXPECT_EQ( int64_t( file.TellGet() ), int64_t( pOffset[1] ) );
			EXPECT_EQ( sink.programs.size(), 2u );
			// This sink is new, so its second program has handle 1000 + 2.
			EXPECT_EQ( single.m_ProgramHandles[1], 1002u );
		}
		else
			EXPECT_EQ( file.TellGet(), nFirstBlock );   // just past the directory
		if ( bDirectory )
			nFirstBlock = int( program.m_kcsStaticComboOffsets[0] );
	}

	// No static combos: no ids, one offset, the end of the directory.
	KfxShaderFileData_t none;
	KfxProgramData_t &empty = none.m_Programs[3];
	// The store stays empty, which is enough because the section has no static combos to look up
	// in it.
	CKfxProgramBlobStore store( false );
	CUtlBuffer emptyFile;
	SerializeKCSHeader( emptyFile );
	ASSERT_TRUE( SerializeProgramSection( empty, emptyFile, &store, 3, nullptr, nullptr ) );
	KfxShaderFileData_t emptyBack;
	ASSERT_TRUE( ReadFile( emptyBack, 3, emptyFile, nullptr, nullptr ) );
	ASSERT_EQ( emptyBack.m_Programs[3].m_kcsStaticComboOffsets.Count(), 1 );
	EXPECT_EQ( int( emptyBack.m_Programs[3].m_kcsStaticComboOffsets[0] ), emptyFile.TellPut() );
}

// The count checks: the field's name, 0, the maximum and the value read.
TEST( KfxKcsFile, CountsOutOfRange )
{
	// Each change is made to the shader before it is written, so the rest of the file is
	// consistent with it and the reader's range check is what must object.
	struct Case_t
	{
		int k;
		std::function<void( KfxProgramData_t & )> change;
		const char *pszMessage;
	} cases[] = {
		{ 2, []( KfxProgramData_t &p ) { p.m_nVariableSourceMax = 1001; }, "KFX value m_nVariableSourceMax out of range 0-1000: 1001\n" },
		{ 2, []( KfxProgramData_t &p ) { p.m_nVariableSourceMax = -1; }, "KFX value m_nVariableSourceMax out of range 0-1000: -1\n" },
		{ 2,
			[]( KfxProgramData_t &p ) {
				// The shader already has two static combos, so 999 more give 1001, one above the
				// maximum. The next two cases work alike: 1 + 128 = 129 and 1 + 500 = 501.
				for ( int i = 0; i < 999; ++i )
					p.m_staticComboArray.AddToTail( Combo( "X", 0, 0 ) );
			},
			"KFX value m_staticComboArray out of range 0-1000: 1001\n" },
		{ 2,
			[]( KfxProgramData_t &p ) {
				for ( int i = 0; i < 128; ++i )
					p.m_extConstantBufferDescriptionArray.AddToTail( p.m_extConstantBufferDescriptionArray[0] );
			},
			"KFX value m_extConstantBufferDescriptionArray out of range 0-128: 129\n" },
		{ 1,
			[]( KfxProgramData_t &p ) {
				for ( int i = 0; i < 500; ++i )
					p.m_vsInputSignatureArray.AddToTail( p.m_vsInputSignatureArray[0] );
			},
			"KFX value m_vsInputSignatureArray out of range 0-500: 501\n" },
		// Combos whose id count does not fit 64 bits, and rules that name missing combos.
		{ 2,
			[]( KfxProgramData_t &p ) {
				// A range from -32768 to 32767 has 65536 values, or 2 to the power 16. Four of
				// them multiply to 2 to the power 64, one more than the largest 64-bit number.
				for ( int i = 0; i < 4; ++i )
					p.m_dynamicComboArray.AddToTail( Combo( "Wide", -32768, 32767 ) );
			},
			"m_dynamicComboArray: the combos' ranges" },
		{ 3, []( KfxProgramData_t &p ) { p.m_staticComboArray[0].m_nMax = -1; }, "m_staticComboArray: the combos' ranges" },
		{ 2, []( KfxProgramData_t &p ) { p.m_staticComboRuleArray[0].m_nArgIndex[0] = 2; }, "m_staticComboRuleArray argument index out of range 0-1: 2" },
		{ 0, []( KfxProgramData_t &p ) { p.m_staticComboRuleArray[0].m_nArgIndex[1] = 5; }, "m_staticComboRuleArray argument index out of range 0-1: 5" },
		{ 4, []( KfxProgramData_t &p ) { p.m_dynamicComboRuleArray[0].m_nArgIndex[0] = 1; }, "m_dynamicComboRuleArray argument index out of range 0-0: 1" },
	};
	LogCapture log;
	for ( Case_t &c : cases )
	{
		Shader_t shader( 2 );
		c.change( shader.data.m_Programs[c.k] );
		CUtlBuffer file;
		// The result is not checked because these cases test the reader; what counts is the file
		// that was written.
		shader.Write( c.k, file );
		KfxShaderFileData_t back;
		// Throws away what the writer logged, so the search below sees the reader's messages
		// alone.
		log.Text();
		EXPECT_FALSE( ReadFile( back, c.k, file, nullptr, nullptr ) ) << c.pszMessage;
		const std::string text = log.Text();
		EXPECT_NE( text.find( c.pszMessage ), std::string::npos ) << text;
	}
}

namespace
{
// The byte positions of a program file's directory.
struct Layout_t
{
	int nCombosAt;
	int nIdsAt;
	int nOffsetsAt;
	std::vector<uint32_t> offsets;
};

// Works backwards from the first block, which follows the directory directly. With 40 combos the
// 41 offsets take 164 bytes and the ids 320, so the ids start 484 bytes before the first block and
// the count 488. This holds for binary files, not for text.
Layout_t LayoutOf( CUtlBuffer &file, int k )
{
	KfxShaderFileData_t data;
	file.SeekGet( CUtlBuffer::SEEK_HEAD, 0 );
	// EXPECT instead of ASSERT, because a fatal assertion can be used only in functions that
	// return void.
	EXPECT_TRUE( ReadFile( data, k, file, nullptr, nullptr ) );
	const KfxProgramData_t &p = data.m_Programs[k];
	Layout_t l;
	l.offsets.assign( p.m_kcsStaticComboOffsets.begin(), p.m_kcsStaticComboOffsets.end() );
	const int n = p.m_kcsStaticComboIds.Count();
	l.nOffsetsAt = int( l.offsets[0] ) - ( n + 1 ) * 4;
	l.nIdsAt = l.nOffsetsAt - n * 8;
	l.nCombosAt = l.nIdsAt - 4;
	return l;
}

// Writes in the machine's byte order with memcpy, so the position needs no alignment. The caller
// must keep all 4 bytes inside the vector.
void Poke32( std::vector<uint8_t> &b, size_t at, uint32_t n )
{
	memcpy( b.data() + at, &n, 4 );
}

void Poke64( std::vector<uint8_t> &b, size_t at, uint64_t n )
{
	memcpy( b.data() + at, &n, 8 );
}
} // namespace

// Damaged copies of written files: each fails with a "Kfx" error and false. Each copy
// is read from memory of exactly its size, so ASan catches a read past it.
TEST( KfxKcsFile, DamagedCopiesFailCleanly )
{
	// Forty combos give the directory enough ids and offsets to change one in the middle while its
	// neighbours stay correct.
	Shader_t shader( 40 );
	CUtlBuffer ps;
	ASSERT_TRUE( shader.Write( KFX_PROGRAM_PS, ps ) );
	const Layout_t l = LayoutOf( ps, KFX_PROGRAM_PS );
	const std::vector<uint8_t> good = Bytes( ps );
	const size_t b3 = l.offsets[3];   // block of static combo 3: size, then the LZMA buffer

	// Ids take 8 bytes and offsets 4, so id position + 8 is the second id and offset position + 20
	// the sixth offset. In a block the size comes first, then the LZMA buffer's magic at 4,
	// decoded size at 8 and compressed size at 12.
	struct Case_t
	{
		const char *pszName;
		std::function<void( std::vector<uint8_t> & )> damage;
		// An empty text is found in any line, so for those cases it is enough that something was
		// logged; which check objects first is left open.
		const char *pszMessage;
	} cases[] = {
		{ "magic", []( std::vector<uint8_t> &b ) { b[3] = 'x'; }, "KCS file format" },
		{ "version", []( std::vector<uint8_t> &b ) { b[4] = 61; }, "KCS file version is 61" },
		{ "static combo count -1", []( std::vector<uint8_t> &b ) { Poke32( b, 44, 0xFFFFFFFF ); }, "m_staticComboArray out of range 0-1000: -1" },
		{ "static combo count past the data", []( std::vector<uint8_t> &b ) { Poke32( b, 44, 999 ); }, "cannot fit" },
		{ "nCombos above its maximum", [&]( std::vector<uint8_t> &b ) { Poke32( b, size_t( l.nCombosAt ), 10000001 ); }, "nCombos out of range 0-10000000: 10000001" },
		{ "nCombos past the data", [&]( std::vector<uint8_t> &b ) { Poke32( b, size_t( l.nCombosAt ), 9000000 ); }, "cannot fit" },
		{ "ids out of order", [&]( std::vector<uint8_t> &b ) { Poke64( b, size_t( l.nIdsAt ) + 8, 0 ); }, "do not ascend" },
		{ "equal ids", [&]( std::vector<uint8_t> &b ) { Poke64( b, size_t( l.nIdsAt ) + 16, 1 ); }, "do not ascend" },
		{ "offset past the file", [&]( std::vector<uint8_t> &b ) { Poke32( b, size_t( l.nOffsetsAt ) + 20, uint32_t( b.size() ) - 3 ); }, "outside the file" },
		{ "offset 0xFFFFFFFF", [&]( std::vector<uint8_t> &b ) { Poke32( b, size_t( l.nOffsetsAt ) + 20, 0xFFFFFFFF ); }, "outside the file" },
		{ "offset into the directory", [&]( std::vector<uint8_t> &b ) { Poke32( b, size_t( l.nOffsetsAt ) + 20, uint32_t( l.nIdsAt ) ); }, "" },
		{ "block size -1", [&]( std::vector<uint8_t> &b ) { Poke32( b, b3, 0xFFFFFFFF ); }, "block of -1 bytes" },
		{ "block size past the file", [&]( std::vector<uint8_t> &b ) { Poke32( b, b3, uint32_t( b.size() ) ); }, "present" },
		{ "block shorter than its LZMA buffer", [&]( std::vector<uint8_t> &b ) { Poke32( b, b3, 20 ); }, "Expecting compressed combo data" },
		{ "block not an LZMA buffer", [&]( std::vector<uint8_t> &b ) { b[b3 + 4] = 'X'; }, "Expecting compressed combo data" },
		{ "LZMA size above the block", [&]( std::vector<uint8_t> &b ) { Poke32( b, b3 + 12, 0x100000 ); }, "Expecting compressed combo data" },
		{ "decoded size above the limit", [&]( std::vector<uint8_t> &b ) { Poke32( b, b3 + 8, 0x7FFFFFFF ); }, "above the limit" },
		{ "decoded size one more", [&]( std::vector<uint8_t> &b ) { Poke32( b, b3 + 8, b[b3 + 8] + 1u + ( b[b3 + 9] << 8 ) ); }, "Error decompressing" },
		{ "decoded size one less", [&]( std::vector<uint8_t> &b ) { Poke32( b, b3 + 8, b[b3 + 8] - 1u + ( b[b3 + 9] << 8 ) ); }, "" },
		{ "cut inside the header", []( std::vector<uint8_t> &b ) { b.resize( 6 ); }, "KCS file version" },
		{ "cut inside the digests", []( std::vector<uint8_t> &b ) { b.resize( 30 ); }, "ends inside" },
		{ "cut inside the arrays", []( std::vector<uint8_t> &b ) { b.resize( 900 ); }, "KFX" },
		{ "cut inside the directory", [&]( std::vector<uint8_t> &b ) { b.resize( size_t( l.nIdsAt ) + 30 ); }, "cannot fit" },
		{ "cut inside the last block", []( std::vector<uint8_t> &b ) { b.resize( b.size() - 9 ); }, "present" },
	};
	LogCapture log;
	for ( Case_t &c : cases )
	{
		// Each case starts from the undamaged bytes, so the faults do not add up.
		std::vector<uint8_t> bytes = good;
		c.damage( bytes );
		auto *pExact = new uint8_t[bytes.size()];
		memcpy( pExact, bytes.data(), bytes.size() );
		CUtlBuffer in( pExact, int( bytes.size() ), CUtlBuffer::READ_ONLY );
		KfxShaderFileData_t back;
		RecordingSink sink;
		RecordingVisitor visitor;
		// A sink and a visitor are passed so that the program table inside the blocks is decoded
		// too, not just the directory.
		EXPECT_FALSE( ReadFile( back, KFX_PROGRAM_PS, in, &sink, &visitor ) ) << c.pszName;
		const std::vector<PlinTestLogLine_t> lines = log.Take();
		bool bFound = false;
		for ( const PlinTestLogLine_t &line : lines )
		{
			// Checked for every line, so a message sent to another channel fails the case even if
			// the expected one is also there.
			EXPECT_EQ( line.channel, "Kfx" ) << c.pszName;
			bFound = bFound || line.text.find( c.pszMessage ) != std::string::npos;
		}
		EXPECT_TRUE( bFound ) << c.pszName << ": " << ( lines.empty() ? std::string( "(nothing logged)" ) : lines[0].text );
		delete[] pExact;
	}
}

namespace
{
// A pixel program's block with a hand-made program table.
struct TableEntry_t
{
	int64_t nId;
	int32_t nPosition;
	int32_t nOffset;
};

// Builds one block as a pixel program's file holds it: a 4-byte size and an LZMA buffer around the
// payload. The fields are written in the order the decoder takes them, so a change to the payload
// format has to be made here as well.
std::vector<uint8_t> PixelBlock( int nDynamicLists, int nPrograms, int nProgramSize, std::vector<TableEntry_t> entries )
{
	CUtlBuffer payload;
	payload.PutInt( 0 );   // binding list: no entries, positions 0
	payload.PutInt( 0 );
	payload.PutInt( 0 );
	payload.PutShort( 0 );   // no attributes
	PutCompactCount( payload, uint32_t( nDynamicLists ) );
	// Each list is three zeros, like the one at the start: no entries and both positions 0. The
	// number of lists is what the ids in the program table are checked against.
	for ( int i = 0; i < nDynamicLists; ++i )
	{
		payload.PutInt( 0 );
		payload.PutInt( 0 );
		payload.PutInt( 0 );
	}
	PutCompactCount( payload, 0 );
	payload.PutUnsignedInt( 5 );
	payload.PutUnsignedChar( 0 );
	// Program offsets count from here. The count takes 4 bytes and the next field 1, so the first
	// program starts at 4 + 1 = 5, the offset the valid case uses.
	payload.PutInt( nPrograms );
	payload.PutUnsignedChar( 0 );
	// With a count of 100000, four records are written and the rest are missing, so the count has
	// to be refused against the payload that is left.
	for ( int j = 0; j < nPrograms && j < 4; ++j )   // a larger count is announced, not written
	{
		payload.PutInt( nProgramSize );
		// At most 8 bytes are written whatever size was announced: a size of 1000 runs past the
		// payload, and -2 writes none.
		for ( int i = 0; i < nProgramSize && i < 8; ++i )
			payload.PutUnsignedChar( uint8_t( i ) );
		for ( int i = 0; i < 16; ++i )
			payload.PutUnsignedChar( 0 );
	}
	payload.PutInt( int( entries.size() ) );
	for ( const TableEntry_t &e : entries )
	{
		payload.PutInt64( e.nId );
		payload.PutInt( e.nPosition );
		payload.PutInt( e.nOffset );
		KfxSerializeRenderState( payload, KfxRenderStateDesc_t() );
	}
	uint32_t n = 0;
	// The plain CompressLzmaBuffer refuses payloads that do not shrink enough and returns null, so
	// a payload as small as this needs the variant that takes any size.
	uint8_t *p = CompressLzmaBufferAnySize( payload.Base(), uint32_t( payload.TellPut() ), &n, 18 );
	std::vector<uint8_t> block( 4 + n );
	memcpy( block.data(), &n, 4 );
	memcpy( block.data() + 4, p, n );
	// The compressor allocated this buffer and the block now holds a copy, so it is released
	// through the matching function.
	FreeLzmaBuffer( p );
	return block;
}
} // namespace

// Faults inside a block's payload: ids and positions of the program table are
// checked against what they index, program sizes against the payload.
TEST( KfxKcsFile, DamagedProgramTablesFail )
{
	// A null message marks the valid case. It shows that PixelBlock makes a readable block,
	// without which the failures of the other cases would prove nothing.
	struct Case_t
	{
		const char *pszName;
		std::vector<uint8_t> block;
		const char *pszMessage;
	} cases[] = {
		{ "valid", PixelBlock( 2, 1, 8, { { 0, 0, 5 }, { 1, 0, 5 } } ), nullptr },
		{ "dynamic id past the lists", PixelBlock( 2, 1, 8, { { 2, 0, 5 } } ), "dynamic combo id 2 outside the 2 dynamic combos" },
		{ "negative dynamic id", PixelBlock( 2, 1, 8, { { -1, 0, 5 } } ), "outside the 2 dynamic combos" },
		{ "program position past the programs", PixelBlock( 2, 1, 8, { { 0, 1, 5 } } ), "program position 1 outside the 1 programs" },
		{ "negative program position", PixelBlock( 2, 1, 8, { { 0, -1, 5 } } ), "program position -1" },
		{ "program offset past the table", PixelBlock( 2, 1, 8, { { 0, 0, 100000 } } ), "program offset 100000 outside the table" },
		{ "negative program offset", PixelBlock( 2, 1, 8, { { 0, 0, -4 } } ), "program offset -4" },
		{ "program size past the payload", PixelBlock( 2, 1, 1000, {} ), "program size" },
		{ "negative program size", PixelBlock( 2, 1, -2, {} ), "program size" },
		{ "program count past the payload", PixelBlock( 2, 100000, 0, {} ), "program count" },
	};
	LogCapture log;
	KfxProgramData_t program;
	for ( Case_t &c : cases )
	{
		// Both ways of decoding are run, since program offsets are checked for the visitor alone
		// while ids and positions are checked either way.
		for ( bool bVisitor : { false, true } )
		{
			auto *pExact = new uint8_t[c.block.size()];
			memcpy( pExact, c.block.data(), c.block.size() );
			CUtlBuffer in( pExact, int( c.block.size() ), CUtlBuffer::READ_ONLY );
			KfxStaticComboData_t data;
			RecordingSink sink;
			RecordingVisitor visitor;
			const bool bOk = UnserializeStaticComboData( data, in, program, KFX_PROGRAM_PS, 3, &sink, bVisitor ? &visitor : nullptr, false );
			const std::string text = log.Text();
			if ( !c.pszMessage )
			{
				EXPECT_TRUE( bOk ) << text;
				EXPECT_TRUE( data.IsReady() );
			}
			else if ( strstr( c.pszMessage, "offset" ) && !bVisitor )
				EXPECT_TRUE( bOk ) << c.pszName;   // offsets are read only for the visitor
			else
			{
				EXPECT_FALSE( bOk ) << c.pszName;
				// A block that failed must not count as ready, or its half-filled arrays could be
				// used.
				EXPECT_FALSE( data.IsReady() );
				EXPECT_NE( text.find( c.pszMessage ), std::string::npos ) << c.pszName << ": " << text;
			}
			delete[] pExact;
		}
	}
}

// A section whose block stays not ready answers false.
TEST( KfxKcsFile, SectionWithABadBlockFails )
{
	Shader_t shader( 3 );
	CUtlBuffer file;
	ASSERT_TRUE( shader.Write( KFX_PROGRAM_GS, file ) );
	const Layout_t l = LayoutOf( file, KFX_PROGRAM_GS );
	std::vector<uint8_t> bytes = Bytes( file );
	// The offset leads to the block's size, so + 4 reaches the first byte of the LZMA buffer. The
	// directory stays correct, and the fault shows up while the block is decoded.
	bytes[l.offsets[2] + 4] = 0;   // the last block's LZMA magic
	CUtlBuffer in( bytes.data(), int( bytes.size() ), CUtlBuffer::READ_ONLY );
	KfxShaderFileData_t back;
	LogCapture log;
	EXPECT_FALSE( ReadFile( back, KFX_PROGRAM_GS, in, nullptr, nullptr ) );
	const std::vector<PlinTestLogLine_t> lines = log.Take();
	ASSERT_FALSE( lines.empty() );
	// The first line is compared because the failed block is what sets off the rest; later lines
	// may follow from it.
	EXPECT_EQ( lines[0].text, "Expecting compressed combo data\n" );
	EXPECT_EQ( lines[0].severity, 4 );
	ASSERT_EQ( back.m_Programs[3].m_staticComboDataArray.Count(), 3 );
	// One bad block does not undo the others. The array keeps its full length, and IsReady tells
	// which entries can be used after the failure.
	EXPECT_TRUE( back.m_Programs[3].m_staticComboDataArray[1].IsReady() );
	EXPECT_FALSE( back.m_Programs[3].m_staticComboDataArray[2].IsReady() );
}

// Blocks that do not shrink are still written as LZMA buffers, so every block of a
// program file reads back.
TEST( KfxKcsFile, SmallBlocksAreStillCompressed )
{
	KfxShaderFileData_t data;
	KfxProgramData_t &p = data.m_Programs[KFX_PROGRAM_DS];
	CKfxProgramBlobStore store( false );
	// A fixed seed gives the same noise on every run. The generator is shared by both passes, so
	// the two combos get different bytes.
	std::mt19937 rng( 5 );
	for ( int i = 0; i < 2; ++i )
	{
		// Noise that does not compress.
		uint8_t noise[4000];
		for ( uint8_t &b : noise )
			b = uint8_t( rng() );
		KfxShaderAttribute_t a;
		// The byte count is passed separately from the type, so an attribute can hold 4000 bytes
		// although its type is a float4. That makes it large enough for the noise to dominate the
		// payload.
		a.SetBytes( KFX_TYPE_FLOAT4, sizeof( noise ), noise );
		p.m_staticComboDataArray[p.m_staticComboDataArray.AddToTail()].m_Attributes.AddToTail( a );
		p.m_staticComboIdArray.AddToTail( i );
		// The writer looks up each static combo in the store and fails if there is none, as the
		// last case of this test shows. An entry without programs is enough.
		store.FindOrCreateStaticCombo( uint64_t( i ) );
	}
	CUtlBuffer file;
	SerializeKCSHeader( file );
	ASSERT_TRUE( SerializeProgramSection( p, file, &store, KFX_PROGRAM_DS, nullptr, nullptr ) );
	KfxShaderFileData_t back;
	ASSERT_TRUE( ReadFile( back, KFX_PROGRAM_DS, file, nullptr, nullptr ) );
	EXPECT_EQ( back.m_Programs[KFX_PROGRAM_DS].m_staticComboDataArray.Count(), 2 );
	// The payload is one the compressor's acceptance rules refuse.
	const uint8_t *pBlock = static_cast<const uint8_t *>( file.Base() ) + back.m_Programs[KFX_PROGRAM_DS].m_kcsStaticComboOffsets[0] + 4;
	uint8_t *pPayload = nullptr;
	uint32_t nPayload = 0;
	int32_t nBlock = 0;
	memcpy( &nBlock, pBlock - 4, 4 );
	ASSERT_EQ( UncompressLzmaBuffer( pBlock, uint64_t( nBlock ), &pPayload, &nPayload ), 1 );
	// Starts at 1 so that the 0 expected below must have been written by the compressor on
	// refusal.
	uint32_t nRefused = 1;
	uint8_t *pRefused = CompressLzmaBuffer( pPayload, nPayload, &nRefused, 18 );
	EXPECT_EQ( pRefused, nullptr );
	EXPECT_EQ( nRefused, 0u );
	FreeLzmaBuffer( pRefused );
	// The decoder's output is released with free, unlike the compressor's buffers, which go
	// through FreeLzmaBuffer.
	free( pPayload );

	// Writer misuse: ids that do not ascend, or a block with no program table.
	LogCapture log;
	// The ids are now 0 and 0. Equal ids count as not ascending, since a reader searches the
	// directory by id.
	p.m_staticComboIdArray[1] = 0;
	CUtlBuffer bad;
	EXPECT_FALSE( SerializeProgramSection( p, bad, &store, KFX_PROGRAM_DS, nullptr, nullptr ) );
	// The order is right again with 0 and 5, but the store has entries for 0 and 1 alone, so the
	// lookup of 5 fails and its id appears in the message.
	p.m_staticComboIdArray[1] = 5;
	CUtlBuffer noTable;
	EXPECT_FALSE( SerializeProgramSection( p, noTable, &store, KFX_PROGRAM_DS, nullptr, nullptr ) );
	EXPECT_NE( log.Text().find( "no programs for static combo 5" ), std::string::npos );
}

// Random damage anywhere in every program's file: never a crash or a read outside the
// data (ASan), and every failure is logged.
TEST( KfxKcsFile, RandomDamageNeverReadsOutside )
{
	Shader_t shader( 5 );
	// The fixed seed makes a failing program and round repeatable. Changing the number of random
	// draws anywhere in the loops changes the damage in the rounds after it.
	std::mt19937 rng( 1234 );
	LogCapture log;
	for ( int k = 0; k < KFX_PROGRAMS; ++k )
	{
		CUtlBuffer file;
		ASSERT_TRUE( shader.Write( k, file ) );
		const std::vector<uint8_t> good = Bytes( file );
		for ( int round = 0; round < 150; ++round )
		{
			std::vector<uint8_t> bytes = good;
			const int nFlips = 1 + int( rng() % 4 );
			// The value XORed in lies between 1 and 255, so a single flip is sure to change its
			// byte.
			for ( int f = 0; f < nFlips; ++f )
				bytes[rng() % bytes.size()] ^= uint8_t( 1 + rng() % 255 );
			// Every fifth copy is also cut, to a length between 0 and one less than the full size,
			// so even an empty file can occur.
			if ( round % 5 == 0 )
				bytes.resize( rng() % bytes.size() );
			auto *pExact = new uint8_t[bytes.size() + 1];
			memcpy( pExact, bytes.data(), bytes.size() );
			CUtlBuffer in( pExact, int( bytes.size() ), CUtlBuffer::READ_ONLY );
			KfxShaderFileData_t back;
			RecordingSink sink;
			RecordingVisitor visitor;
			const bool bOk = ReadFile( back, k, in, &sink, &visitor, false );
			const std::string text = log.Text();
			// Success is allowed, because damage can hit bytes whose value nothing checks. The
			// rule tested is that a read answering false has also logged something.
			if ( !bOk )
			{
				EXPECT_FALSE( text.empty() ) << "program " << k << " round " << round;
			}
			delete[] pExact;
		}
	}
}
