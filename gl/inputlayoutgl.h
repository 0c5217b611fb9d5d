// Input layouts on GL: the device's cache of layouts by name, shared by all threads.
// One layout object per distinct (sorted) field list, several names may map to it;
// the host holds references by handle; a layout is destroyed at an end of frame once
// no reference is left and the render thread has finished the last frame that bound
// it. For each vertex shader a layout is used with, it builds once the attribute map
// that the draw path reads (gl/mobl/glminputlayout.h). The cache also joins layouts
// into the instancing variants.
//
// Threads: FindOrCreateInputLayout, the sweep, destruction and field queries hold the
// cache's recursive mutex; reference counts and release frames are atomic, because
// render contexts stamp and the host releases from any thread. Attribute-map lookups
// run on recording threads without the mutex, lock-free once committed at an end of
// frame.
#pragma once

#include <cstdint>
#include "gl/mobl/glminputlayout.h"
#include "plin0/threadtools.h"
#include "plin1/utlsymbol.h"
#include "plin1/utltshash.h"
#include "plin1/utlvector.h"
#include "rendercore/inputlayoutdesc.h"

class CRenderDeviceBase;

constexpr uint32_t INPUT_LAYOUT_INVALID = 0xFFFFFFFF;
constexpr int32_t INPUT_LAYOUT_MAX_FIELDS = 16;   // MAX_D3DVERTEXELEMENTS
constexpr int32_t INPUT_LAYOUT_MAX_CONCATENATED_FIELDS = 13;
constexpr uint32_t INPUT_LAYOUT_VARIATION_COUNT = 5;

// The attribute code of a semantic (usage << 4 | usage index), from the semantic table.
uint8_t InputLayoutAttribCode( const char *pszSemantic, int32_t nSemanticIndex );
// A field format's GL description; false (with the message) for a format not in the table.
bool ConvertLayoutFormat( uint32_t nFormat, GLVertexAttrib_t *pOut, uint32_t *pByteSize );

struct InputLayoutAttribMapHash_t
{
	static uint32_t Hash( const intptr_t &nShader );
	static bool Compare( const intptr_t &a, const intptr_t &b ) { return a == b; }
};

// An entry of the attribute-map hash owns its map.
struct InputLayoutAttribMapEntry_t
{
	GLAttribMap_t *m_pMap = nullptr;
	~InputLayoutAttribMapEntry_t() { delete m_pMap; }
};

struct InputLayoutGL_t : InputLayoutDesc_t
{
	InputLayoutGL_t( int32_t n, const RenderInputLayoutField_t *pSortedRows, uint32_t nKey );
	~InputLayoutGL_t();
	InputLayoutGL_t( const InputLayoutGL_t & ) = delete;
	InputLayoutGL_t &operator=( const InputLayoutGL_t & ) = delete;

	// The map of this layout for the vertex shader (built on first use); null for a null shader.
	const GLAttribMap_t *FindAttribMap( const void *pVertexShader, const VsInputSignature_t *pSignature );
	GLAttribMap_t *BuildAttribMap( const VsInputSignature_t *pSignature ) const;
	// Makes the maps built since the last commit visible without locks.
	void CommitAttribMaps();
	// A render context bound the layout for the frame being recorded.
	void MarkUsed( uint32_t nPresentCountPlusOne ) { __atomic_store_n( &m_nReleaseFrame, nPresentCountPlusOne, __ATOMIC_RELEASE ); }
	uint32_t ReleaseFrame() const { return __atomic_load_n( &m_nReleaseFrame, __ATOMIC_ACQUIRE ); }
	// Frees the maps and records the hook that makes the render thread forget this
	// layout's vertex setup (a later layout may be made at the same address).
	void Destroy( CRenderDeviceBase *pDevice );

	uint32_t m_nUsedSlots;
	struct Slot_t
	{
		uint16_t m_nStepRate;
		uint16_t m_nSlotType;
	} m_Slots[INPUT_LAYOUT_MAX_FIELDS];
	uint32_t m_nReleaseFrame;
	CUtlTSHashTable<InputLayoutAttribMapEntry_t, 16, intptr_t, InputLayoutAttribMapHash_t, 8> m_AttribMaps;
};

struct InputLayoutConcatHash_t
{
	static uint32_t Hash( const uint32_t &nKey );
	static bool Compare( const uint32_t &a, const uint32_t &b ) { return a == b; }
};

struct InputLayoutConcatEntry_t
{
	uint32_t m_nHandles[INPUT_LAYOUT_VARIATION_COUNT];
};

class CInputLayoutCacheGL
{
public:
	CInputLayoutCacheGL();
	~CInputLayoutCacheGL();   // frees every layout still there
	CInputLayoutCacheGL( const CInputLayoutCacheGL & ) = delete;
	CInputLayoutCacheGL &operator=( const CInputLayoutCacheGL & ) = delete;

	// The name's handle, its layout found or made; INPUT_LAYOUT_INVALID (warned) for more
	// than 16 fields or a name already holding other fields. A null name is built from the rows.
	uint32_t FindOrCreateInputLayout( const char *pszName, int32_t n, const RenderInputLayoutField_t *pFields );
	// Drops one reference; nothing is freed here.
	void DestroyInputLayout( uint32_t hLayout );
	int32_t GetInputLayoutFields( uint32_t hLayout, const RenderInputLayoutField_t **ppFields, int32_t *pCount );
	// The layout of a handle, null for a name without layout or a handle never given out.
	InputLayoutGL_t *GetLayout( uint32_t hLayout );
	void ConcatentateInputLayouts( uint32_t nVariants, uint32_t *pOut, uint32_t nInputs, const uint32_t *pInputs, bool bNoInstanceIdExtras );
	// At an end of frame: layouts without references whose release frame the render
	// thread has passed are destroyed; the others get their new maps committed.
	void SweepInputLayouts( uint32_t nFrame, CRenderDeviceBase *pDevice );

	int LayoutCount();   // distinct layouts alive

private:
	// Under the mutex: the layout of a handle below the symbol count.
	InputLayoutGL_t *LayoutOf( uint32_t hLayout );

	CUtlVector<InputLayoutGL_t *> m_Layouts;   // indexed by name handle
	// Layouts no name holds any more (their name moved to other rows): no handle reaches
	// them, so the sweep destroys them once the render thread is past their last frame.
	CUtlVector<InputLayoutGL_t *> m_Orphans;
	CUtlSymbolRegistry m_Names;
	CUtlTSHashTable<InputLayoutConcatEntry_t, 1024, uint32_t, InputLayoutConcatHash_t, 8> m_Concatenations;
	CThreadFastMutex m_Mutex;
};
