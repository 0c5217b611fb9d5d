/*
 * Reads the shader-wide declarations of a shader source and drives the load of a whole shader into
 * one KfxShaderFileData_t. The section parsers share a path: source text is read, masked for one
 * section, then walked line by line, with entries appended straight to the shared data.
 * KfxLoadShaderSource settles the name and paths first, then the compile target, then modes and
 * features, then the programs, and lastly checks the combos that modes name, because later steps
 * use the results of earlier ones. A declaration error is logged and resets the data, so
 * half-parsed entries do not stay behind.
 */
#include "kfx/kfx_features.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kfx/kfx_combos.h"
#include "kfx/kfx_compile_target_expr.h"
#include "kfx/kfx_compiletarget.h"
#include "kfx/kfx_declarations.h"
#include "kfx/kfx_programtable.h"
#include "kfx/kfx_shaderpaths.h"
#include "kfx/kfx_shadersource.h"
#include "kfx_bufferio.h"
#include "plin0/kstring.h"
#include "plin1/ifilesystem.h"
#include "plin1/plin1_interfaces.h"

using namespace kfxdecl;

namespace
{
// Reads the shader's source and masks it; false after a logged failure, with the data reset.
bool ReadMasked( KfxShaderFileData_t &data, int nTarget, int nOpenLine, CUtlBuffer &text )
{
	// The path ID is worked out from the same relative path that is read, so m_szRelativePath has
	// to be filled in before a section parser runs.
	if ( !ReadSourceText( data.m_szRelativePath, ShaderSourcePathID( data.m_szRelativePath ), text ) )
	{
		KfxLogError( "\n*** kfx_common(%d): Error opening file \"%s\"!\n\n", nOpenLine, data.m_szShaderName );
		ResetShaderFileData( data );
		return false;
	}
	if ( !MaskUnusedParts( static_cast<char *>( text.Base() ), nTarget, false ) )
	{
		KfxLogError( "\n*** Error masking unused parts for \"%s\"!\n\n", data.m_szShaderName );
		ResetShaderFileData( data );
		return false;
	}
	return true;
}

} // namespace

// Takes the first line that is not blank after masking, compiles it as an expression and evaluates
// that once per target. A nonzero result puts the target in the list. Failure can leave targets
// partly filled, so the list counts only when the answer is true.
bool ParseCompileTargets( CUtlVector<int32_t> &targets, const char *pszSourcePath )
{
	// Cleared before the first possible failure, so results from an earlier call cannot be
	// mistaken for this file's.
	targets.RemoveAll();
	CUtlBuffer text;
	if ( !ReadSourceText( pszSourcePath, ShaderSourcePathID( pszSourcePath ), text ) )
	{
		KfxLogError( "\n*** kfx_common(1215): Error opening file \"%s\"!\n\n", pszSourcePath );
		return false;
	}
	char *pText = static_cast<char *>( text.Base() );
	if ( !MaskUnusedParts( pText, KFX_MASK_COMPILE_TARGETS, false ) )
	{
		KfxLogError( "\n*** Error masking unused parts for \"%s\"!\n\n", pszSourcePath );
		return false;
	}
	for ( char *p = pText; p && *p; p = NextLine( p ) )
	{
		char *pStart = SkipBlanks( p );
		// Codes 9 to 13 include tab, line feed and carriage return. A line with nothing but blanks
		// stops SkipBlanks at its line end and is passed over here.
		if ( *pStart == ' ' || ( *pStart >= 9 && *pStart <= 13 ) || !*pStart )
			continue;
		// Only this line is read.
		*LineEnd( pStart ) = 0;
		CUtlBuffer code;
		if ( !CompileTargetExprCompile( code, pStart ) )
			return false;
		for ( int t = 0; t < KFX_TARGET_COUNT; ++t )
		{
			int nResult = 0;
			if ( !CompileTargetExprEvaluate( code, t, &nResult ) )
				return false;
			// Targets are tried from 0 to 10, so the list comes out ascending and without
			// duplicates. The preference order comes later, from the fallback list in
			// ChooseCompileTarget.
			if ( nResult != 0 && targets.Find( t ) < 0 )
				targets.AddToTail( t );
		}
		break;
	}
	// Reached both when no line was found and when the expression gave 0 for every target. Either
	// way the caller gets a failure, not an empty list.
	if ( targets.IsEmpty() )
	{
		KfxLogError( "%s: Warning: No compile targets specified! Shader will not be compiled!\n", pszSourcePath );
		return false;
	}
	return true;
}

