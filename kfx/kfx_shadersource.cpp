/*
 * Turns shader source files into the text that one target needs, and reads the header values out
 * of a shader. Texts are edited in place: comments and unwanted sections are overwritten with
 * blanks while line ends stay, so line counts hold. MaskUnusedParts picks the sections,
 * CollectIncludes grows the list of files, and Expand joins them into one output. The header
 * readers reuse the masking, which leaves just the value they parse. The order matters: comments
 * go before includes are collected, and includes are collected before directives are blanked.
 */
#include "kfx/kfx_shadersource.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "kfx_bufferio.h"
#include "plin0/kstring.h"
#include "plin1/ifilesystem.h"
#include "plin1/plin1_interfaces.h"

namespace
{
std::atomic<bool> s_bKfxInitDone{ false };

bool IsBlank( char c ) { return c == ' ' || c == '\t'; }
bool IsLineEnd( char c ) { return c == '\r' || c == '\n'; }
bool IsWhitespace( char c ) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void Blank( char *pBegin, char *pEnd )
{
	for ( char *p = pBegin; p < pEnd; ++p )
	{
		if ( !IsLineEnd( *p ) )
			*p = ' ';
	}
}

bool HasPrefix( const char *p, const char *pszPrefix ) { return strncmp( p, pszPrefix, strlen( pszPrefix ) ) == 0; }

// Only tabs and blanks up to the line end.
bool IsEmptyLine( char *p )
{
	char *pStart = SkipBlanks( p );
	return LineEnd( pStart ) == pStart;
}
} // namespace

void KfxInit( bool bSkipFileSystemCheck )
{
	if ( s_bKfxInitDone.exchange( true ) )
	{
		if ( LoggingSystem_IsChannelEnabled( LOG_KFX, LS_ERROR ) )
			LoggingSystem_Log( LOG_KFX, LS_ERROR, LeafCodeInfo_t{ "kfx_common", 81, "KfxInit" },
				"*** kfx_common(81): Don't call KfxInit() more than once!" );
		return;
	}
	// This only logs: the flag stays set, so a later call is reported as a repeat.
	if ( !bSkipFileSystemCheck && !g_pFullFileSystem && LoggingSystem_IsChannelEnabled( LOG_KFX, LS_ERROR ) )
		LoggingSystem_Log( LOG_KFX, LS_ERROR, LeafCodeInfo_t{ "kfx_common", 91, "KfxInit" },
			"*** kfx_common(91): g_pFullFileSystem must be set up before calling KfxInit!\n" );
}

// ---------------------------------------------------------------------------
// Text primitives

char *NextLine( char *p )
{
	// Null means that no line follows. A text that ends in a line end gives a pointer to the
	// terminator instead, so loops test both p and *p. The pair "\r\n" counts as one line end.
	if ( !p )
		return nullptr;
	p = LineEnd( p );
	if ( !*p )
		return nullptr;
	if ( p[0] == '\r' && p[1] == '\n' )
		return p + 2;
	return p + 1;
}

char *LineEnd( char *p )
{
	while ( *p && !IsLineEnd( *p ) )
		++p;
	return p;
}

char *SkipBlanks( char *p )
{
	while ( IsBlank( *p ) )
		++p;
	return p;
}

void BlankToEndOfLine( char *p )
{
	if ( !p )
		return;
	for ( ; *p && !IsLineEnd( *p ); ++p )
		*p = ' ';
}

bool StartsWithKeyword( const char *p, const char *pszKeyword )
{
	const size_t n = strlen( pszKeyword );
	// "VS(" and "VS (" match the keyword "VS", while "VSMain" and a tab after the keyword do not.
	return strncmp( p, pszKeyword, n ) == 0 && ( p[n] == ' ' || p[n] == '(' );
}

char *SkipToNextToken( char *p )
{
	// Moves past the current token and the separators behind it, from "a, b" to "b". Line ends are
	// not skipped, so the result never leaves the line.
	while ( *p && !strchr( "\t ();,\r\n", *p ) )
		++p;
	while ( *p && strchr( "\t ();,", *p ) )
		++p;
	return p;
}

char *SkipToNextListItem( char *p )
{
	// Blanks inside an item do not end it: "a b, c" moves to "c". The walk stops on "(", ")", ";"
	// or a line end without passing it, so a caller stepping through a list must test for these.
	while ( *p && !strchr( "();,\r\n", *p ) )
		++p;
	while ( *p && strchr( "\t ,", *p ) )
		++p;
	return p;
}

