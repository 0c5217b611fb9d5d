// Shared by the compiled-shader-file tests, the fuzz target's seed writer and the
// benchmark: a shader whose six programs have combos, rules, variables, tables and
// static combos with attributes, bindings and programs, written as kcs files.
#pragma once

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "kfx/kfx_common.h"
#include "kfx/kfx_kcs.h"
#include "kfx/kfx_programblobstore.h"
#include "plin1/utlbuffer.h"

namespace kcstest
{
// The object starts zeroed, so fields not assigned here stay zero. No stride is set: FillProgram
// calls SetComboStrides once its combos are in their array. A name too long for its field is cut
// off by snprintf.
inline KfxCombo_t Combo( const char *pszName, int nMin, int nMax, std::initializer_list<const char *> options = {} )
{
	KfxCombo_t c{};
	snprintf( c.m_szName, sizeof( c.m_szName ), "%s", pszName );
	snprintf( c.m_szLabel, sizeof( c.m_szLabel ), "Label of %s", pszName );
	c.m_nKind = 1;
	c.m_nMin = int16_t( nMin );
	c.m_nMax = int16_t( nMax );
	c.m_nSourceIndex = 2;
	c.m_nFeatureIndex = -1;
	for ( const char *psz : options )
		c.m_OptionNames.AddToTail( CUtlHeapString( psz ) );
	return c;
}

// Arguments as (type, index) pairs; values give the arguments' "==N" values in order.
inline KfxComboRule_t Rule( uint32_t nType, uint32_t nKind, std::initializer_list<std::pair<int, int>> args, std::initializer_list<int> values = {},
	int nN = 1 )
{
	KfxComboRule_t r{};
	r.m_nType = nType;
	r.m_nKind = nKind;
	r.m_nN = 1;
	// Every argument slot starts at -1, because 0 is a valid index and would make an unused slot
	// look like a reference to the first combo.
	for ( int i = 0; i < KFX_MAX_RULE_ARGS; ++i )
	{
		r.m_nArgIndex[i] = -1;
		r.m_nArgValue[i] = -1;
	}
	// m_nArgCount begins at zero and doubles as the write position. A caller may pass at most
	// KFX_MAX_RULE_ARGS pairs.
	for ( const auto &a : args )
	{
		r.m_nArgType[r.m_nArgCount] = uint32_t( a.first );
		r.m_nArgIndex[r.m_nArgCount] = int16_t( a.second );
		++r.m_nArgCount;
	}
	// Values match arguments by position. With two arguments and values { 4 }, the first gets 4
	// and the second keeps -1.
	int i = 0;
	for ( int v : values )
		r.m_nArgValue[i++] = v;
	r.m_nN = nN;
	// A nonzero reserved entry shows whether it survives writing and reading; a zero would look
	// the same if it were dropped.
	r.m_nReserved[13] = 77;
	snprintf( r.m_szErrorText, sizeof( r.m_szErrorText ), "rule error" );
	return r;
}

inline KfxVariableDescription_t Variable( const char *pszName, int nSource )
{
	KfxVariableDescription_t v{};
	snprintf( v.m_szName, sizeof( v.m_szName ), "%s", pszName );
	snprintf( v.m_szSecondName, sizeof( v.m_szSecondName ), "second" );
	snprintf( v.m_szTokenName, sizeof( v.m_szTokenName ), "token_%s", pszName );
	v.m_nValueA = -3;
	v.m_flValueB = 0.75f;
	v.m_nSource = nSource;
	if ( nSource == KFX_SOURCE_EXPRESSION )
	{
		// The expression contains zero bytes, so its length is stored explicitly and memcpy is
		// used instead of a string copy. Size and copy length must stay equal.
		v.m_nExpressionSize = 5;
		memcpy( v.m_ExpressionBytes, "\x07\x01\x00\x00\x00", 5 );
	}
	v.m_nTextureVariable = -1;
	v.m_nType = KFX_TYPE_FLOAT4;
	v.m_nKind = 3;
	v.m_nRegister = -1;
	v.m_nValueC = 12;
	v.m_nConstantBuffer = -1;
	snprintf( v.m_szThirdName, sizeof( v.m_szThirdName ), "third" );
	// The integers run from -5 to 28 in steps of 3, giving both signs. The floats run from 0 to
	// 2.75 in quarters, which binary floats hold exactly, so they can be compared for equality.
	for ( int i = 0; i < 12; ++i )
	{
		v.m_nIntegers[i] = i * 3 - 5;
		v.m_flFloats[i] = float( i ) * 0.25f;
	}
	v.m_nValueD = 9;
	v.m_nProcessorCount = 2;
	v.m_nProcessors[0] = 0;
	v.m_nProcessors[1] = -1;
	snprintf( v.m_szTextE, sizeof( v.m_szTextE ), "e" );
	snprintf( v.m_szTextF, sizeof( v.m_szTextF ), "f" );
	return v;
}

inline KfxRenderStateDesc_t RenderState( uint64_t nSeed )
{
	KfxRenderStateDesc_t d;
	// The low three bits of the seed become the default flags, and a part whose flag is set is not
	// filled in below. Seed 8 gives flags 0, so all three parts are written.
	d.m_nDefaultFlags = uint8_t( nSeed % 8 );
	if ( !( d.m_nDefaultFlags & KFX_RASTERIZER_DEFAULT ) )
		d.m_Rasterizer = { uint8_t( nSeed & 3 ), 1, 1, 0, int32_t( nSeed ), 0.5f, 2.0f };
	if ( !( d.m_nDefaultFlags & KFX_DEPTH_STENCIL_DEFAULT ) )
	{
		d.m_DepthStencil.m_bDepthEnable = 1;
		d.m_DepthStencil.m_nDepthFunc = uint8_t( nSeed & 7 );
		d.m_DepthStencil.m_nBackOps[1] = 6;
	}
	// Masks differ between neighbouring targets and wrap at 16: seed 6 gives target 3 the mask 9.
	if ( !( d.m_nDefaultFlags & KFX_BLEND_DEFAULT ) )
		for ( int t = 0; t < KFX_RENDER_TARGETS; ++t )
			d.m_Blend.m_Targets[t].m_nWriteMask = uint8_t( ( nSeed + t ) & 15 );
	return d;
}

// The bytes of the compiled program of a static and a dynamic combo; a few distinct
// programs repeat, as compiled shaders do.
inline std::vector<uint8_t> ProgramBytes( uint64_t nStatic, uint64_t nDynamic )
{
	// Sizes cycle through 40, 60 and 80 bytes, and the contents depend on nStatic % 5, so programs
	// repeat every 15 static ids. Static 1 with dynamic 2 gives 60 bytes starting at 45, and
	// static 16 gives the same.
	std::vector<uint8_t> b( 40 + ( nStatic % 3 ) * 20 );
	for ( size_t i = 0; i < b.size(); ++i )
		b[i] = uint8_t( ( nStatic % 5 ) * 31 + nDynamic * 7 + i );
	return b;
}

constexpr int kDynamicCombos = 3;   // dynamic combo 1 has neither bindings nor a program

// Fills program k with nStatic static combos (ids 0, 2, 4, ... for the features
// program, 0 .. nStatic - 1 otherwise) and, for programs 1-5, their programs in the
// store; the features program gets three unique feature data records.
inline void FillProgram( KfxProgramData_t &p, int k, int nStatic, CKfxProgramBlobStore &store )
{
	// Indexed by k, so the order has to follow the program numbers.
	static const char *const kSuffix[] = { "_feature", "_vs", "_ps", "_gs", "_hs", "_ds" };
	snprintf( p.m_szProgramName, sizeof( p.m_szProgramName ), "water%s", kSuffix[k] );
	for ( int d = 0; d < KFX_PROGRAMS; ++d )
		for ( int i = 0; i < KFX_DIGEST_SIZE; ++i )
			p.m_ProgramDigests[d][i] = uint8_t( d * 16 + i + k );
	for ( int i = 0; i < KFX_DIGEST_SIZE; ++i )
		p.m_VariableLayoutDigest[i] = uint8_t( 0xA0 + i );
	p.m_nVariableSourceMax = 14;
	// B has two values, so A needs half of nStatic, rounded up. For 7 static combos A runs from 0
	// to 3, and the 8 combinations cover ids 0 to 6.
	p.m_staticComboArray.AddToTail( Combo( "A", 0, nStatic > 1 ? ( nStatic + 1 ) / 2 - 1 : 0, { "off", "", "on" } ) );
	p.m_staticComboArray.AddToTail( Combo( "B", 0, 1 ) );
	p.m_dynamicComboArray.AddToTail( Combo( "D", 0, kDynamicCombos - 1 ) );
	// Strides are set only after the last combo is added, so that the call sees the complete
	// array.
	SetComboStrides( p.m_staticComboArray );
	SetComboStrides( p.m_dynamicComboArray );
	p.m_staticComboRuleArray.AddToTail( Rule( KFX_RULE_CHILD_OF, k == 0 ? 1 : 2, { { k == 0 ? 1 : 2, 1 }, { k == 0 ? 1 : 2, 0 } } ) );
	p.m_dynamicComboRuleArray.AddToTail( Rule( KFX_RULE_ALLOW_N, 3, { { 3, 0 }, { 2, 1 } } ) );
	p.m_variableDescriptionArray.AddToTail( Variable( "g_vTint", KFX_SOURCE_SET_BY_ARTIST ) );
	p.m_variableDescriptionArray.AddToTail( Variable( "g_flExpr", KFX_SOURCE_EXPRESSION ) );
	KfxTextureChannelProcessor_t proc{};
	memcpy( proc.m_Channels, "rgba", 4 );
	proc.m_nInputs[0] = 0;
	proc.m_nInputs[1] = proc.m_nInputs[2] = proc.m_nInputs[3] = -1;
	proc.m_nMode = 2;
	snprintf( proc.m_szName, sizeof( proc.m_szName ), "SwizzleAlpha" );
	p.m_textureChannelProcessorArray.AddToTail( proc );
	KfxExtConstantBufferDescription_t cb{};
	snprintf( cb.m_szName, sizeof( cb.m_szName ), "PerView" );
	cb.m_nValueA = 64;
	cb.m_Members.AddToTail( { "g_vEye", { 0, 16, 1, 3 } } );
	cb.m_Members.AddToTail( { "g_mView", { 16, 64, 2, 19 } } );
	cb.m_nValueC = 0xDEADBEEF;
	p.m_extConstantBufferDescriptionArray.AddToTail( cb );
	// The same condition guards the signature reference in each record below: index 0 refers to
	// the one signature added here, so the two conditions must change together.
	if ( k <= KFX_PROGRAM_VS )
	{
		VsInputSignature_t sig;
		VsInputSignatureElement_t e{};
		snprintf( e.m_pName, 64, "vPosition" );
		snprintf( e.m_pSemantic, 64, "POSITION" );
		snprintf( e.m_pD3DSemanticName, 64, "POSITION" );
		sig.m_elems.AddToTail( e );
		snprintf( e.m_pName, 64, "vTexCoord" );
		snprintf( e.m_pSemantic, 64, "TEXCOORD" );
		e.m_nD3DSemanticIndex = 1;
		sig.m_elems.AddToTail( e );
		p.m_vsInputSignatureArray.AddToTail( sig );
	}

	// The features program shares at most three records among its ids, while other programs get
	// one per static combo. With nStatic 7 that is 3 against 7.
	const int nRecords = k == 0 ? ( nStatic < 3 ? nStatic : 3 ) : nStatic;
	for ( int i = 0; i < nRecords; ++i )
	{
		// The reference holds only for this pass, since the next AddToTail may move the array's
		// storage.
		KfxStaticComboData_t &data = p.m_staticComboDataArray[p.m_staticComboDataArray.AddToTail()];
		data.m_nValueAndFlags = 0;
		data.SetValue( uint32_t( 0x10000 + i ) );
		data.SetStored( i % 2 == 1 );
		for ( int b = 0; b < 3; ++b )
			data.m_BindingList.m_Bindings.AddToTail( { uint16_t( b + i % 7 ), uint16_t( k == 0 ? 0 : b ) } );
		data.m_BindingList.m_nFirstPosition = 1;
		data.m_BindingList.m_nSecondPosition = 2;
		KfxShaderAttribute_t a;
		snprintf( a.m_szName, 64, "Color" );
		a.m_nNameToken = 0x1234;
		a.SetFloat3( 1.0f, 0.5f, float( i ) );
		data.m_Attributes.AddToTail( a );
		snprintf( a.m_szName, 64, "Count" );
		a.SetInt( -i );
		data.m_Attributes.AddToTail( a );
		snprintf( a.m_szName, 64, "Enabled" );
		a.SetBool( i & 1 );
		data.m_Attributes.AddToTail( a );
		snprintf( a.m_szName, 64, "Blob" );
		// The first byte identifies the record, and the 15 bytes without an initialiser are zero.
		const uint8_t bytes[20] = { uint8_t( i ), 2, 3, 4, 5 };
		a.SetBytes( KFX_TYPE_FLOAT4, sizeof( bytes ), bytes );
		data.m_Attributes.AddToTail( a );
		// A fresh object, so that nothing of the byte value set just before carries over into an
		// attribute bound to a variable.
		KfxShaderAttribute_t bound;
		snprintf( bound.m_szName, 64, "Texture" );
		bound.SetTypeAndVariable( KFX_TYPE_SAMPLER2D, 1 );
		data.m_Attributes.AddToTail( bound );
		if ( k <= KFX_PROGRAM_VS )
			data.m_InputSignatures.AddToTail( 0 );
		// Feature records end here, with no dynamic combos and nothing put in the store.
		if ( k == 0 )
			continue;
		// Must come before the AddProgram calls, which pass only a dynamic id and so rely on the
		// static combo selected here.
		store.FindOrCreateStaticCombo( uint64_t( i ) );
		for ( int d = 0; d < kDynamicCombos; ++d )
		{
			// Dynamic combo 1 gets a list too, left empty, so that a list's position equals its
			// dynamic id.
			KfxVariableBindingList_t &list = data.m_DynamicBindingLists[data.m_DynamicBindingLists.AddToTail()];
			if ( d != 1 )
			{
				list.m_Bindings.AddToTail( { uint16_t( d ), uint16_t( 0xFFFF ) } );
				list.m_Bindings.AddToTail( { uint16_t( d + 1 ), uint16_t( d ) } );
				list.m_nFirstPosition = 1;
				list.m_nSecondPosition = 1;
				const std::vector<uint8_t> program = ProgramBytes( uint64_t( i ), uint64_t( d ) );
				// The seed i * 3 + d differs for each pair because d stays below 3. If
				// kDynamicCombos grows, the factor has to grow with it.
				store.AddProgram( uint64_t( d ), program.data(), uint32_t( program.size() ), RenderState( uint64_t( i * 3 + d ) ), uint32_t( 0x200 + d ) );
			}
			// For i = 4 the pairs are (0, 4), (255, 255) and (2, 4); 0xFF in both halves marks the
			// combo without a program.
			data.m_DynamicPairs.AddToTail( { { uint8_t( d == 1 ? 0xFF : d ), uint8_t( d == 1 ? 0xFF : i ) } } );
		}
	}
	for ( int i = 0; i < nStatic; ++i )
		p.m_staticComboIdArray.AddToTail( k == 0 ? 2 * i : i );
	// Several ids share a record: with nStatic 5 the indices are 0, 1, 2, 0, 1. With nStatic 0 the
	// loop doesn't run, so the remainder by zero is never taken.
	if ( k == 0 )
		for ( int i = 0; i < nStatic; ++i )
			p.m_staticComboDataIndexArray.AddToTail( i % nRecords );
}

// The features program's unique feature data records, serialised as the file will
// hold them (same byte order and mode), with their offsets.
inline void SerializeFeatureData( const KfxProgramData_t &p, CUtlBuffer &featureData, CUtlVector<uint32_t> &featureOffsets )
{
	for ( int r = 0; r < p.m_staticComboDataArray.Count(); ++r )
	{
		// Taken before the record is written, so entry r is where record r starts, counted from
		// the beginning of featureData.
		featureOffsets.AddToTail( uint32_t( featureData.TellPut() ) );
		SerializeStaticComboData( p.m_staticComboDataArray[r], featureData, nullptr, 0, uint64_t( r ) );
	}
}

// The shader whose files are written: its shader-wide fields and six programs.
struct Shader_t
{
	KfxShaderFileData_t data;
	// Owned here, one per program. The features program has one as well, but FillProgram adds
	// nothing to it.
	std::unique_ptr<CKfxProgramBlobStore> stores[KFX_PROGRAMS];

