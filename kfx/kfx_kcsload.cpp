/*
 * Resolves a shader name to a content directory and compile target, then reads its compiled
 * program files into one KfxShaderFileData_t. LoadShaderFromKcs drives this: it settles the names
 * and target first, reads the features file, and uses the program-present flags found there to
 * choose which other files to open. The record it fills is the shared state for the other calls.
 * GetStaticComboDataLocation turns a loaded directory into a file offset and size, and
 * IsProgramFileCurrent compares a file on disk with the digest already loaded, so both need an
 * earlier load.
 */
#include "kfx/kfx_kcsload.h"

#include <cstring>

#include "kfx/kfx_compiletarget.h"
#include "kfx/kfx_kcs.h"
#include "kfx/kfx_programtable.h"
#include "kfx_bufferio.h"
#include "plin0/kstring.h"
#include "plin1/iapplication.h"
#include "plin1/ifilesystem.h"
#include "plin1/plin1_interfaces.h"
#include "plin1/utlbuffer.h"
#include "plin1/utlstreambuffer.h"

namespace
{
// Indexed by program index, so the order must follow the KFX_PROGRAM numbering: shader "foo" with
// index 2 gets the program name "foo_ps".
const char *const kProgramSuffixes[KFX_PROGRAMS] = { "_feature", "_vs", "_ps", "_gs", "_hs", "_ds" };

// Copies when the whole text fits, else leaves an empty output and answers false.
bool CopyWhole( char *pszOut, int nOutSize, const char *pszText )
{
	const size_t n = strlen( pszText );
	// n leaves out the terminator, so a text exactly as long as the buffer is already refused: 260
	// bytes hold at most 259 characters.
	if ( nOutSize <= 0 || n >= size_t( nOutSize ) )
	{
		if ( nOutSize > 0 )
			pszOut[0] = 0;
		return false;
	}
	memcpy( pszOut, pszText, n + 1 );
	return true;
}

// pszFormat must take exactly one string, since pszText is the only argument passed on.
void LogVerbose( int nSeverity, const char *pszFormat, const char *pszText )
{
	// Only when the channel shows its detail.
	if ( LoggingSystem_IsChannelEnabled( LOG_KFX, LS_DETAILED ) )
		LoggingSystem_Log( LOG_KFX, nSeverity, pszFormat, pszText );
}

// Drops the whole record, including programs read before the failing one. The path is used after
// the reset, so callers pass a local buffer and not one of data's own strings.
void FailLoad( KfxShaderFileData_t &data, int nReportFlag, const char *pszFullPath )
{
	ResetShaderFileData( data );
	KfxReportCompiledShaderFailure( nReportFlag, pszFullPath );
}
} // namespace

// Does nothing while the file system or the application is not set up, so it can be called without
// checking either.
void KfxReportCompiledShaderFailure( int nFlag, const char *pszPath )
{
	if ( g_pFullFileSystem && g_pApplication && g_pApplication->ReportsShaderLoadFailures() )
		g_pFullFileSystem->ReportLoadFailure( nFlag, pszPath );
}

bool MakeKcsFullPath( char *pszOut, int nOutSize, const KfxShaderFileData_t &data, const char *pszKcsPath, const char **ppszPathID )
{
	*ppszPathID = data.m_bInPackage ? "GAME" : "GAMEROOT";
	char full[1024];
	if ( data.m_szContentDirectory[0] )
		snprintf( full, sizeof( full ), "%s%s%s", data.m_szContentDirectory, data.m_bInPackage ? ":" : "\\", pszKcsPath );
	else
		snprintf( full, sizeof( full ), "%s", pszKcsPath );
	// snprintf cuts silently, so the lengths are summed again, with 2 for the separator and the
	// terminator. When this first test fails, CopyWhole never runs and pszOut is not written.
	return strlen( data.m_szContentDirectory ) + strlen( pszKcsPath ) + 2 < sizeof( full ) && CopyWhole( pszOut, nOutSize, full );
}

