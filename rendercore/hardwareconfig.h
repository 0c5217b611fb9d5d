// The hardware configuration: the adapter record as the card reported it, the
// current capabilities after the DX level, its downgrades and the adapter rules
// were applied, and the answers read from them. One static object, set up when the
// device is created and read from any thread afterwards.
#pragma once

#include "rendercore/irenderhardwareconfig.h"

// A forward declaration is enough here, because the class only stores a pointer to the rules.
class CDxSupportConfig;

// Keeps three copies of the capabilities. Most answers come from m_Current and so follow the DX
// level in use; those read from m_Card describe the hardware itself and do not change when the
// level is lowered. When adding a query, choose the copy by that difference.
class CRenderHardwareConfig : public IRenderHardwareConfig
{
public:
	CRenderHardwareConfig();

	// Copies the record, applies the DX level (and -maxdxlevel), the downgrades and
	// the adapter rules, and tells the texture manager the largest texture size.
	void SetupHardwareCaps( int nDXLevel, const RenderAdapterRecord_t &record );

	// The adapter rules that set-up applies (the device manager's); null: none.
	void SetDxSupportConfig( CDxSupportConfig *pRules ) { m_pDxSupport = pRules; }
	// Where set-up hands the current capabilities (the texture manager's hook); null: nobody.
	typedef void ( *CapsListener_t )( const RenderAdapterCaps_t &caps );
	// SetupHardwareCaps calls the listener only at its end, so a listener set later hears nothing
	// until the next set-up.
	void SetCapsListener( CapsListener_t pfnListener ) { m_pfnCapsListener = pfnListener; }

	const RenderAdapterCaps_t &CardCaps() const { return m_Card; }
	// After each set-up this equals the current capabilities, whichever way SetupHardwareCaps
	// returned.
	const RenderAdapterCaps_t &ThirdCaps() const { return m_Third; }