// ---------------------------------------------------------------------------
// Comments, masking, directives, whitespace

void StripComments( char *pText )
{
	char *p = pText;
	while ( *p )
	{
		if ( p[0] == '"' )
		{
			// A string literal is kept whole: what looks like a comment inside it is
			// text. It ends at its closing quote or at the line end.
			++p;
			// A backslash takes the next character with it, so an escaped quote does not close the
			// string. Before a line end it advances by one, so that the line end still stops the
			// loop.
			while ( *p && *p != '"' && !IsLineEnd( *p ) )
				p += ( p[0] == '\\' && p[1] && !IsLineEnd( p[1] ) ) ? 2 : 1;
			if ( *p == '"' )
				++p;
		}
		else if ( p[0] == '/' && p[1] == '/' )
		{
			BlankToEndOfLine( p );
			p = LineEnd( p );
		}
		else if ( p[0] == '/' && p[1] == '*' )
		{
			char *pClose = strstr( p + 1, "*/" );
			char *pEnd = pClose ? pClose + 2 : p + strlen( p );
			Blank( p, pEnd );
			p = pEnd;
		}
		else
			++p;
	}
}

namespace
{
// What HandleBlock does with a block: wipe it, keep the body without its header and brace lines,
// leave it as it is, or keep one header key's value.
enum BlockAction_t
{
	BLOCK_BLANK,
	BLOCK_KEEP,
	BLOCK_UNTOUCHED,
	BLOCK_HEADER_VALUE,
};

struct Section_t
{
	const char *m_pszKeyword;
	// Bits of the targets that keep the block, and of those that leave it untouched.
	uint32_t m_nKeep;
	uint32_t m_nUntouched;
};

constexpr uint32_t Bits( std::initializer_list<int> targets )
{
	uint32_t n = 0;
	for ( int t : targets )
		n |= 1u << t;
	return n;
}

const uint32_t kPrograms = Bits( { 1, 2, 3, 4, 5 } );
// MaskUnusedParts recognises the HEADER section by this mask value, so no other section may have
// the same set.
const uint32_t kHeaderValues = Bits( { 8, 9, 10, 11 } );

// Keywords are matched at the very start of a line. With target 2 the PS block keeps its body,
// struct PS_INPUT stays whole and the VS block, being in neither of its sets, is blanked.
const Section_t s_Sections[] = {
	{ "HEADER", kHeaderValues, 0 },
	{ "COMMON", kPrograms, 0 },
	{ "#line", 0, 0 },   // a single line, handled apart
	{ "MODES", Bits( { 7 } ), 0 },
	{ "FEATURES", Bits( { 0 } ), 0 },
	{ "struct VS_INPUT", 0, Bits( { 1 } ) },
	{ "struct PS_INPUT", 0, Bits( { 1, 2, 3, 5 } ) },
	{ "struct GS_INPUT", 0, Bits( { 1, 3, 5 } ) },
	{ "struct HS_INPUT", 0, Bits( { 1, 4 } ) },
	{ "struct DS_INPUT", 0, Bits( { 4, 5 } ) },
	{ "struct HS_OUTPUT", 0, Bits( { 4, 5 } ) },
	{ "struct DS_PATCH_CONSTANT_INPUT", 0, Bits( { 4, 5 } ) },
	{ "struct HS_PATCH_CONSTANTS", 0, Bits( { 4, 5 } ) },
	{ "VS", Bits( { 1 } ), 0 },
	{ "PS", Bits( { 2 } ), 0 },
	{ "GS", Bits( { 3 } ), 0 },
	{ "HS", Bits( { 4 } ), 0 },
	{ "DS", Bits( { 5 } ), 0 },
};

// Indexed by nTarget - KFX_MASK_VERSION, so the order must follow the header mask targets.
const char *const s_HeaderKeys[4] = { "Version", "DevShader", "CompileTargets", "Description" };

bool InTargets( uint32_t nBits, int nTarget ) { return nTarget >= 0 && nTarget < 32 && ( nBits >> nTarget ) & 1u; }

// Handles one block from its header line; answers the first line after it (null at
// the end of the text) and false after a logged error.
bool HandleBlock( char *pHeader, BlockAction_t action, int nTarget, int &nLine, char *&pNext )
{
	char *p = pHeader;
	bool bFirst = true;
	for ( ;; )
	{
		char *pLineEnd = LineEnd( p );
		// Just a brace in the first column closes the block; indented braces belong to its body.
		// Without one the block runs to the end of the text, which is no error.
		const bool bClose = !bFirst && p[0] == '}';
		switch ( action )
		{
		case BLOCK_BLANK:
			Blank( p, pLineEnd );
			break;
		case BLOCK_KEEP:
			if ( bFirst || bClose || p[0] == '{' )
				Blank( p, pLineEnd );
			break;
		case BLOCK_UNTOUCHED:
			break;
		case BLOCK_HEADER_VALUE:
		{
			if ( bFirst || bClose )
			{
				Blank( p, pLineEnd );
				break;
			}
			const char *pszKey = s_HeaderKeys[nTarget - KFX_MASK_VERSION];
			char *pStart = SkipBlanks( p );
			if ( strncmp( pStart, pszKey, strlen( pszKey ) ) == 0 )
			{
				char *pEqual = pStart;
				while ( pEqual < pLineEnd && *pEqual != '=' )
					++pEqual;
				if ( pEqual >= pLineEnd )
				{
					KfxLogError( "*** Error masking unused parts! Equal sign not found after token \"%s\"! (line %d)\n", pszKey, nLine );
					return false;
				}
				// "Version = 3;" is left as 3 among blanks: the key and the equal sign go here,
				// the semicolon in the loop below.
				Blank( pStart, pEqual + 1 );
				for ( char *q = pEqual + 1; q < pLineEnd; ++q )
				{
					if ( *q == ';' )
						*q = ' ';
				}
			}
			else
				Blank( pStart, pLineEnd );
			break;
		}
		}
		pNext = NextLine( p );
		if ( bClose || !pNext )
			return true;
		p = pNext;
		++nLine;
		bFirst = false;
	}
}
} // namespace

