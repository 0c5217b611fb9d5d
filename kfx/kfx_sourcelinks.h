// What the compiled-shader loader takes from the shader-source reader and from the
// host's application interface, declared narrowly here. kfx_sourcelinks_standin.cpp
// holds stand-ins until the source reader and the application's query are in.
#pragma once

class CUtlBuffer;

// The canonical text of program nProgramIndex of the source at pszPath (a full path;
// files read under "SHADER_SOURCE"), NUL-terminated, appended to out. False when a
// file could not be read or masked.
bool ExpandShaderSourceForChecksum( CUtlBuffer &out, const char *pszPath, int nProgramIndex );

// Whether the host wants failed compiled-shader loads reported to its file system
// ("KApplication001"'s query); false without an application interface.
bool KfxApplicationReportsShaderLoadFailures();
