// GLMDisplayDB: the machine's renderers, their displays and display modes, measured once
// on the render thread with a throw-away context (InitializeDisplayDB) before any device
// exists. Afterwards it is read-only and host threads read it without locks.
#pragma once

#include <cstdint>

#include "gl/mobl/glwindowcontext.h"
#include "plin1/utlvector.h"

struct GLMDisplayMode_t
{
	uint32_t m_nWidth;
	uint32_t m_nHeight;
	uint32_t m_nRefreshHz;   // 0: unset
};

struct GLMDisplayInfo_t
{
	int32_t m_nCurrentWidth;   // the display's current mode
	int32_t m_nCurrentHeight;
	int32_t m_nBoundsX;        // desktop bounds, as SDL reports them
	int32_t m_nBoundsY;
	int32_t m_nBoundsWidth;
	int32_t m_nBoundsHeight;
};

struct GLMRendererInfo_t
{
	int32_t m_nMaxSamples;
	uint64_t m_nVideoMemorySize;     // bytes
	uint64_t m_nTextureMemorySize;   // bytes, the same value
	uint32_t m_nPCIVendorID;
	uint32_t m_nPCIDeviceID;
	char m_szName[512];              // "OpenGL"
	bool m_bHasFramebufferObjects;
	bool m_bHasTessellation;
	bool m_bHasCubeMapArrays;
	bool m_bHasGeometryShaders;
	bool m_bHasTextureGather;
	int32_t m_nMaxAnisotropy;
	int32_t m_nMaxClipDistances;
	bool m_bHasUniformBuffers;
	bool m_bBlitNotTrusted;
	bool m_bNoScaledMultisampleBlit;
	bool m_bIntelMesaDriver;
	int32_t m_nGLVersionMajor;
	int32_t m_nGLVersionMinor;
	int32_t m_nMaxViewports;
	int32_t m_nMaxCombinedTextureImageUnits;
	int32_t m_nMaxFragmentTextureImageUnits;
	int32_t m_nMaxVertexTextureImageUnits;
	int32_t m_nMaxGeometryTextureImageUnits;
	int32_t m_nMaxTessControlTextureImageUnits;
	int32_t m_nMaxTessEvaluationTextureImageUnits;
	int32_t m_nMaxVertexUniformVectors;
	int32_t m_nMaxFragmentUniformVectors;
	int32_t m_nMaxTextureWidth;
	int32_t m_nMaxTextureHeight;
	int32_t m_nMax3DTextureSize;
	int32_t m_nMaxCubeMapSize;
	int32_t m_nMaxPrimitiveCount;
	int32_t m_nMaxDrawBuffers;
};

struct GLMDisplayRecord_t
{
	GLMDisplayInfo_t m_Info;
	CUtlVector<GLMDisplayMode_t> m_Modes;
	int m_nSDLDisplayIndex;
};

struct GLMRendererRecord_t
{
	GLMRendererInfo_t m_Info;
	CUtlVector<GLMDisplayRecord_t *> m_Displays;
};

class GLMDisplayDB
{
public:
	GLMDisplayDB() = default;
	~GLMDisplayDB();
	GLMDisplayDB( const GLMDisplayDB & ) = delete;
	GLMDisplayDB &operator=( const GLMDisplayDB & ) = delete;

	// Measures the renderer of the current context, its displays and their modes.
	virtual void Populate();                                                                  // 0
	// One adapter entry {renderer, display} per display of the renderer.
	virtual int BuildAdapterEntries( int nRenderer );                                         // 1
	virtual void PopulateAll();                                                               // 2
	virtual int GetAdapterEntryCount();                                                       // 3
	// 0 on success, 1 on failure (an entry out of range sets both indices to 0).
	virtual int GetAdapterEntryInfo( int nEntry, int *pnRenderer, int *pnDisplay, GLMRendererInfo_t *pRendererInfo,
		GLMDisplayInfo_t *pDisplayInfo );                                                      // 4
	virtual int GetRendererCount();                                                           // 5
	virtual int GetRendererInfo( int nRenderer, GLMRendererInfo_t *pInfo );                   // 6
	virtual int GetDisplayCount( int nRenderer );                                             // 7
	virtual int GetDisplayInfo( int nRenderer, int nDisplay, GLMDisplayInfo_t *pInfo );       // 8
	virtual int GetModeCount( int nRenderer, int nDisplay );                                  // 9
	// A negative mode answers the display's current size at 60 Hz.
	virtual int GetModeInfo( int nRenderer, int nDisplay, int nMode, GLMDisplayMode_t *pMode );   // 10
	virtual void Dump();                                                                      // 11

	// Slots 10 to 17 (I8, A8, the DXT and ATI formats) cannot be render targets; the two
	// other flags do not matter here.
	bool IsFormatSupported( int nRenderer, int nFormatSlot, bool bRenderTarget, bool bFlagB, bool bFlagC ) const;
	bool IsFormatAvailable( int nRenderer, int nFormatSlot ) const;

private:
	struct AdapterEntry_t
	{
		int m_nRenderer;
		int m_nDisplay;
	};

	void Purge();
	GLMDisplayRecord_t *Display( int nRenderer, int nDisplay );

	CUtlVector<GLMRendererRecord_t *> m_Renderers;
	CUtlVector<AdapterEntry_t> m_AdapterEntries;
};

// Builds the database once (later calls answer true at once). Render thread only.
bool InitializeDisplayDB( const GLContextVersionList_t &versions );
GLMDisplayDB *GetGLMDisplayDB();

// The graphics adapter's PCI ids: the first AMD or NVIDIA display controller, else the
// first display controller; 1 and 1 when there is none or libudev fails.
void GLMReadDisplayControllerPCIIds( uint32_t *pnVendor, uint32_t *pnDevice );

// The mode list of a display: its current size at 60 Hz first, then every mode of
// non-zero size, by refresh rate and area (largest first), without adjacent repeats.
void GLMBuildModeList( CUtlVector<GLMDisplayMode_t> &modes, int nCurrentWidth, int nCurrentHeight,
	const GLMDisplayMode_t *pSDLModes, int nSDLModes );
// Displays whose bounds start at (0, 0) first, the rest by current-mode area, largest first.
void GLMSortDisplays( CUtlVector<GLMDisplayRecord_t *> &displays );