bool MaskUnusedParts( char *pText, int nTarget, bool bKeepFeatures )
{
	// Comments go first, since comment text in the first column would count as unknown text, and a
	// brace there could close a block.
	StripComments( pText );
	if ( bKeepFeatures && nTarget == KFX_MASK_FEATURES )
		return true;
	int nLine = 1;
	char *p = pText;
	while ( p && *p )
	{
		const Section_t *pSection = nullptr;
		for ( const Section_t &section : s_Sections )
		{
			if ( HasPrefix( p, section.m_pszKeyword ) )
			{
				pSection = &section;
				break;
			}
		}
		if ( !pSection )
		{
			// Outside a block just blank lines are accepted, so an indented section header is an
			// error. The message quotes at most 31 characters.
			if ( !IsEmptyLine( p ) )
			{
				char copy[32];
				char *pStart = SkipBlanks( p );
				const size_t n = size_t( LineEnd( pStart ) - pStart );
				K_strncpy( copy, pStart, int( ( n < 31 ? n : 31 ) + 1 ) );
				KfxLogError( "\n*** Error masking unused parts! Unknown text found. This is usually caused by a '{' or '}' not tabbed properly or an invalid declaration at the global scope. (line %d):\n%s\n\n",
					nLine, copy );
				return false;
			}
			Blank( p, LineEnd( p ) );
		}
		else if ( strcmp( pSection->m_pszKeyword, "#line" ) == 0 )
		{
			// Targets 0 to 5 keep #line. For the others it would be stray text to readers such as
			// ReadDescription, which accepts strings only.
			if ( nTarget < 0 || nTarget > 5 )
				Blank( p, LineEnd( p ) );
		}
		else
		{
			// With bKeepFeatures the FEATURES block stays in each program's text, so a change to
			// its code changes their digests too.
			BlockAction_t action = BLOCK_BLANK;
			if ( InTargets( pSection->m_nKeep, nTarget ) )
				action = pSection->m_nKeep == kHeaderValues ? BLOCK_HEADER_VALUE : BLOCK_KEEP;
			else if ( InTargets( pSection->m_nUntouched, nTarget ) ||
					  ( bKeepFeatures && strcmp( pSection->m_pszKeyword, "FEATURES" ) == 0 ) )
				action = BLOCK_UNTOUCHED;
			char *pNext = nullptr;
			if ( !HandleBlock( p, action, nTarget, nLine, pNext ) )
				return false;
			p = pNext;
			++nLine;
			continue;
		}
		p = NextLine( p );
		++nLine;
	}
	return true;
}

