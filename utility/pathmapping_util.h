// Helpers shared by the path-mapping sources.
#pragma once

#include "plin1/ifilesystem.h"
#include "plin1/plin1_interfaces.h"

// The text of one search-path ID (all its directories, ';'-separated); empty
// without a file system or a path of that ID, or when the text does not fit nOutSize.
void PathMap_QuerySearchPaths( const char *pPathID, char *pOut, int nOutSize );
// Where pPath continues after pRoot and the separators that follow it; null
// when the root does not hold the path.
const char *PathMap_AfterRoot( const char *pPath, const char *pRoot );
// Whether pName is "." or "..".
bool PathMap_IsDotEntry( const char *pName );
// pDirectory and pName joined by _K_ComposeFileName, only when the whole result fits
// nOutSize: a cut path would name another file or directory. False leaves pOut as it was.
bool PathMap_JoinFits( const char *pDirectory, const char *pName, char *pOut, int nOutSize );