// ---------------------------------------------------------------------------
// Features

namespace
{
// Parses one line of the form Feature( F_NAME, 0..N( 0="a", 1="b" ), "label" ), where the options
// are optional for 0..1 and the label is optional throughout. The entry joins the features array
// before its range is checked; a later error resets the whole data, and the entry goes with it.
bool ParseFeature( KfxShaderFileData_t &data, const char *pLine )
{
	const std::string shader = data.m_szShaderName;
	const char *pszShader = shader.c_str();
	CUtlVector<KfxCombo_t> &features = data.m_Programs[KFX_PROGRAM_FEATURES].m_staticComboArray;
	const char *p = SkipToNextToken( const_cast<char *>( pLine ) );
	// Cut to 63 characters, which leaves room for the NUL in the 64 bytes that SerializeCombo
	// writes for a name.
	const std::string name = Token( p, 63 );
	if ( !HasPrefix( name.c_str(), "F_" ) )
		return FailAndReset( data, "\n*** A feature in %s doesn't start with \"F_\"! Aborting shader compile!\n\n", pszShader );
	for ( const KfxCombo_t &existing : features )
	{
		// The comparison ignores case, so F_Glow and F_GLOW clash. FailAndReset formats its
		// message before it resets the data, which is why existing.m_szName can still be passed to
		// it.
		if ( K_stricmp_fast( existing.m_szName, name.c_str() ) == 0 )
			return FailAndReset( data, "\n*** Found feature \"%s\" multiple times in %s!\n\n", existing.m_szName, pszShader );
	}
	KfxCombo_t &feature = features[features.AddToTail()];
	ResetCombo( feature );
	K_strncpy( feature.m_szName, name.c_str(), int( sizeof( feature.m_szName ) ) );
	const char *pszName = name.c_str();

	p = SkipToNextToken( const_cast<char *>( p ) );
	int32_t nMin = 0, nMax = 0;
	const char *pEnd = nullptr;
	// For "0..3" the first ReadInt stops at the dots and leaves pEnd there, and the second reads
	// 3. The minimum must be 0, and the maximum must fit the int16_t field: 0..40000 is refused
	// here because it passes 32767.
	if ( !ReadInt( p, &nMin, &pEnd ) || strncmp( pEnd, "..", 2 ) != 0 || !ReadInt( pEnd + 2, &nMax, &pEnd ) || nMin != 0 ||
		 nMax < INT16_MIN || nMax > INT16_MAX )
		return FailAndReset( data, "\n*** Feature \"%s\" in %s does not follow the 0..N format!\n\n", pszName, pszShader );
	if ( nMax < 0 )
		return FailAndReset( data, "\n*** Feature \"%s\" in %s has min(%d) > max(%d)!\n\n", pszName, pszShader, nMin, nMax );
	// A range of 0..0 has a single value and would leave nothing to choose.
	if ( nMax == 0 )
		return FailAndReset( data, "\n*** Feature \"%s\" in %s has min(%d) == max(%d)! Features must have a valid range!\n\n", pszName,
			pszShader, nMin, nMax );
	feature.m_nMin = 0;
	feature.m_nMax = int16_t( nMax );

	const char *q = pEnd;
	while ( IsBlank( *q ) )
		++q;
	bool bOptions = false;
	if ( *q == '(' )
	{
		bOptions = true;
		// SetCount would not construct the strings.
		feature.m_OptionNames.RemoveAll();
		feature.m_OptionNames.AddMultipleToTail( nMax + 1 );
		++q;
		// One option is expected per value, 0 to nMax inclusive, so 0..2 needs three. In 0="a" the
		// number is read and compared with i, then the quoted text is taken, and q ends up just
		// past the closing quote for the next round.
		for ( int i = 0; i <= nMax; ++i )
		{
			// Stopping at a quote or a closing parenthesis as well as at a digit makes ReadInt
			// fail on an option without its number, or on a list that ends too early, instead of
			// skipping ahead to a later digit.
			while ( !IsLineEnd( *q ) && !( *q >= '0' && *q <= '9' ) && *q != ')' && *q != '"' )
				++q;
			int32_t nIndex = 0;
			if ( !ReadInt( q, &nIndex, &q ) )
				return FailAndReset( data,
					"\n*** Feature \"%s\" in %s requires string to be N=\"String\" where N = combo value for arg %d!\n\n", pszName, pszShader, i );
			if ( nIndex != i )
				return FailAndReset( data, "\n*** Feature \"%s\" in %s has a string index out of order!\n\n", pszName, pszShader );
			while ( !IsLineEnd( *q ) && *q != '"' )
				++q;
			if ( *q != '"' )
				return FailAndReset( data, "\n*** Feature \"%s\" in %s is missing an option!\n\n", pszName, pszShader );
			const char *pOption = q + 1;
			const size_t n = strcspn( pOption, "\"\r\n" );
			// strcspn also stops at the line end, so another character than a quote here means
			// that the string was not closed on its line.
			if ( pOption[n] != '"' )
				return FailAndReset( data, "\n*** Feature \"%s\" in %s is missing an option!\n\n", pszName, pszShader );
			feature.m_OptionNames[i].Set( std::string( pOption, n ).c_str() );
			if ( n == 0 )
				return FailAndReset( data, "\n*** Feature \"%s\" in %s is missing an option string!\n\n", pszName, pszShader );
			q = pOption + n + 1;
		}
	}
	// Only a 0..1 feature may go without option strings; wider ranges have to name their values.
	if ( !bOptions && nMax != 1 )
		return FailAndReset( data, "\n*** Feature \"%s\" in %s is missing string options! Ex: 0..2( \"a\", \"b\", \"c\" )\n\n", pszName, pszShader );

	// With options the search for the label starts behind the last option string, so that option
	// is not taken for the label. Without options it starts at the range.
	const char *pLabel = SkipToNextToken( const_cast<char *>( bOptions ? q : p ) );
	if ( *pLabel == '"' )
	{
		size_t n = strcspn( pLabel + 1, "\"\r\n" );
		if ( n > 63 )
			n = 63;
		if ( n > 0 )
		{
			// An empty or absent label leaves what ResetCombo put there. The zero fill supplies
			// the NUL and clears the tail, because the field is later written out as raw bytes.
			memset( feature.m_szLabel, 0, sizeof( feature.m_szLabel ) );
			memcpy( feature.m_szLabel, pLabel + 1, n );
		}
	}
	return true;
}
} // namespace