// Compares the digest that directly follows the header on disk with the one loaded for the same
// program. The features program counts as current without opening anything.
bool IsProgramFileCurrent( const KfxShaderFileData_t &data, int nProgramIndex, const char *pszKcsPath )
{
	if ( nProgramIndex == KFX_PROGRAM_FEATURES )
		return true;
	if ( nProgramIndex < 0 || nProgramIndex >= KFX_PROGRAMS || !pszKcsPath )
		return false;
	char full[KFX_KCS_PATH_SIZE * 2];
	const char *pszPathID = nullptr;
	if ( !MakeKcsFullPath( full, sizeof( full ), data, pszKcsPath, &pszPathID ) )
	{
		// The message names pszKcsPath because full may not have been written when the path did
		// not fit.
		KfxLogError( "kfx_common(6731): Error opening file %s\n", pszKcsPath );
		return false;
	}
	CUtlStreamBuffer file( full, pszPathID, CUtlBuffer::READ_ONLY );
	if ( !file.IsOpen() )
	{
		KfxLogError( "kfx_common(6731): Error opening file %s\n", full );
		return false;
	}
	// The header check reads the stream only.
	if ( !SkipAndValidateKCSHeader( const_cast<KfxShaderFileData_t &>( data ), file, full, false ) )
	{
		KfxLogError( "kfx_common(6738): Error calling SkipAndValidateKCSHeader() for %s\n", full );
		return false;
	}
	uint8_t digest[KFX_DIGEST_SIZE];
	const bool bRead = kfxio::GetRaw( file, digest, KFX_DIGEST_SIZE );
	// bRead is tested first so that an unfilled digest is never compared; a file too short to hold
	// one is therefore reported as out of date.
	if ( !bRead || memcmp( digest, data.m_Programs[nProgramIndex].m_ProgramDigests[nProgramIndex], KFX_DIGEST_SIZE ) != 0 )
	{
		KfxLogError( "Program MD5 is out of date with features! If you recompiled shaders in the background, reload shaders now! %s\n", pszKcsPath );
		return false;
	}
	return true;
}

// Sets only path, offset and size; the request's other fields stay the caller's job. An id that is
// not in the directory gives false without a log line, and offset and size are written only once
// everything has succeeded.
bool GetStaticComboDataLocation( const KfxShaderFileData_t &data, int nProgramIndex, uint64_t nId, KfxStaticComboDataRequest_t &request )
{
	if ( nProgramIndex < 0 || nProgramIndex >= KFX_PROGRAMS )
		return false;
	const KfxProgramData_t &program = data.m_Programs[nProgramIndex];
	const uint32_t *pOffset = FindKcsStaticComboOffset( program, nId );
	if ( !pOffset )
		return false;
	uint32_t nSize = 0;
	if ( nProgramIndex != KFX_PROGRAM_FEATURES )
	{
		// The next offset ends the block; it must lie past this one.
		const uint32_t *pEnd = program.m_kcsStaticComboOffsets.end();
		// The bound is tested before pOffset[1] is read, as the last offset has no successor. With
		// offsets 100 and 340 the block starts at 100 and has 240 bytes, count field included.
		if ( pOffset + 1 >= pEnd || pOffset[1] <= pOffset[0] )
		{
			KfxLogError( "KCS static combo %llu: the directory's offsets do not ascend\n", (unsigned long long)nId );
			return false;
		}
		nSize = pOffset[1] - pOffset[0];
	}
	if ( !MakeKcsPath( request.m_szKcsPath, sizeof( request.m_szKcsPath ), data, data.m_nCompileTarget, nProgramIndex ) )
		return false;
	request.m_nOffset = *pOffset;
	request.m_nSize = nSize;
	return true;
}

