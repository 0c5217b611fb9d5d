// Reading open files whole or line by line.
#include "plin1/pathmapping.h"

#include <cstring>

#include "allocordie.h"
#include "plin0/memalloc.h"
#include "pathmapping_util.h"
#include "plin1/utlbuffer.h"

void ReadFileToBuffer( FileHandle_t file, CUtlBuffer &buf )
{
	if ( !g_pFullFileSystem )
		return;
	unsigned int nFileSize = g_pFullFileSystem->Size( file );
	int nSize = nFileSize > 0x7FFFFFFEu ? 0x7FFFFFFE : int( nFileSize );
	buf.EnsureCapacity( nSize );
	// Lent memory that may not grow holds what fits.
	if ( nSize > buf.Size() )
		nSize = buf.Size();
	// The buffer clears the bytes a forward seek passes over, so the put position
	// moves first and the read fills the bytes after it.
	buf.SeekPut( CUtlBuffer::SEEK_HEAD, nSize );
	int nRead = nSize > 0 ? g_pFullFileSystem->Read( buf.Base(), nSize, file ) : 0;
	if ( nRead < nSize )
		buf.SeekPut( CUtlBuffer::SEEK_HEAD, nRead > 0 ? nRead : 0 );
}

void ReadTextLines( FileHandle_t file, CUtlVector<char *> &lines, int nMaxLength )
{
	if ( !g_pFullFileSystem || nMaxLength <= 0 )
		return;
	char *pLine = static_cast<char *>( AllocOrDie( size_t( nMaxLength ) ) );
	while ( g_pFullFileSystem->ReadTextLine( pLine, nMaxLength, file ) )
	{
		pLine[nMaxLength - 1] = 0;
		if ( char *pFeed = strchr( pLine, '\n' ) )
			*pFeed = 0;
		lines.AddToTail( CopyTextOrDie( pLine ) );
	}
	g_pMemAlloc->Free( pLine );
}