bool ParseFeatures( KfxShaderFileData_t &data )
{
	CUtlBuffer text;
	if ( !ReadMasked( data, KFX_MASK_FEATURES, 4983, text ) )
		return false;
	KfxProgramData_t &features = data.m_Programs[KFX_PROGRAM_FEATURES];
	// The lambda's answer steers the walk: false stops it at the first bad line, and by then the
	// helper that failed has already logged and reset.
	const bool bRead = ForEachDeclarationLine( static_cast<char *>( text.Base() ), [&]( char *pStart ) {
		// The longer keyword is tested first, since "FeatureRule" also begins with "Feature" and
		// must not reach ParseFeature.
		if ( StartsWithKeyword( pStart, "FeatureRule" ) )
			return ParseRuleOrReset( data, features.m_staticComboRuleArray[features.m_staticComboRuleArray.AddToTail()], nullptr, pStart, 1 );
		if ( StartsWithKeyword( pStart, "Feature" ) )
			return ParseFeature( data, pStart );
		if ( !IsLineEnd( *pStart ) )
		{
			// The message quotes the stray text up to the first space or line end, at most 31
			// characters of it.
			const size_t n = strcspn( pStart, " \r\n" );
			const std::string copy( pStart, n < 31 ? n : 31 );
			return FailAndReset( data, "\n*** Unknown text found in FEATURES section in %s: \"%s\"\n\n", data.m_szShaderName, copy.c_str() );
		}
		return true;
	} );
	if ( !bRead )
		return false;
	// Strides are computed in one pass over the whole array, so this waits until the last feature
	// has been added.
	SetComboStrides( features.m_staticComboArray );
	return true;
}

