// The sample's quadrant picture checked pixel by pixel: each quadrant cleared to a fifth
// of its colour, with the square over its middle half in the full colour.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/sample/quadrantscene.h"

// What is wrong with an nWidth x nHeight RGBA picture (the first few pixels and the
// count), empty when nothing is. bBottomUp: its rows run the other way from the
// target's, as a window read with glReadPixels does. A channel may be one step off,
// as a driver rounds the clear's fifth either way.
inline std::string QuadrantPictureErrors( const uint8_t *pRGBA, int nWidth, int nHeight, bool bBottomUp )
{
	std::string errors;
	int nWrong = 0;
	for ( int y = 0; y < nHeight; ++y )
	{
		for ( int x = 0; x < nWidth; ++x )
		{
			const QuadrantScene::Texel_t texel = QuadrantScene::TexelAt( x, bBottomUp ? nHeight - 1 - y : y, nWidth, nHeight );
			const float flScale = texel.bSquare ? 1.0f : QuadrantScene::kClearScale;
			const uint8_t *p = pRGBA + ( size_t( y ) * size_t( nWidth ) + size_t( x ) ) * 4;
			bool bRight = true;
			for ( int c = 0; c < 3; ++c )
				bRight = bRight && abs( int( p[c] ) - int( QuadrantScene::kColors[texel.nQuadrant][c] * flScale * 255.0f + 0.5f ) ) <= 1;
			if ( bRight )
				continue;
			if ( ++nWrong <= 4 )
				errors += "pixel " + std::to_string( x ) + "," + std::to_string( y ) + " (quadrant " + std::to_string( texel.nQuadrant ) +
					( texel.bSquare ? ", square" : ", clear" ) + ") is " + std::to_string( p[0] ) + " " + std::to_string( p[1] ) + " " +
					std::to_string( p[2] ) + "\n";
		}
	}
	if ( nWrong )
		errors += std::to_string( nWrong ) + " pixels wrong\n";
	return errors;
}