void BlankPreprocessorDirectives( char *pText )
{
	bool bContinued = false;
	for ( char *p = pText; p && *p; p = NextLine( p ) )
	{
		char *pStart = SkipBlanks( p );
		const bool bDirective = *pStart == '#' && !HasPrefix( pStart, "#define" ) && !HasPrefix( pStart, "#undef" );
		if ( !bDirective && !bContinued )
			continue;
		char *pLineEnd = LineEnd( p );
		char *pLast = pLineEnd;
		while ( pLast > p && IsWhitespace( pLast[-1] ) )
			--pLast;
		// Must be read before the line is blanked, which wipes the backslash. Whitespace after the
		// backslash is tolerated, and the next line is then blanked as part of the directive.
		bContinued = pLast > p && pLast[-1] == '\\';
		Blank( p, pLineEnd );
	}
}

void CollapseWhitespace( char *pText )
{
	// Works in place, as the output never overtakes the input. Leading whitespace is dropped and a
	// later run, the trailing one too, becomes one blank: " a\r\n\tb\n" gives "a b ".
	char *pOut = pText;
	bool bPending = false;
	for ( const char *p = pText; *p; ++p )
	{
		if ( IsWhitespace( *p ) )
		{
			bPending = pOut != pText;
			continue;
		}
		if ( bPending )
			*pOut++ = ' ';
		bPending = false;
		*pOut++ = *p;
	}
	if ( bPending )
		*pOut++ = ' ';
	*pOut = 0;
}

// ---------------------------------------------------------------------------
// Files

bool CKfxFileNameRegistry::Contains( const char *pszName ) const
{
	for ( const std::string &name : m_Names )
	{
		if ( K_stricmp_fast( name.c_str(), pszName ) == 0 )
			return true;
	}
	return false;
}

bool CKfxFileNameRegistry::Add( const char *pszName )
{
	if ( Contains( pszName ) )
		return false;
	m_Names.emplace_back( pszName );
	return true;
}

bool ReadIncludeName( const char *pInclude, const char *pszIncluder, std::string &name )
{
	name.clear();
	const char *p = pInclude;
	while ( *p && *p != ')' && *p != '"' && !IsLineEnd( *p ) )
		++p;
	if ( *p != '"' )
		return true;
	const char *pStart = p + 1;
	const char *pEnd = pStart;
	while ( *pEnd && *pEnd != '"' && !IsLineEnd( *pEnd ) )
		++pEnd;
	name.assign( pStart, size_t( pEnd - pStart ) );
	const bool bAbsolute = name[0] == '/' || name[0] == '\\' || ( name.size() > 1 && name[1] == ':' );
	if ( name.size() > KFX_MAX_INCLUDE_NAME || bAbsolute || name.find( ".." ) != std::string::npos )
	{
		KfxLogError( "\n*** Include \"%.259s\" in \"%s\" refused! Includes name a file below the shader sources, without \"..\", in at most %d characters.\n\n",
			name.c_str(), pszIncluder, KFX_MAX_INCLUDE_NAME );
		name.clear();
		return false;
	}
	return true;
}

bool ReadSourceText( const char *pszFileName, const char *pszPathID, CUtlBuffer &text )
{
	if ( !g_pFullFileSystem || !pszFileName || !g_pFullFileSystem->ReadFile( pszFileName, pszPathID, text ) )
		return false;
	text.PutChar( 0 );
	return text.IsValid();
}

const char *ShaderSourcePathID( const char *pszPath )
{
	// Forward slashes alone decide: "core/lit.kfx" is looked up under the root, "lit.kfx" under
	// "SHADER_SOURCE"; a backslash does not count.
	return strchr( pszPath, '/' ) ? "SHADER_SOURCE_ROOT" : "SHADER_SOURCE";
}