// ---------------------------------------------------------------------------
// Modes

bool ParseModes( KfxShaderFileData_t &data )
{
	// Each line that is not blank declares one mode: Name( args );. The arguments are either one
	// quoted fallback shader or a list of S_ combos, each with an optional =N. A mode with empty
	// parentheses is accepted and carries neither.
	CUtlBuffer text;
	if ( !ReadMasked( data, KFX_MASK_MODES, 4849, text ) )
		return false;
	const std::string shader = data.m_szShaderName;
	const char *pszShader = shader.c_str();
	const bool bRead = ForEachDeclarationLine( static_cast<char *>( text.Base() ), [&]( const char *p ) {
		if ( IsLineEnd( *p ) )
			return true;
		KfxMode_t &mode = data.m_Modes[data.m_Modes.AddToTail()];
		memset( mode.m_szName, 0, sizeof( mode.m_szName ) );
		memset( mode.m_szFallbackShader, 0, sizeof( mode.m_szFallbackShader ) );
		const std::string name = Token( p, 63 );
		K_strncpy( mode.m_szName, name.c_str(), int( sizeof( mode.m_szName ) ) );
		// Measured on the source rather than on the copied name, so a name longer than 63
		// characters is still stepped over in full.
		p += strcspn( p, kTokenEnd );
		while ( IsBlank( *p ) )
			++p;
		if ( *p != '(' )
			return FailAndReset( data, "\n*** Error parsing mode \"%s\"! Modes require arguments in the form Name( arg )!\n\n", name.c_str() );
		++p;
		while ( IsBlank( *p ) )
			++p;
		while ( *p != ')' && !IsLineEnd( *p ) && *p != ';' )
		{
			if ( *p == '"' )
			{
				// This also refuses a second fallback string, as the first one has already filled
				// m_szFallbackShader.
				if ( mode.m_ComboValues.Count() > 0 || mode.m_szFallbackShader[0] )
					return FailAndReset( data,
						"\n*** Error parsing mode \"%s\"! Modes can either fallback to a different shader or set static combo values, but not both!\n\n",
						name.c_str() );
				const size_t n = strcspn( p + 1, "\"\r\n" );
				if ( n < 5 )
					return FailAndReset( data, "\n*** Mode \"%s\" in %s is missing an option!\n\n", name.c_str(), pszShader );
				// At most 63 characters are copied, so the last byte stays 0 from the memset above
				// and ends the name.
				memcpy( mode.m_szFallbackShader, p + 1, n < 63 ? n : 63 );
				// Steps over the opening quote, the text and, if there is one, the closing quote.
				// For a closed string of 8 characters that is 1 + 8 + 1 = 10.
				p += 1 + n + ( p[1 + n] == '"' ? 1 : 0 );
			}
			else
			{
				if ( !HasPrefix( p, "S_" ) || mode.m_szFallbackShader[0] )
					return FailAndReset( data,
						"\n*** Error parsing mode \"%s\"! Modes can either fallback to a different shader or set static combo values, but not both!\n\n",
						name.c_str() );
				KfxModeComboValue_t value;
				memset( value.m_szStaticComboName, 0, sizeof( value.m_szStaticComboName ) );
				K_strncpy( value.m_szStaticComboName, Token( p, 63 ).c_str(), int( sizeof( value.m_szStaticComboName ) ) );
				// A combo named without =N is set to 1, so S_FOO and S_FOO=1 mean the same.
				value.m_nValue = 1;
				const char *q = p + strcspn( p, kTokenEnd );
				while ( IsBlank( *q ) )
					++q;
				if ( *q == '=' )
				{
					if ( !ReadInt( q + 1, &value.m_nValue, &q ) )
						return FailAndReset( data, "\n*** Error parsing =N for mode %s in %s!\n\n", name.c_str(), pszShader );
				}
				mode.m_ComboValues.AddToTail( value );
				p = q;
			}
			p = SkipToNextListItem( const_cast<char *>( p ) );
			if ( *p == '(' )
				return FailAndReset( data, "\n*** Error parsing mode \"%s\"! Modes require arguments in the form Name( arg )!\n\n", name.c_str() );
		}
		return true;
	} );
	if ( !bRead )
		return false;
	// Unlike features, which may be absent, at least one mode has to be declared.
	if ( data.m_Modes.IsEmpty() )
		return FailAndReset( data,
			"\n*** Error parsing modes for %s! You need at least 1 mode. Use \"Default();\" if you don't need specific mode support.\n\n", pszShader );
	return true;
}