	explicit Shader_t( int nStatic )
	{
		data.m_nVersion = 7;
		data.m_Description.Set( "Water with foam" );
		data.m_bDevShader = true;
		// The GS program is marked absent, yet the loop below still fills its data and store.
		for ( int k = 0; k < KFX_PROGRAMS; ++k )
			data.m_bProgramPresent[k] = k != KFX_PROGRAM_GS;
		KfxMode_t &mode = data.m_Modes[data.m_Modes.AddToTail()];
		snprintf( mode.m_szName, 64, "ToolsVis" );
		mode.m_ComboValues.AddToTail( { "A", 1 } );
		// The first mode is finished before this AddToTail, which may move the array and leave the
		// earlier reference dangling.
		KfxMode_t &fallback = data.m_Modes[data.m_Modes.AddToTail()];
		snprintf( fallback.m_szName, 64, "Depth" );
		snprintf( fallback.m_szFallbackShader, 64, "depth_only.kfx" );
		for ( int k = 0; k < KFX_PROGRAMS; ++k )
		{
			// Even and odd programs get opposite constructor arguments, so both settings are used.
			// The store has to exist before FillProgram writes to it.
			stores[k].reset( new CKfxProgramBlobStore( k % 2 == 0 ) );
			FillProgram( data.m_Programs[k], k, nStatic, *stores[k] );
		}
	}

