// The host's optional headset interface "VR_001": timing points around each present and
// the hand-off of eye textures, called on the render thread. Only the slots the render
// backend calls carry operations; the others hold their places.
#pragma once

#include <cstdint>

class IVR
{
public:
	virtual void Unused0() {}
	virtual void Unused1() {}
	virtual void Unused2() {}
	virtual void Unused3() {}
	virtual void Unused4() {}
	virtual void Unused5() {}
	virtual void Unused6() {}
	virtual void Unused7() {}
	virtual void Unused8() {}
	virtual void Unused9() {}
	virtual void Unused10() {}
	virtual void Unused11() {}
	virtual void Unused12() {}
	// True while a headset session runs; nothing else is called while it answers false.
	virtual bool IsActive() = 0;   // 13
	virtual void Unused14() {}
	// True when the session takes eye textures.
	virtual bool AcceptsEyeTextures() = 0;   // 15
	virtual void Unused16() {}
	virtual void Unused17() {}
	virtual void Unused18() {}
	virtual void Unused19() {}
	virtual void Unused20() {}
	virtual void Unused21() {}
	virtual void Unused22() {}
	// The frame is done; the render backend passes 0xFFFFFFFF.
	virtual void EndFrame( uint32_t nArgument ) = 0;   // 23
	virtual void Unused24() {}
	virtual void Unused25() {}
	virtual void Unused26() {}
	virtual void Unused27() {}
	virtual void Unused28() {}
	virtual void Unused29() {}
	virtual void Unused30() {}
	// A timing point of the present: 2 before the swap, 3 and then 0 after it; the
	// render backend passes -1.0 as the value.
	virtual void MarkTiming( int nPoint, float flValue ) = 0;   // 31
#define KANVA_IVR_UNUSED( n ) \
	virtual void Unused##n() {}
	KANVA_IVR_UNUSED( 32 ) KANVA_IVR_UNUSED( 33 ) KANVA_IVR_UNUSED( 34 ) KANVA_IVR_UNUSED( 35 ) KANVA_IVR_UNUSED( 36 )
	KANVA_IVR_UNUSED( 37 ) KANVA_IVR_UNUSED( 38 ) KANVA_IVR_UNUSED( 39 ) KANVA_IVR_UNUSED( 40 ) KANVA_IVR_UNUSED( 41 )
	KANVA_IVR_UNUSED( 42 ) KANVA_IVR_UNUSED( 43 ) KANVA_IVR_UNUSED( 44 ) KANVA_IVR_UNUSED( 45 ) KANVA_IVR_UNUSED( 46 )
	KANVA_IVR_UNUSED( 47 ) KANVA_IVR_UNUSED( 48 ) KANVA_IVR_UNUSED( 49 ) KANVA_IVR_UNUSED( 50 ) KANVA_IVR_UNUSED( 51 )
	KANVA_IVR_UNUSED( 52 ) KANVA_IVR_UNUSED( 53 ) KANVA_IVR_UNUSED( 54 ) KANVA_IVR_UNUSED( 55 ) KANVA_IVR_UNUSED( 56 )
	KANVA_IVR_UNUSED( 57 ) KANVA_IVR_UNUSED( 58 ) KANVA_IVR_UNUSED( 59 ) KANVA_IVR_UNUSED( 60 ) KANVA_IVR_UNUSED( 61 )
	KANVA_IVR_UNUSED( 62 ) KANVA_IVR_UNUSED( 63 ) KANVA_IVR_UNUSED( 64 ) KANVA_IVR_UNUSED( 65 ) KANVA_IVR_UNUSED( 66 )
	KANVA_IVR_UNUSED( 67 ) KANVA_IVR_UNUSED( 68 )
#undef KANVA_IVR_UNUSED
	// One eye's texture: its GL texture name and the two corners of the part to show
	// (each two floats, valid for the call only).
	virtual void SubmitEyeTexture( uint32_t nEye, uint32_t nGLTexture, const float *pFirstCorner, const float *pSecondCorner ) = 0;   // 69

protected:
	~IVR() = default;
};

#define VR_INTERFACE_VERSION "VR_001"