// ---------------------------------------------------------------------------
// Loading

namespace
{
// Indexed by program number. KfxLoadShaderSource appends entries 1 and up to the shader name to
// form the program names.
const char *const s_ProgramSuffixes[KFX_PROGRAMS] = { "", "_vs", "_ps", "_gs", "_hs", "_ds" };

// Refuses text that does not fit instead of cutting it: a 64-byte field takes up to 63 characters
// plus the NUL. On false the destination is unchanged.
bool CopyText( char *pDest, size_t nSize, const std::string &text )
{
	if ( text.size() >= nSize )
		return false;
	memcpy( pDest, text.c_str(), text.size() + 1 );
	return true;
}

// Settles m_nCompileTarget. A valid target already in the data wins over the request. Without
// KFX_LOAD_CHOOSE_TARGET the request is taken as it is; with it, the first entry of the request's
// fallback list that the source supports is taken, so list order decides the preference.
bool ChooseCompileTarget( KfxShaderFileData_t &data, int nRequested, int nFlags )
{
	if ( data.m_nCompileTarget >= 0 && data.m_nCompileTarget < KFX_TARGET_COUNT )
		return true;
	if ( nRequested < 0 || nRequested >= KFX_TARGET_COUNT )
		return FailAndReset( data, "Shader %s: requested compile target %d is not one of 0 to %d\n", data.m_szShaderName, nRequested,
			KFX_TARGET_COUNT - 1 );
	if ( !( nFlags & KFX_LOAD_CHOOSE_TARGET ) )
	{
		data.m_nCompileTarget = nRequested;
		return true;
	}
	CUtlVector<int32_t> supported;
	if ( !ParseCompileTargets( supported, data.m_szRelativePath ) )
		return FailAndReset( data, "Error parsing supported compile targets from kfx file \"%s\"\n", data.m_szShaderName );
	const int32_t *pFallbacks = nullptr;
	const int nFallbacks = GetCompileTargetFallbacks( nRequested, &pFallbacks );
	for ( int i = 0; i < nFallbacks; ++i )
	{
		if ( supported.Find( pFallbacks[i] ) >= 0 )
		{
			data.m_nCompileTarget = pFallbacks[i];
			return true;
		}
	}
	// The info pointer is not null here, because nRequested was checked against 0 to 10 above.
	// This exit does not reset the data.
	KfxLogError( "Shader %s doesn't support compile target %s\n", data.m_szShaderName, GetCompileTargetInfo( nRequested )->m_pszName );
	return false;
}

// Derives the directory of the compiled files by resolving the path of the features file for the
// chosen target and keeping its directory part. It reports nothing: when a step fails the field
// just stays empty, so it must run after the target is set.
void SetCompiledDirectory( KfxShaderFileData_t &data )
{
	memset( data.m_szCompiledDirectory, 0, sizeof( data.m_szCompiledDirectory ) );
	char kcs[260];
	if ( !g_pFullFileSystem || !MakeKcsPath( kcs, int( sizeof( kcs ) ), data, data.m_nCompileTarget, KFX_PROGRAM_FEATURES ) )
		return;
	const bool bDirectory = data.m_szContentDirectory[0] != 0;
	const std::string path = bDirectory ? std::string( data.m_szContentDirectory ) + "\\" + kcs : std::string( kcs );
	// GAMEROOT is used only for a source outside a package whose path starts with a content
	// directory; the other cases go through GAME.
	const char *pszPathID = !data.m_bInPackage && bDirectory ? "GAMEROOT" : "GAME";
	char full[1024];
	if ( !g_pFullFileSystem->ResolveRelativePath( path.c_str(), pszPathID, full, int( sizeof( full ) ) ) )
		return;
	K_ExtractFilePath( full, data.m_szCompiledDirectory, int( sizeof( data.m_szCompiledDirectory ) ) );
}

// The readers run left to right and stop at the first failure. The parsers shown here reset on
// their own errors; resetting again gives the same outcome whichever reader failed.
bool ReadShaderWideParts( KfxShaderFileData_t &data )
{
	if ( !ReadShaderVersion( data ) || !ReadDescription( data ) || !ReadDevShaderFlag( data ) || !ParseModes( data ) ||
		 !ParseFeatures( data ) )
	{
		ResetShaderFileData( data );
		return false;
	}
	CUtlVector<bool> declared;
	if ( !FindDeclaredPrograms( declared, data.m_szRelativePath ) )
	{
		ResetShaderFileData( data );
		return false;
	}
	// A program counts as present when the source declares it and the chosen target has that
	// program stage, so the target has to be settled before this runs.
	for ( int i = 1; i < KFX_PROGRAMS; ++i )
		data.m_bProgramPresent[i] = declared[i] && CompileTargetHasProgram( i, data.m_nCompileTarget );
	data.m_bProgramPresent[0] = false;
	return true;
}

// Checks that each static combo set by a mode exists, by exact case-sensitive name, in at least
// one of programs 1 and up. Those arrays are filled by ParseProgramCombos, so this cannot run
// alongside ParseModes.
bool ModesNameDeclaredCombos( KfxShaderFileData_t &data )
{
	for ( const KfxMode_t &mode : data.m_Modes )
	{
		for ( const KfxModeComboValue_t &value : mode.m_ComboValues )
		{
			bool bFound = false;
			for ( int i = 1; i < KFX_PROGRAMS && !bFound; ++i )
			{
				for ( const KfxCombo_t &combo : data.m_Programs[i].m_staticComboArray )
					bFound = bFound || strcmp( combo.m_szName, value.m_szStaticComboName ) == 0;
			}
			if ( !bFound )
				return FailAndReset( data, "\n*** Mode \"%s\" in %s references static combo %s that doesn't exist in any program!\n\n",
					mode.m_szName, data.m_szShaderName, value.m_szStaticComboName );
		}
	}
	return true;
}
} // namespace

