/*
 * Builds the names of a shader's marker and compiled files, finds its content directory and
 * digests a program's source. Names are reduced by BaseName, lower-cased, placed under the kfx
 * directory and handed out through CopyOut, which refuses a result that does not fit. The content
 * directory comes from where the file system finds the marker file. The digest joins a content
 * directory and a shader name to a path and hashes the expanded text behind it.
 */
#include "kfx/kfx_shaderpaths.h"

#include <cstring>
#include <string>

#include "kfx/kfx_compiletarget.h"
#include "kfx/kfx_shadersource.h"
#include "kfx_bufferio.h"
#include "plin0/kstring.h"
#include "plin1/checksum_md5.h"
#include "plin1/ifilesystem.h"
#include "plin1/plin1_interfaces.h"

namespace
{
// The order is the program index, which the digest also passes on as the masking target: 2 is "ps"
// here and the PS section there.
const char *const s_ProgramNames[KFX_PROGRAMS] = { "features", "vs", "ps", "gs", "hs", "ds" };

bool CopyOut( const std::string &text, char *pOut, int nOutSize )
{
	if ( !pOut || nOutSize <= 0 )
		return false;
	// The terminator needs a place too: four characters do not fit a buffer of 4.
	if ( text.size() >= size_t( nOutSize ) )
	{
		pOut[0] = 0;
		return false;
	}
	memcpy( pOut, text.c_str(), text.size() + 1 );
	return true;
}

// The shader name with "/" separators and without its extension.
std::string BaseName( const char *pszShaderName )
{
	std::string name = pszShaderName ? pszShaderName : "";
	for ( char &c : name )
		c = c == '\\' ? '/' : c;
	const size_t nSlash = name.rfind( '/' );
	const size_t nDot = name.rfind( '.' );
	// Only a dot in the last path component starts an extension: "dir/lit.kfx" becomes "dir/lit",
	// while "dir.v2/lit" stays whole.
	if ( nDot != std::string::npos && ( nSlash == std::string::npos || nDot > nSlash + 1 ) )
		name.erase( nDot );
	return name;
}

std::string Lower( std::string text )
{
	for ( char &c : text )
		c = ( c >= 'A' && c <= 'Z' ) ? char( c - 'A' + 'a' ) : c;
	return text;
}

bool UnderKfxDirectory( const std::string &name, char *pOut, int nOutSize )
{
	char composed[1024];
	// The prefix takes 12 characters, so 16 leaves room for it, a separator and the terminator;
	// names of up to 1007 characters pass.
	if ( name.size() + 16 >= sizeof( composed ) )
	{
		CopyOut( "", pOut, nOutSize );
		return false;
	}
	K_ComposeFileName( "shaders\\kfx\\", name.c_str(), composed, int( sizeof( composed ) ) );
	return CopyOut( composed, pOut, nOutSize );
}
} // namespace

bool MakeShaderIniPath( char *pOut, int nOutSize, const char *pszShaderName )
{
	return UnderKfxDirectory( Lower( BaseName( pszShaderName ) + ".ini" ), pOut, nOutSize );
}

bool MakeKcsFileName( char *pOut, int nOutSize, const char *pszShaderName, int nCompileTarget, int nProgramIndex )
{
	const KfxCompileTargetInfo_t *pInfo = GetCompileTargetInfo( nCompileTarget );
	// The codes are checked before they index the name arrays.
	if ( !pInfo || nProgramIndex < 0 || nProgramIndex >= KFX_PROGRAMS || pInfo->m_nPlatformCode < 0 || pInfo->m_nPlatformCode >= 5 ||
		 pInfo->m_nShaderModelCode < 0 || pInfo->m_nShaderModelCode >= 6 )
	{
		CopyOut( "", pOut, nOutSize );
		return false;
	}
	const std::string name = BaseName( pszShaderName ) + "_" + g_KfxPlatformNames[pInfo->m_nPlatformCode] + "_" +
							 g_KfxShaderModelNames[pInfo->m_nShaderModelCode] + "_" + s_ProgramNames[nProgramIndex] + ".kcs";
	return CopyOut( Lower( name ), pOut, nOutSize );
}

