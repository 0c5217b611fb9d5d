// Stand-ins for the shader-source reader's checksum text and the application's
// reporting query (see kfx_sourcelinks.h). The checksum text is the source file's
// bytes as they stand; the application, when present, always wants the reports.
#include "kfx/kfx_sourcelinks.h"

#include "plin1/ifilesystem.h"
#include "plin1/plin1_interfaces.h"
#include "plin1/utlbuffer.h"

bool ExpandShaderSourceForChecksum( CUtlBuffer &out, const char *pszPath, int /*nProgramIndex*/ )
{
	if ( !g_pFullFileSystem || !pszPath || !g_pFullFileSystem->ReadFile( pszPath, "SHADER_SOURCE", out ) )
		return false;
	out.PutChar( 0 );
	return true;
}

bool KfxApplicationReportsShaderLoadFailures()
{
	return g_pApplication != nullptr;
}