namespace
{
// The directory read from a file must describe blocks inside it: program files'
// offsets ascend (each block's size is the distance to the next offset, the last
// offset ending the section); features-file offsets may repeat, as records are
// shared, but each must leave room for a block's byte count.
bool DirectoryFitsFile( const KfxProgramData_t &program, int nProgramIndex, int64_t nFileSize, const char *pszKcsPath )
{
	const CUtlVector<uint32_t> &offsets = program.m_kcsStaticComboOffsets;
	const int nCombos = program.m_kcsStaticComboIds.Count();
	// A directory has one offset more than it has ids, the extra one marking the end: 3 ids need 4
	// offsets. Having neither ids nor offsets is also accepted.
	if ( offsets.Count() != nCombos + 1 )
		return nCombos == 0 && offsets.Count() == 0;
	for ( int i = 0; i <= nCombos; ++i )
	{
		const bool bBlock = i < nCombos;
		// Widened to 64 bits because offset + 4 could wrap: 0xFFFFFFFE + 4 would become 2 in 32
		// bits and pass.
		bool bOk = int64_t( offsets[i] ) + ( bBlock ? 4 : 0 ) <= nFileSize;
		// Requires room for the byte count before the next block, so a block at 100 needs the next
		// offset to be at least 104. Reading i + 1 is within bounds because bBlock excludes the
		// final entry.
		if ( bOk && bBlock && nProgramIndex != KFX_PROGRAM_FEATURES )
			bOk = int64_t( offsets[i] ) + 4 <= int64_t( offsets[i + 1] );
		if ( !bOk )
		{
			KfxLogError( "KCS %s: static combo directory entry %d (offset %u) does not fit the file of %lld bytes\n", pszKcsPath, i, offsets[i],
				(long long)nFileSize );
			return false;
		}
	}
	return true;
}
} // namespace