	bool ReturnsFalse0() override { return false; }
	int GetSamplerCount() override { return m_Current.m_NumSamplers; }
	// The downgrade clears this flag at 90 and 92 but leaves it alone at 95.
	bool GetCapsFlag1_5() override { return m_Current.HasFlag( 1, 5 ); }
	// The downgrade sets this to 2 at level 90 only; 92 and 95 keep the record's value.
	int GetMaxAnisotropy() override { return m_Current.m_nMaxAnisotropy; }
	int GetMaxTextureWidth() override { return m_Current.m_MaxTextureWidth; }
	int GetMaxTextureHeight() override { return m_Current.m_MaxTextureHeight; }
	// 64 bits wide, so sizes of 4 GiB and more are not cut off.
	uint64_t GetTextureMemorySize() override { return m_Current.m_TextureMemorySize; }
	bool SupportsMipmappedCubemaps() override { return m_Current.HasFlag( 0, 3 ); }
	int GetNumVertexShaderConstants() override { return m_Current.m_NumVertexShaderConstants; }
	// The downgrade sets this to 32 at levels 90 and 92.
	int GetNumPixelShaderConstants() override { return m_Current.m_NumPixelShaderConstants; }
	int GetMaxUserClipPlanes() override { return m_Current.m_MaxUserClipPlanes; }
	// The level in use, after -maxdxlevel and the clamp; it can be lower than
	// GetMaxDXSupportLevel.
	int GetDXSupportLevel() override { return m_Current.m_Info.m_nDXSupportLevel; }
	bool ReturnsFalse12() override { return false; }
	bool PreferDynamicTextures() override { return m_Current.HasFlag( 2, 6 ); }
	bool ReturnsFalse14() override { return false; }
	bool NeedsATICentroidHack() override { return m_Current.HasFlag( 0, 4 ); }
	// Read from the card's copy, so it still gives the hardware's limit after a downgrade.
	int GetMaxDXSupportLevel() override { return m_Card.m_Info.m_nMaxDXSupportLevel; }
	bool GetCapsFlag0_6() override { return m_Current.HasFlag( 0, 6 ); }
	// The downgrade makes this 0 at 90 and 92, and the second texture size below likewise.
	int GetMaxVertexTextureUnits() override { return m_Current.m_nMaxVertexTextureUnits; }
	int GetSecondMaxTextureSize() override { return m_Current.m_nSecondMaxTextureSize; }
	int GetMaxTextureDepth() override { return m_Current.m_MaxTextureDepth; }
	// The downgrade leaves a single viewport at 90, 92 and 95.
	int GetMaxViewports() override { return m_Current.m_nMaxViewports; }
	int GetDepthTextureSupportLevel() override;
	// True from shader model level 40 up. It asks the card's copy, so a card with 50 still answers
	// true while running at level 95, where the current model level was set to 30.
	bool SupportsShaderModel4() override { return m_Card.m_nShaderModelLevel > 39; }
	bool SupportsShaderModel4B() override { return m_Card.m_nShaderModelLevel > 39; }
	bool GetCardCapsFlag3_4() override { return m_Card.HasFlag( 3, 4 ); }
	bool GetCardCapsFlag3_6() override { return m_Card.HasFlag( 3, 6 ); }
	bool SupportsHardwareMorph() override;
	bool ReturnsFalse28() override { return false; }
	bool GetCapsFlag1_6() override { return m_Current.HasFlag( 1, 6 ); }
	bool GetCapsFlag1_2() override { return m_Current.HasFlag( 1, 2 ); }
	float GetZeroValue31() override { return 0.0f; }
	float GetZeroValue32() override { return 0.0f; }
	bool PreferZPrepass() override { return m_Current.HasFlag( 2, 0 ); }
	bool SuppressPixelShaderCentroidHackFixup() override { return m_Current.HasFlag( 2, 1 ); }
	bool PreferTexturesInHWMemory() override { return m_Current.HasFlag( 2, 2 ); }
	bool PreferHardwareSync() override { return m_Current.HasFlag( 2, 3 ); }
	bool CanSupportHardwareMorph() override;
	bool GetCapsFlag1_1() override { return m_Current.HasFlag( 1, 1 ); }
	int GetDepthTextureFormat() override { return m_Current.m_nDepthTextureFormat; }
	int GetNullTextureFormat() override { return m_Current.m_nNullTextureFormat; }
	int GetMinDXSupportLevel() override { return m_Card.m_Info.m_nMinDXSupportLevel; }
	bool IsUnsupported() override { return m_Current.HasFlag( 2, 5 ); }
	bool GetCapsFlag2_4() override { return m_Current.HasFlag( 2, 4 ); }
	bool HasBrokenPipelineStats() override { return m_Current.HasFlag( 3, 1 ); }
	// Points into this object, not at a snapshot: a later set-up changes the contents under a
	// caller that kept the pointer.
	const RenderAdapterCaps_t * GetCurrentCaps() override { return &m_Current; }
	int GetSamplerStageCount() override { return m_Current.m_nSamplerStageCount; }
	// A non-zero override wins: override 8 with count 16 gives 8, while override 0 means none and
	// gives 16.
	int GetEffectiveSamplerStageCount() override { return m_Current.m_nSamplerStageCountOverride ? m_Current.m_nSamplerStageCountOverride : m_Current.m_nSamplerStageCount; }
	const char * GetRenderSystemName( int nRenderSystem ) override;
	float GetCapsFloat() override { return m_Current.m_flCapsFloat; }
	bool GetCapsFlagChoice( bool bChoice ) override;
	// 0xA00000 is 10,485,760 bytes (10 MiB), whatever the card reports.
	int GetFixedByteCount() override { return 0xA00000; }
	int GetCapsCount() override { return m_Current.m_nCapsCount; }
	bool GetCapsFlag3_2() override { return m_Current.HasFlag( 3, 2 ); }
	bool SupportsMultisampleType( int a, int b, int nMultisampleType ) override;
	int QueryDeviceReserved() override;
	bool GetCapsFlag3_5() override { return m_Current.HasFlag( 3, 5 ); }
	bool GetCapsFlag3_7() override { return m_Current.HasFlag( 3, 7 ); }
	// ---- Operations the configuration adds ----
	virtual int GetNumBooleanVertexShaderConstants() { return m_Current.m_NumBooleanVertexShaderConstants; }   // 58
	virtual int GetNumIntegerVertexShaderConstants() { return m_Current.m_NumIntegerVertexShaderConstants; }   // 59
	// The downgrade lowers only m_NumPixelShaderConstants; this count and the next are not touched
	// by it.
	virtual int GetPixelConstantCountB() { return m_Current.m_NumPixelShaderConstantsB; }                     // 60
	virtual int GetPixelConstantCountC() { return m_Current.m_NumPixelShaderConstantsC; }                     // 61
	virtual bool ReturnsFalse62() { return false; }                                                           // 62
	virtual uint8_t GetConfigByte() { return m_nConfigByte; }                                                 // 63
	// Kept apart from the capability copies, so running set-up again does not reset it.
	virtual void SetConfigByte( uint8_t nValue ) { m_nConfigByte = nValue; }                                  // 64

private:
	// Needs m_Current filled from the record first, because it reads the maximum level from there.
	void DowngradeToDXLevel( int nLevel );

	// The record as reported. Set-up writes it once and later compares against it, so the
	// downgrade and the rules must not edit it.
	RenderAdapterCaps_t m_Card;
	// The working copy that the downgrade and the rules edit in place.
	RenderAdapterCaps_t m_Current;
	RenderAdapterCaps_t m_Third;
	uint8_t m_nConfigByte;
	CDxSupportConfig *m_pDxSupport = nullptr;
	CapsListener_t m_pfnCapsListener = nullptr;
};

// The module's one hardware configuration.
extern CRenderHardwareConfig g_RenderHardwareConfig;
