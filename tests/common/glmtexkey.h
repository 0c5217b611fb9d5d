// A texture layout key from its target, format, flags and size.
#pragma once

#include <cstdint>

#include "gl/mobl/glmtex.h"
#include "image/imageformat.h"

inline GLMTexLayoutKey TexLayoutKey( uint32_t nTarget, ImageFormat format, uint64_t nFlags, int w, int h, int d, int nLevels = 1 )
{
	GLMTexLayoutKey key{};
	key.m_nTexGLTarget = nTarget;
	key.m_nTexFormat = int32_t( format );
	key.m_nTexFlags = nFlags;
	key.m_nXSize = w;
	key.m_nYSize = h;
	key.m_nZSize = d;
	key.m_nNumLevels = nLevels;
	return key;
}
