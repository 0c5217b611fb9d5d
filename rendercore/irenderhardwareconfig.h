// The hardware description the host reaches as "RenderHardwareConfig002": what the
// adapter the device runs on can do, at the DX level the device was created with.
#pragma once

#include <cstdint>

#include "rendercore/renderadapter.h"

// A host that asks for this string calls by the slot numbers below, so adding a slot in the
// middle, removing one or changing a signature needs a new string; under the old one, a host built
// against the earlier order would call the wrong method.
#define RENDER_HARDWARE_CONFIG_INTERFACE_VERSION "RenderHardwareConfig002"

class IRenderHardwareConfig
{
public:
	// With no base class in front, the slots start at 0 here. The number that ends the
	// ReturnsFalse and GetZeroValue names repeats the slot, while the pairs in names such as
	// GetCapsFlag1_5, which sits at slot 2, do not.
	virtual bool ReturnsFalse0() = 0;   // 0
	virtual int GetSamplerCount() = 0;   // 1
	virtual bool GetCapsFlag1_5() = 0;   // 2
	virtual int GetMaxAnisotropy() = 0;   // 3
	virtual int GetMaxTextureWidth() = 0;   // 4
	virtual int GetMaxTextureHeight() = 0;   // 5
	virtual uint64_t GetTextureMemorySize() = 0;   // 6
	virtual bool SupportsMipmappedCubemaps() = 0;   // 7
	virtual int GetNumVertexShaderConstants() = 0;   // 8
	virtual int GetNumPixelShaderConstants() = 0;   // 9
	virtual int GetMaxUserClipPlanes() = 0;   // 10
	// Methods stand in slot order, not by subject: the maximum and minimum that go with this level
	// are at slots 16 and 41.
	virtual int GetDXSupportLevel() = 0;   // 11
	virtual bool ReturnsFalse12() = 0;   // 12
	virtual bool PreferDynamicTextures() = 0;   // 13
	virtual bool ReturnsFalse14() = 0;   // 14
	virtual bool NeedsATICentroidHack() = 0;   // 15
	virtual int GetMaxDXSupportLevel() = 0;   // 16
	virtual bool GetCapsFlag0_6() = 0;   // 17
	virtual int GetMaxVertexTextureUnits() = 0;   // 18
	virtual int GetSecondMaxTextureSize() = 0;   // 19
	virtual int GetMaxTextureDepth() = 0;   // 20
	virtual int GetMaxViewports() = 0;   // 21
	virtual int GetDepthTextureSupportLevel() = 0;   // 22
	virtual bool SupportsShaderModel4() = 0;   // 23
	virtual bool SupportsShaderModel4B() = 0;   // 24
	virtual bool GetCardCapsFlag3_4() = 0;   // 25
	virtual bool GetCardCapsFlag3_6() = 0;   // 26
	virtual bool SupportsHardwareMorph() = 0;   // 27
	virtual bool ReturnsFalse28() = 0;   // 28
	virtual bool GetCapsFlag1_6() = 0;   // 29
	virtual bool GetCapsFlag1_2() = 0;   // 30
	virtual float GetZeroValue31() = 0;   // 31
	virtual float GetZeroValue32() = 0;   // 32
	virtual bool PreferZPrepass() = 0;   // 33
	virtual bool SuppressPixelShaderCentroidHackFixup() = 0;   // 34
	virtual bool PreferTexturesInHWMemory() = 0;   // 35
	virtual bool PreferHardwareSync() = 0;   // 36
	virtual bool CanSupportHardwareMorph() = 0;   // 37
	virtual bool GetCapsFlag1_1() = 0;   // 38
	virtual int GetDepthTextureFormat() = 0;   // 39
	virtual int GetNullTextureFormat() = 0;   // 40
	virtual int GetMinDXSupportLevel() = 0;   // 41
	virtual bool IsUnsupported() = 0;   // 42
	virtual bool GetCapsFlag2_4() = 0;   // 43
	virtual bool HasBrokenPipelineStats() = 0;   // 44
	// The pointer is to const data and the interface has no call to give it back, so the caller
	// reads through it and must not delete it.
	virtual const RenderAdapterCaps_t * GetCurrentCaps() = 0;   // 45
	virtual int GetSamplerStageCount() = 0;   // 46
	virtual int GetEffectiveSamplerStageCount() = 0;   // 47
	virtual const char * GetRenderSystemName( int nRenderSystem ) = 0;   // 48
	virtual float GetCapsFloat() = 0;   // 49
	virtual bool GetCapsFlagChoice( bool bChoice ) = 0;   // 50
	virtual int GetFixedByteCount() = 0;   // 51
	virtual int GetCapsCount() = 0;   // 52
	virtual bool GetCapsFlag3_2() = 0;   // 53
	virtual bool SupportsMultisampleType( int a, int b, int nMultisampleType ) = 0;   // 54
	virtual int QueryDeviceReserved() = 0;   // 55
	virtual bool GetCapsFlag3_5() = 0;   // 56
	virtual bool GetCapsFlag3_7() = 0;   // 57
protected:
	// Protected and not virtual: the host cannot delete the object through this interface, and the
	// destructor takes no slot, so the table ends at 57.
	~IRenderHardwareConfig() = default;
};