bool KfxLoadShaderSource( KfxShaderFileData_t &data, const char *pszSourcePath, int nRequestedTarget, int nFlags )
{
	if ( !pszSourcePath || !*pszSourcePath )
		return FailAndReset( data, "\n*** KfxLoadShaderSource: no shader source path given!\n\n" );
	const std::string source = pszSourcePath;
	// A slash means the caller names the content directory: "core/foo.kfx" gives directory "core"
	// and name "foo.kfx". A bare name has its directory looked up instead, and the lookup also
	// tells whether the source is in a package.
	if ( source.find( '/' ) != std::string::npos )
	{
		char szFirstDir[260];
		if ( !CopyText( data.m_szShaderName, sizeof( data.m_szShaderName ), K_UnqualifiedFileName( source.c_str() ) ) ||
			 !_K_GetFirstDir( szFirstDir, int( sizeof( szFirstDir ) ), source.c_str() ) ||
			 !CopyText( data.m_szContentDirectory, sizeof( data.m_szContentDirectory ), szFirstDir ) )
			return FailAndReset( data, "\n*** Shader source path \"%.259s\" is too long!\n\n", source.c_str() );
		data.m_bInPackage = false;
	}
	else
	{
		if ( !CopyText( data.m_szShaderName, sizeof( data.m_szShaderName ), source ) )
			return FailAndReset( data, "\n*** Shader source path \"%.259s\" is too long!\n\n", source.c_str() );
		bool bInPackage = false;
		if ( !FindShaderSourceDirectory( data.m_szContentDirectory, int( sizeof( data.m_szContentDirectory ) ), bInPackage,
				 data.m_szShaderName ) )
		{
			ResetShaderFileData( data );
			return false;
		}
		data.m_bInPackage = bInPackage;
	}
	const std::string relative = data.m_szContentDirectory[0] ? std::string( data.m_szContentDirectory ) + "/" + data.m_szShaderName
															  : std::string( data.m_szShaderName );
	if ( !CopyText( data.m_szRelativePath, sizeof( data.m_szRelativePath ), relative ) )
		return FailAndReset( data, "\n*** Shader source path \"%.259s\" is too long!\n\n", relative.c_str() );

	if ( !ChooseCompileTarget( data, nRequestedTarget, nFlags ) )
		return false;
	SetCompiledDirectory( data );

	if ( !data.m_Programs[KFX_PROGRAM_FEATURES].m_bLoaded && !ReadShaderWideParts( data ) )
		return false;

	// A separate copy, so the path handed to the parser stays readable even if the data is reset
	// while it runs.
	const std::string relativePath = data.m_szRelativePath;
	for ( int i = 1; i < KFX_PROGRAMS; ++i )
	{
		KfxProgramData_t &program = data.m_Programs[i];
		if ( program.m_bLoaded )
			continue;
		// A cut name would give two programs the same name.
		if ( !CopyText( program.m_szProgramName, sizeof( program.m_szProgramName ), std::string( data.m_szShaderName ) + s_ProgramSuffixes[i] ) )
			return FailAndReset( data, "\n*** Shader name \"%.259s\" is too long for its program names!\n\n", data.m_szShaderName );
		if ( !ParseProgramCombos( data, i, program, relativePath.c_str(), data.m_nCompileTarget ) )
		{
			ResetShaderFileData( data );
			return false;
		}
		TranslateFeatureRules( data, i );
	}
	// Waits for the loop above, since a combo may be declared in the last program.
	if ( !ModesNameDeclaredCombos( data ) )
		return false;

	if ( nFlags & KFX_LOAD_SOURCE_DIGESTS )
	{
		KfxProgramData_t &features = data.m_Programs[KFX_PROGRAM_FEATURES];
		for ( int i = 0; i < KFX_PROGRAMS; ++i )
		{
			// Programs already loaded keep the digests they came with; the others get theirs
			// computed. Both kinds are then copied into the features program, whose section stores
			// the digests of all programs.
			KfxProgramData_t &program = data.m_Programs[i];
			if ( !program.m_bLoaded )
			{
				GetVariableLayoutDigest( 14, program.m_VariableLayoutDigest );
				program.m_nVariableSourceMax = 14;
				ComputeProgramSourceDigest( data.m_szShaderName, data.m_szContentDirectory, i, program.m_ProgramDigests[i] );
			}
			memcpy( features.m_ProgramDigests[i], program.m_ProgramDigests[i], KFX_DIGEST_SIZE );
		}
	}
	return true;
}