// False does not always mean an emptied record: a null path, a malformed package path or a
// fallback search without a result returns without a reset, and the closing digest comparison
// returns false with the programs still loaded. bQuiet silences the messages about missing or
// unreadable files, not those about names that do not fit.
bool LoadShaderFromKcs( KfxShaderFileData_t &data, const char *pszShaderPath, int nRequestedTarget, int nFlags, bool bQuiet )
{
	uint8_t layout[KFX_DIGEST_SIZE] = {};
	if ( nFlags & KFX_LOAD_CHECK_DIGESTS )
		GetVariableLayoutDigest( 14, layout );
	if ( !pszShaderPath )
		return false;

	// The path's form: a package member, a path with a directory, or a bare name.
	const char *pszName = pszShaderPath;
	bool bFindDirectory = true;
	if ( strncmp( pszShaderPath, "kpk:", 4 ) == 0 )
	{
		// For "kpk:base.kpk:foo" pPackage points at ".kpk", the delimiter is 4 characters on and
		// the name "foo" starts after it. A path ending in ".kpk" yields a delimiter of 0 and is
		// refused.
		const char *pPackage = K_stristr_fast( pszShaderPath + 4, ".kpk" );
		const char cDelimiter = pPackage ? pPackage[4] : 0;
		if ( !pPackage || ( cDelimiter != ':' && cDelimiter != '/' && cDelimiter != '\\' ) )
		{
			KfxLogError( "Unable to parse kpk paths from shader %s\n", pszShaderPath );
			return false;
		}
		if ( cDelimiter != ':' )
			LoggingSystem_Log( LOG_KFX, LS_DETAILED, Color( 0xff0000ff ), "Incorrect kpk path delimiter for shader %s\n", pszShaderPath );
		pszName = pPackage + 5;
	}
	else if ( strchr( pszShaderPath, '/' ) )
	{
		// The directory comes from the path itself, so the marker-file search is skipped and the
		// shader is taken to lie outside a package.
		bFindDirectory = false;
		pszName = K_UnqualifiedFileName( pszShaderPath );
		if ( !_K_GetFirstDir( data.m_szContentDirectory, sizeof( data.m_szContentDirectory ), pszShaderPath ) )
		{
			KfxLogError( "Shader path %s is too long\n", pszShaderPath );
			ResetShaderFileData( data );
			return false;
		}
		data.m_bInPackage = false;
	}
	if ( !CopyWhole( data.m_szShaderName, sizeof( data.m_szShaderName ), pszName ) )
	{
		KfxLogError( "Shader name of %s is longer than %d characters\n", pszShaderPath, int( sizeof( data.m_szShaderName ) ) - 1 );
		ResetShaderFileData( data );
		return false;
	}
	// Must follow the copy of the name, which the search uses as its key. It fills both the
	// content directory and the in-package flag that the path helpers read.
	if ( bFindDirectory &&
		 !FindShaderSourceDirectory( data.m_szContentDirectory, sizeof( data.m_szContentDirectory ), data.m_bInPackage, data.m_szShaderName ) )
	{
		ResetShaderFileData( data );
		return false;
	}
	char relative[1024];
	snprintf( relative, sizeof( relative ), "%s%s%s", data.m_szContentDirectory, data.m_szContentDirectory[0] ? "/" : "", data.m_szShaderName );
	if ( !CopyWhole( data.m_szRelativePath, sizeof( data.m_szRelativePath ), relative ) )
	{
		KfxLogError( "Relative path of shader %s does not fit\n", pszShaderPath );
		ResetShaderFileData( data );
		return false;
	}

	// The compile target: the requested one, or the first of its fallbacks with files.
	if ( !GetCompileTargetInfo( nRequestedTarget ) )
	{
		KfxLogError( "Compile target %d is outside 0-%d for shader %s\n", nRequestedTarget, KFX_TARGET_COUNT - 1, data.m_szShaderName );
		ResetShaderFileData( data );
		return false;
	}
	int nTarget = nRequestedTarget;
	char kcsPath[KFX_KCS_PATH_SIZE];
	char fullPath[KFX_KCS_PATH_SIZE * 2];
	const char *pszPathID = nullptr;
	// Only the features file is probed; a missing program file shows up later, when it is opened.
	// nTarget doubles as the found flag, and the requested target itself is tried only if the list
	// names it.
	if ( nFlags & KFX_LOAD_FALLBACK_TARGETS )
	{
		const int32_t *pList = nullptr;
		const int nFallbacks = GetCompileTargetFallbacks( nRequestedTarget, &pList );
		nTarget = -1;
		for ( int i = 0; i < nFallbacks && nTarget < 0; ++i )
		{
			if ( MakeKcsPath( kcsPath, sizeof( kcsPath ), data, pList[i], KFX_PROGRAM_FEATURES ) &&
				 MakeKcsFullPath( fullPath, sizeof( fullPath ), data, kcsPath, &pszPathID ) && g_pFullFileSystem &&
				 g_pFullFileSystem->Exists( fullPath, pszPathID ) )
				nTarget = pList[i];
		}
		if ( nTarget < 0 )
		{
			if ( !bQuiet )
				KfxLogError( "No valid kcs file found for shader %s\n", data.m_szShaderName );
			return false;
		}
	}
	// GetStaticComboDataLocation later builds its paths from this field, so it has to hold the
	// target actually read and not the one requested.
	data.m_nCompileTarget = nTarget;
	if ( !MakeKcsPath( kcsPath, sizeof( kcsPath ), data, nTarget, KFX_PROGRAM_FEATURES ) )
	{
		KfxLogError( "Compiled file names of shader %s do not fit\n", data.m_szShaderName );
		ResetShaderFileData( data );
		return false;
	}
	char compiled[1024];
	// Not resolving the path is no failure: the directory stays empty and the load goes on.
	// Otherwise the resolved path is cut at its file name, leaving only the directory part.
	data.m_szCompiledDirectory[0] = 0;
	if ( g_pFullFileSystem && g_pFullFileSystem->ResolveRelativePath( kcsPath, "GAME", compiled, sizeof( compiled ) ) )
	{
		*const_cast<char *>( K_UnqualifiedFileName( compiled ) ) = 0;
		CopyWhole( data.m_szCompiledDirectory, sizeof( data.m_szCompiledDirectory ), compiled );
	}

	// The features file has to come first, because reading it fills m_bProgramPresent, which
	// decides whether programs 1-5 are opened.
	for ( int k = 0; k < KFX_PROGRAMS; ++k )
	{
		if ( ( ( nFlags & KFX_LOAD_FEATURES_ONLY ) && k > 0 ) || !CompileTargetHasProgram( k, nTarget ) || ( k > 0 && !data.m_bProgramPresent[k] ) )
			continue;
		KfxProgramData_t &program = data.m_Programs[k];
		char programName[KFX_KCS_PATH_SIZE + 16];
		snprintf( programName, sizeof( programName ), "%s%s", data.m_szShaderName, kProgramSuffixes[k] );
		if ( !CopyWhole( program.m_szProgramName, sizeof( program.m_szProgramName ), programName ) ||
			 !MakeKcsPath( kcsPath, sizeof( kcsPath ), data, nTarget, k ) || !MakeKcsFullPath( fullPath, sizeof( fullPath ), data, kcsPath, &pszPathID ) )
		{
			KfxLogError( "Compiled file names of shader %s do not fit\n", data.m_szShaderName );
			ResetShaderFileData( data );
			return false;
		}
		CUtlStreamBuffer file( fullPath, pszPathID, CUtlBuffer::READ_ONLY );
		if ( !file.IsOpen() )
		{
			if ( !bQuiet )
				KfxLogError( "kfx_common(6524): Error opening file %s\n", kcsPath );
			FailLoad( data, 1, fullPath );
			return false;
		}
		// Program files always have their directory read; for the features file it happens only
		// when a flag asks for it.
		const bool bDirectory = k > 0 || ( nFlags & ( KFX_LOAD_FEATURES_ONLY | KFX_LOAD_FEATURES_DIRECTORY ) ) != 0;
		// Header, features fields and program section lie in this order in the stream, and each
		// step starts where the previous one stopped, so they cannot be swapped. After a failure
		// bOk skips the rest.
		bool bOk = SkipAndValidateKCSHeader( data, file, kcsPath, bQuiet );
		if ( bOk && k == KFX_PROGRAM_FEATURES )
			bOk = UnserializeKCSFeaturesFields( data, file );
		if ( bOk )
			bOk = UnserializeProgramSection( program, file, k, nullptr, nullptr, bDirectory, ( nFlags & KFX_LOAD_ALL_STATIC_COMBOS ) != 0 );
		// Checked while the file is still open, since its size is the upper bound for the offsets.
		if ( bOk && bDirectory )
			bOk = DirectoryFitsFile( program, k, file.TellMaxPut(), kcsPath );
		if ( !bOk )
		{
			if ( !bQuiet )
				KfxLogError( "kfx_common(6583): KCS %s Unserialize failed\n", kcsPath );
			FailLoad( data, 0, fullPath );
			return false;
		}
		// Catches stream errors that the decoders did not turn into a false result of their own.
		if ( file.GetErrorFlags() != 0 )
		{
			if ( !bQuiet )
				KfxLogError( "kfx_common(6597): KCS %s Unserialize hit EOF\n", kcsPath );
			FailLoad( data, 0, fullPath );
			return false;
		}
		program.m_bLoaded = true;
		if ( nFlags & KFX_LOAD_CHECK_DIGESTS )
		{
			uint8_t source[KFX_DIGEST_SIZE];
			ComputeProgramSourceDigest( data.m_szShaderName, data.m_szContentDirectory, k, source );
			// A mismatch with the sources is not a failed load: only this program is cleared and
			// the loop goes on to the next.
			if ( memcmp( program.m_ProgramDigests[k], source, KFX_DIGEST_SIZE ) != 0 || memcmp( program.m_VariableLayoutDigest, layout, KFX_DIGEST_SIZE ) != 0 )
			{
				LogVerbose( LS_WARNING, "MD5 mismatch on %s, will load from kfx instead.\n", kcsPath );
				program.Clear();
				// The modes are stored in data, outside the program, but were read from the
				// features file, so they have to go along with it.
				if ( k == KFX_PROGRAM_FEATURES )
					data.m_Modes.Purge();
			}
			else
				LogVerbose( LS_MESSAGE, "MD5 match on %s, loading from kcs\n", kcsPath );
		}
	}
	// With features only there is nothing to compare, and with digest checking each program has
	// already been held against its source.
	if ( nFlags & ( KFX_LOAD_FEATURES_ONLY | KFX_LOAD_CHECK_DIGESTS ) )
		return true;
	bool bCurrent = true;
	const KfxProgramData_t &features = data.m_Programs[KFX_PROGRAM_FEATURES];
	for ( int k = 1; k < KFX_PROGRAMS; ++k )
	{
		const KfxProgramData_t &program = data.m_Programs[k];
		// For k = 2 this compares program 2's own digest 2 with the copy of digest 2 in the
		// features file. The loop runs on after a mismatch so that each stale program is logged.
		if ( !program.m_bLoaded || memcmp( program.m_ProgramDigests[k], features.m_ProgramDigests[k], KFX_DIGEST_SIZE ) == 0 )
			continue;
		MakeKcsPath( kcsPath, sizeof( kcsPath ), data, nTarget, k );
		KfxLogError( "Program MD5 is out of date with features! %s\n", kcsPath );
		bCurrent = false;
	}
	return bCurrent;
}
