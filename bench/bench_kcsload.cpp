// Loading a shader of 10,000 static combos from its compiled files over the host's
// file system (features, vertex and pixel files with their directories; blocks are
// read on demand) against reading the same files' bytes alone through the file
// system; and building the feature
// data of a shader with byte-confirmed dedupe of equal hashes against hash-only
// dedupe on the same input, so the cost of the comparison shows.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_ratio.h"
#include "host/filesystem.h"
#include "kfx/kfx_compile_helpers.h"
#include "kfx/kfx_compiletarget.h"
#include "kfx/kfx_kcsload.h"
#include "plin1/plin1_interfaces.h"
#include "plin1/utlbuffer.h"
#include "tests/common/kcs_test_data.h"

namespace
{
constexpr int kTarget = KFX_TARGET_PC_SM_3_0_GL;

// A temporary tree holding materials/shaders/kfx/water_* for nCombos static combos.
struct Tree_t
{
	std::string m_Root;
	CHostFileSystem *m_pFileSystem = nullptr;
	std::string m_Files[3];

	explicit Tree_t( int nCombos )
	{
		const char *pszBase = getenv( "TMPDIR" );
		std::string pattern = std::string( pszBase && *pszBase ? pszBase : "/tmp" ) + "/kcsbench_XXXXXX";
		if ( !mkdtemp( pattern.data() ) )
			return;
		m_Root = pattern;
		std::filesystem::create_directories( m_Root + "/materials/shaders/kfx" );
		kcstest::Shader_t shader( nCombos );
		for ( int k = 0; k < KFX_PROGRAMS; ++k )
			for ( KfxProgramData_t &p : shader.data.m_Programs )
				memset( p.m_ProgramDigests[k], 0x30 + k, KFX_DIGEST_SIZE );
		for ( int k = 0; k < 3; ++k )
		{
			char name[260];
			MakeKcsFileName( name, sizeof( name ), "water.kfx", kTarget, k );
			m_Files[k] = std::string( "materials/shaders/kfx/" ) + name;
			CUtlBuffer out( 0, 0, 0 );
			shader.Write( k, out );
			std::ofstream f( m_Root + "/" + m_Files[k], std::ios::binary );
			f.write( static_cast<const char *>( out.Base() ), out.TellPut() );
		}
		m_pFileSystem = new CHostFileSystem( m_Root.c_str() );
		m_pFileSystem->AddSearchPath( "GAMEROOT", m_Root.c_str() );
		m_pFileSystem->AddSearchPath( "GAME", m_Root.c_str() );
		g_pFullFileSystem = m_pFileSystem;
	}
	~Tree_t()
	{
		g_pFullFileSystem = nullptr;
		delete m_pFileSystem;
		std::error_code ec;
		if ( !m_Root.empty() )
			std::filesystem::remove_all( m_Root, ec );
	}
};

Tree_t &TreeOf( int nCombos )
{
	static Tree_t s_Tree( nCombos );
	return s_Tree;
}

void LoadShader( benchmark::State &state, int nCombos )
{
	Tree_t &tree = TreeOf( nCombos );
	for ( auto _ : state )
	{
		KfxShaderFileData_t data;
		if ( !LoadShaderFromKcs( data, "materials/water.kfx", kTarget, KFX_LOAD_FEATURES_DIRECTORY, false ) )
			state.SkipWithError( "load failed" );
		benchmark::DoNotOptimize( data.m_Programs[KFX_PROGRAM_PS].m_kcsStaticComboIds.Count() );
	}
	(void)tree;
	state.SetItemsProcessed( int64_t( state.iterations() ) * nCombos );
}

void ReadBytes( benchmark::State &state, int nCombos )
{
	Tree_t &tree = TreeOf( nCombos );
	for ( auto _ : state )
	{
		for ( const std::string &name : tree.m_Files )
		{
			CUtlBuffer bytes( 0, 0, 0 );
			if ( !g_pFullFileSystem->ReadFile( name.c_str(), "GAMEROOT", bytes ) )
				state.SkipWithError( "read failed" );
			benchmark::DoNotOptimize( bytes.Base() );
		}
	}
	state.SetItemsProcessed( int64_t( state.iterations() ) * nCombos );
}

// Eight two-valued features and one three-valued; the vertex program binds four of
// them and has two free combos, the pixel program binds five and has one free; each
// compiled static combo binds a variable per combo that is on and carries an attribute.
KfxShaderFileData_t &FeatureShader()
{
	static KfxShaderFileData_t *s_pData = [] {
		auto *pData = new KfxShaderFileData_t;
		pData->m_nCompileTarget = kTarget;
		KfxProgramData_t &features = pData->m_Programs[0];
		char name[64];
		for ( int f = 0; f < 9; ++f )
		{
			snprintf( name, sizeof( name ), "F_%d", f );
			features.m_staticComboArray.AddToTail( kcstest::Combo( name, 0, f == 8 ? 2 : 1 ) );
		}
		SetComboStrides( features.m_staticComboArray );
		const int bound[3][6] = { {}, { 0, 1, 2, 3, -1, -1 }, { 3, 4, 5, 6, 8, -1 } };
		for ( int p = 1; p <= 2; ++p )
		{
			KfxProgramData_t &program = pData->m_Programs[p];
			for ( int s = 0; s < 6; ++s )
			{
				snprintf( name, sizeof( name ), "S_%d_%d", p, s );
				KfxCombo_t c = kcstest::Combo( name, 0, bound[p][s] == 8 ? 2 : 1 );
				c.m_nSourceIndex = bound[p][s] >= 0 ? 0 : 2;
				c.m_nFeatureIndex = int16_t( bound[p][s] );
				program.m_staticComboArray.AddToTail( c );
				snprintf( name, sizeof( name ), "g_v%d_%d", p, s );
				KfxVariableDescription_t v = kcstest::Variable( name, KFX_SOURCE_SET_BY_ARTIST );
				v.m_nProcessorCount = 0;
				program.m_variableDescriptionArray.AddToTail( v );
			}
			SetComboStrides( program.m_staticComboArray );
			if ( p == 1 )
			{
				VsInputSignature_t sig;
				VsInputSignatureElement_t e{};
				snprintf( e.m_pName, 64, "vPosition" );
				snprintf( e.m_pSemantic, 64, "POSITION" );
				sig.m_elems.AddToTail( e );
				program.m_vsInputSignatureArray.AddToTail( sig );
			}
			const uint64_t nCombos = GetStaticComboCount( program );
			for ( uint64_t id = 0; id < nCombos; ++id )
			{
				KfxStaticComboData_t &d = program.m_staticComboDataArray[program.m_staticComboDataArray.AddToTail()];
				d.m_nValueAndFlags = KFX_STATIC_COMBO_READY;
				program.m_staticComboIdArray.AddToTail( int64_t( id ) );
				for ( int s = 0; s < 6; ++s )
					if ( ( id / program.m_staticComboArray[s].m_nStride ) % uint64_t( program.m_staticComboArray[s].m_nMax + 1 ) )
						d.m_BindingList.m_Bindings.AddToTail( { uint16_t( s ), uint16_t( s ) } );
				KfxShaderAttribute_t a;
				snprintf( a.m_szName, 64, "Pass" );
				a.m_nNameToken = 77;
				a.SetInt( 1 );
				d.m_Attributes.AddToTail( a );
				if ( p == 1 )
					d.m_InputSignatures.AddToTail( 0 );
			}
		}
		return pData;
	}();
	return *s_pData;
}

void BuildFeatureData( benchmark::State &state, bool bConfirmBytes )
{
	KfxShaderFileData_t &data = FeatureShader();
	for ( auto _ : state )
	{
		CUtlBuffer out( 0, 0, 0 );
		CUtlVector<uint32_t> offsets;
		if ( !KfxBuildFeatureData( data, out, offsets, bConfirmBytes ) )
			state.SkipWithError( "build failed" );
		benchmark::DoNotOptimize( out.Base() );
	}
	state.SetItemsProcessed( int64_t( state.iterations() ) * data.m_Programs[0].m_staticComboIdArray.Count() );
}
} // namespace

int main( int argc, char **argv )
{
	return RunBenchPairs( argc, argv,
		{ { "kcs_load_shader", "read_bytes_alone", { 10000 }, LoadShader, ReadBytes },
			{ "feature_data_byte_confirmed", "hash_only", { 768 }, []( benchmark::State &s, int ) { BuildFeatureData( s, true ); },
				[]( benchmark::State &s, int ) { BuildFeatureData( s, false ); } } },
		"static combos / feature combos" );
}