namespace
{
char *TextOf( CUtlBuffer &buf ) { return static_cast<char *>( buf.Base() ); }

// Adds every include that the text names to the registry; false after a refused name.
bool CollectIncludes( char *pText, const char *pszFileName, CKfxFileNameRegistry &files )
{
	// Conditionals are not evaluated, so an #include inside a disabled #if is collected too.
	for ( char *p = pText; p && *p; p = NextLine( p ) )
	{
		char *pStart = SkipBlanks( p );
		if ( !HasPrefix( pStart, "#include" ) )
			continue;
		std::string name;
		if ( !ReadIncludeName( pStart, pszFileName, name ) )
			return false;
		files.Add( name.c_str() );
	}
	return true;
}

struct ExpandForm_t
{
	bool m_bChecksum;
	int m_nOpenLine;
	int m_nMaskLine;
};

bool Expand( CUtlBuffer &output, const char *pszFileName, int nTarget, const ExpandForm_t &form )
{
	CKfxFileNameRegistry files;
	if ( !form.m_bChecksum )
		files.Add( "system.fxc" );
	files.Add( pszFileName );
	// Index of the shader itself, the one file that is masked by section; in the compile form
	// system.fxc comes before it.
	const int nMasked = form.m_bChecksum ? 0 : 1;
	// The registry is also the work list and grows during the loop. It refuses names it already
	// has, so files that include each other are read once each.
	for ( int i = 0; i < files.Count(); ++i )
	{
		CUtlBuffer text;
		// Copied, since CollectIncludes adds to the registry during this pass and may move its
		// stored names.
		const std::string name = files[i];
		if ( !ReadSourceText( name.c_str(), "SHADER_SOURCE", text ) )
		{
			KfxLogError( "*** kfx_common(%d): Error opening file \"%s\"!\n\n", form.m_nOpenLine, name.c_str() );
			return false;
		}
		char *pText = TextOf( text );
		if ( i == nMasked )
		{
			if ( !MaskUnusedParts( pText, nTarget, form.m_bChecksum ) )
			{
				KfxLogError( "*** kfx_common(%d): Error masking unused parts for \"%s\"!\n\n", form.m_nMaskLine, pszFileName );
				return false;
			}
		}
		else
			StripComments( pText );
		if ( !CollectIncludes( pText, name.c_str(), files ) )
			return false;
		// The digest ignores layout, so whitespace is collapsed. The compile form keeps its lines
		// and blanks #include and the like, since the included files are appended here anyway;
		// system.fxc at index 0 keeps its directives.
		if ( form.m_bChecksum )
			CollapseWhitespace( pText );
		else if ( i != 0 )
			BlankPreprocessorDirectives( pText );
		output.Put( pText, int( strlen( pText ) ) );
	}
	output.PutChar( 0 );
	return output.IsValid();
}
} // namespace

bool ExpandShaderSource( CUtlBuffer &output, const char *pszKfxFileName, int nTarget )
{
	return Expand( output, pszKfxFileName, nTarget, ExpandForm_t{ false, 977, 987 } );
}

bool ExpandShaderSourceForChecksum( CUtlBuffer &output, const char *pszFilePath, int nTarget )
{
	return Expand( output, pszFilePath, nTarget, ExpandForm_t{ true, 1056, 1066 } );
}

bool FindDeclaredPrograms( CUtlVector<bool> &declared, const char *pszFilePath )
{
	declared.RemoveAll();
	declared.AddMultipleToTail( KFX_PROGRAMS );
	// Also what a file that cannot be read leaves behind. Entry 0, the features, stays false in
	// either case.
	for ( int i = 0; i < KFX_PROGRAMS; ++i )
		declared[i] = false;
	CUtlBuffer text;
	if ( !ReadSourceText( pszFilePath, ShaderSourcePathID( pszFilePath ), text ) )
	{
		KfxLogError( "\n*** kfx_common(1292): Error opening file \"%s\"!\n\n", pszFilePath );
		return false;
	}
	char *pText = TextOf( text );
	StripComments( pText );
	static const char *const s_Names[KFX_PROGRAMS] = { "", "VS", "PS", "GS", "HS", "DS" };
	for ( int i = 1; i < KFX_PROGRAMS; ++i )
	{
		// A section on the first line counts as well as one after a line feed.
		bool bFound = HasPrefix( pText, s_Names[i] );
		for ( const char *p = strchr( pText, '\n' ); p && !bFound; p = strchr( p + 1, '\n' ) )
			bFound = HasPrefix( p + 1, s_Names[i] );
		declared[i] = bFound;
	}
	return true;
}

