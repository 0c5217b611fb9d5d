// Shader sources read as text: the one-time initialisation, the small text
// primitives the parsers share, comment stripping, the masking that blanks every
// part of a source that does not belong to the program or header value being read,
// the expansion of a program's source with its includes, the programs a source
// declares and the header values Version, DevShader and Description.
//
// All text work happens in place on a NUL-terminated copy of a file: characters
// that do not belong to the part being read become blanks, and line ends are never
// removed, so that line numbers stay valid. Failures are logged on "Kfx" and
// answered with false.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kfx/kfx_common.h"
#include "plin1/utlbuffer.h"
#include "plin1/utlvector.h"

// Mask targets: 0 FEATURES, 1-5 a program with COMMON and its input structures,
// 6 an included file (never masked), 7 MODES, 8-11 the HEADER values.
#define KFX_MASK_FEATURES 0
#define KFX_MASK_INCLUDE 6
#define KFX_MASK_MODES 7
#define KFX_MASK_VERSION 8
#define KFX_MASK_DEV_SHADER 9
#define KFX_MASK_COMPILE_TARGETS 10
#define KFX_MASK_DESCRIPTION 11

// Longest include name taken; a longer one is refused.
#define KFX_MAX_INCLUDE_NAME 259

void KfxInit( bool bSkipFileSystemCheck );

// ---- text primitives ----
char *NextLine( char *p );
void BlankToEndOfLine( char *p );
bool StartsWithKeyword( const char *p, const char *pszKeyword );
char *SkipToNextToken( char *p );
char *SkipToNextListItem( char *p );
// Past tabs and blanks.
char *SkipBlanks( char *p );
// The first CR, LF or NUL at or after p.
char *LineEnd( char *p );

void StripComments( char *pText );
bool MaskUnusedParts( char *pText, int nTarget, bool bKeepFeatures );
void BlankPreprocessorDirectives( char *pText );
void CollapseWhitespace( char *pText );

// File names in the order first added, compared ignoring case.
class CKfxFileNameRegistry
{
public:
	CKfxFileNameRegistry() { m_Names.reserve( 512 ); }
	bool Contains( const char *pszName ) const;
	// False when already present.
	bool Add( const char *pszName );
	int Count() const { return int( m_Names.size() ); }
	const char *operator[]( int i ) const { return m_Names[size_t( i )].c_str(); }

private:
	std::vector<std::string> m_Names;
};

// A "#include" line's quoted name (empty when it has none). A name that is
// absolute, holds "..", or is longer than KFX_MAX_INCLUDE_NAME is refused with a
// logged message naming pszIncluder.
bool ReadIncludeName( const char *pInclude, const char *pszIncluder, std::string &name );

// Reads a whole file into an empty buffer as a NUL-terminated text; false when the file system is not
// set or the read fails.
bool ReadSourceText( const char *pszFileName, const char *pszPathID, CUtlBuffer &text );
// "SHADER_SOURCE_ROOT" when the path holds a "/", else "SHADER_SOURCE".
const char *ShaderSourcePathID( const char *pszPath );

bool ExpandShaderSource( CUtlBuffer &output, const char *pszKfxFileName, int nTarget );
bool ExpandShaderSourceForChecksum( CUtlBuffer &output, const char *pszFilePath, int nTarget );
bool FindDeclaredPrograms( CUtlVector<bool> &declared, const char *pszFilePath );

bool ReadShaderVersion( KfxShaderFileData_t &data );
bool ReadDevShaderFlag( KfxShaderFileData_t &data );
bool ReadDescription( KfxShaderFileData_t &data );