	// False when the writer failed.
	bool Write( int k, CUtlBuffer &out )
	{
		// ReadFile consumes the parts in this same order: header, the shader-wide fields for
		// program 0 only, then the program section. A change to one needs the other.
		SerializeKCSHeader( out );
		if ( k == 0 )
			SerializeKCSFeaturesFields( data, out );
		// The side buffer takes over the text mode and byte order of out, because its bytes and
		// offsets must match the file they go into. For programs other than 0 it stays empty.
		CUtlBuffer featureData( 0, 0, out.IsText() ? CUtlBuffer::TEXT_BUFFER : 0 );
		featureData.SetBigEndian( out.IsBigEndian() );
		CUtlVector<uint32_t> featureOffsets;
		if ( k == 0 )
			SerializeFeatureData( data.m_Programs[0], featureData, featureOffsets );
		return SerializeProgramSection( data.m_Programs[k], out, stores[k].get(), k, &featureData, &featureOffsets );
	}
};

// Reads a whole kcs file of program k into a reset shader file data.
inline bool ReadFile( KfxShaderFileData_t &data, int k, CUtlBuffer &in, IKfxProgramSink *pSink, IKfxProgramVisitor *pVisitor, bool bQuiet = false )
{
	if ( !SkipAndValidateKCSHeader( data, in, "water.kcs", bQuiet ) )
		return false;
	// The test on k comes first, so the shader-wide fields are read only from the features file;
	// in another program's file they would consume bytes of the program section.
	if ( k == 0 && !UnserializeKCSFeaturesFields( data, in ) )
		return false;
	return UnserializeProgramSection( data.m_Programs[k], in, k, pSink, pVisitor, true, true );
}
} // namespace kcstest