// ---------------------------------------------------------------------------
// Header values

namespace
{
// Reads the shader's source and masks it for a header value; false after a logged error.
bool ReadHeaderValueText( KfxShaderFileData_t &data, int nTarget, int nOpenLine, CUtlBuffer &text )
{
	if ( !ReadSourceText( data.m_szRelativePath, ShaderSourcePathID( data.m_szRelativePath ), text ) )
	{
		KfxLogError( "\n*** kfx_common(%d): Error opening file \"%s\"!\n\n", nOpenLine, data.m_szShaderName );
		return false;
	}
	if ( !MaskUnusedParts( TextOf( text ), nTarget, false ) )
	{
		KfxLogError( "\n*** Error masking unused parts for \"%s\"!\n\n", data.m_szShaderName );
		return false;
	}
	return true;
}
} // namespace

bool ReadShaderVersion( KfxShaderFileData_t &data )
{
	CUtlBuffer text;
	// A shader without a Version line also ends with 0, and with true.
	data.m_nVersion = 0;
	if ( !ReadHeaderValueText( data, KFX_MASK_VERSION, 5248, text ) )
		return false;
	for ( char *p = TextOf( text ); p && *p; p = NextLine( p ) )
	{
		char *pStart = SkipBlanks( p );
		if ( IsLineEnd( *pStart ) || !*pStart )
			continue;
		errno = 0;
		char *pEnd = pStart;
		const long n = strtol( pStart, &pEnd, 10 );
		// The INT32 limits matter where long has 64 bits: 3000000000 converts without ERANGE and
		// is refused here.
		if ( pEnd == pStart || errno == ERANGE || n < INT32_MIN || n > INT32_MAX )
		{
			KfxLogError( "\n*** Unable to parse Version in HEADER section of %s!\n\n", data.m_szShaderName );
			ResetShaderFileData( data );
			return false;
		}
		data.m_nVersion = int32_t( n );
		return true;
	}
	return true;
}

bool ReadDevShaderFlag( KfxShaderFileData_t &data )
{
	CUtlBuffer text;
	if ( !ReadHeaderValueText( data, KFX_MASK_DEV_SHADER, 5214, text ) )
		return false;
	// Set only after the text was read, so a failed read keeps the earlier flag. A shader without
	// the key ends up false.
	data.m_bDevShader = false;
	for ( char *p = TextOf( text ); p && *p; p = NextLine( p ) )
	{
		const char *pStart = SkipBlanks( p );
		if ( HasPrefix( pStart, "true" ) )
		{
			data.m_bDevShader = true;
			break;
		}
		if ( HasPrefix( pStart, "false" ) )
			break;
	}
	return true;
}

bool ReadDescription( KfxShaderFileData_t &data )
{
	CUtlBuffer text;
	if ( !ReadHeaderValueText( data, KFX_MASK_DESCRIPTION, 5287, text ) )
		return false;
	// A parse error leaves the description empty, as the collected text is stored only after the
	// last string.
	data.m_Description.Set( "" );
	std::string description;
	for ( const char *p = TextOf( text ); *p; )
	{
		if ( *p == ' ' || ( *p >= 9 && *p <= 13 ) )
		{
			++p;
			continue;
		}
		if ( *p != '"' )
		{
			KfxLogError( "\n*** Error in \"%s\" - description block can only contain strings!\n\n", data.m_szShaderName );
			return false;
		}
		for ( ++p; *p != '"'; ++p )
		{
			// A string has to close on its own line. Testing the character after a backslash here
			// lets the escape step below advance without passing the terminator.
			if ( !*p || IsLineEnd( *p ) || ( p[0] == '\\' && ( !p[1] || IsLineEnd( p[1] ) ) ) )
			{
				KfxLogError( "\n*** Error in \"%s\" - expecting '\"'\n\n", data.m_szShaderName );
				return false;
			}
			if ( *p == '\\' )
			{
				++p;
				// Escapes other than \t and \n give the character itself. Strings are joined
				// without a separator, so "a" "b" gives "ab".
				description += *p == 't' ? '\t' : ( *p == 'n' ? '\n' : *p );
			}
			else
				description += *p;
		}
		++p;
	}
	data.m_Description.Set( description.c_str() );
	return true;
}