bool MakeKcsPath( char *pOut, int nOutSize, const KfxShaderFileData_t &data, int nCompileTarget, int nProgramIndex )
{
	char name[260];
	if ( !MakeKcsFileName( name, int( sizeof( name ) ), data.m_szShaderName, nCompileTarget, nProgramIndex ) )
	{
		CopyOut( "", pOut, nOutSize );
		return false;
	}
	// The path is held to 260 bytes with its terminator, even when the caller's buffer is larger.
	return UnderKfxDirectory( name, pOut, nOutSize < 260 ? nOutSize : 260 );
}

bool FindShaderSourceDirectory( char *pszDirectory, int nDirSize, bool &bInPackage, const char *pszShaderName )
{
	CopyOut( "", pszDirectory, nDirSize );
	bInPackage = false;
	char marker[260];
	if ( !MakeShaderIniPath( marker, int( sizeof( marker ) ), pszShaderName ) || !g_pFullFileSystem )
		return false;
	char full[1024];
	int nPathType = 0;
	// A marker that does not resolve is success with an empty directory, not a failure;
	// ComputeProgramSourceDigest accepts such a directory and uses the shader name alone.
	if ( !g_pFullFileSystem->ResolveRelativePath( marker, "GAME", full, int( sizeof( full ) ), 0, &nPathType ) || !full[0] ||
		 strcmp( full, marker ) == 0 )
		return true;
	const char *pPackage = K_stristr_fast( full, ".kpk:" );
	if ( nPathType == 0 && !pPackage )
	{
		char relative[1024];
		if ( g_pFullFileSystem->FullPathToRelativePathEx( full, "GAMEROOT", relative, int( sizeof( relative ) ) ) &&
			 _K_GetFirstDir( pszDirectory, nDirSize, relative ) )
			return true;
		if ( LoggingSystem_IsChannelEnabled( LOG_KFX, LS_WARNING ) )
			LoggingSystem_Log( LOG_KFX, LS_WARNING,
				"Error! Cannot find GAME\\%s file in current search paths! If this is a new shader, you must run kfxcompile.exe at least once, and then reload shaders.\n",
				marker );
		return false;
	}
	if ( !pPackage )
		return false;
	// The 4 keeps ".kpk" and drops the colon: "c:\game\pak01.kpk:shaders" gives
	// "c:\game\pak01.kpk". The flag is set only when this fits the buffer.
	bInPackage = CopyOut( std::string( full, size_t( pPackage - full ) + 4 ), pszDirectory, nDirSize );
	return bInPackage;
}

void ComputeProgramSourceDigest( const char *pszShaderName, const char *pszContentDirectory, int nProgramIndex,
	uint8_t digest[KFX_DIGEST_SIZE] )
{
	// Zeroed first, so each early return leaves the all-zero digest.
	memset( digest, 0, KFX_DIGEST_SIZE );
	// Without a content directory the name stands alone (a leading separator would make it absolute).
	std::string path = pszContentDirectory && *pszContentDirectory ? std::string( pszContentDirectory ) + "\\" : std::string();
	path += pszShaderName ? pszShaderName : "";
	char full[1024];
	if ( !g_pFullFileSystem || !g_pFullFileSystem->ResolveRelativePath( path.c_str(), "SHADER_SOURCE_ROOT", full, int( sizeof( full ) ) ) )
		return;
	CUtlBuffer text;
	if ( !ExpandShaderSourceForChecksum( text, full, nProgramIndex ) )
		return;
	// The length stops at the terminator, so the zero byte that the expansion appends is not
	// hashed.
	MD5_ProcessSingleBuffer( text.Base(), strlen( static_cast<const char *>( text.Base() ) ), digest );
}
