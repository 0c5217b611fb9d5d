// Payload layouts of the backend's render commands. Every record starts with its
// 4-byte header (rendercore/rendercommands.h); offsets are from the record start,
// u64 fields sit at multiples of 8, pointers are addresses in the process. Records
// are trusted on the render thread: object pointers are not validated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include "rendercore/rendercommands.h"

// A field of a record in a command chunk; records are packed, so fields are read unaligned.
template <class T>
inline T ReadRecordField( const uint8_t *p )
{
	// Copying into a local avoids the unaligned access and the aliasing trouble of a cast pointer.
	// T has to be trivially copyable, and sizeof( T ) bytes must be readable at p.
	T v;
	memcpy( &v, p, sizeof( T ) );
	return v;
}

// A pointer field of a record (stored as 64 bits).
template <class T>
inline T *ReadRecordPointer( const uint8_t *p )
{
	// The asserts on pointer offsets further down hold only where pointers take 8 bytes, so the
	// step through uintptr_t loses no bits. T may be void or an incomplete class, because just its
	// address is formed.
	return reinterpret_cast<T *>( uintptr_t( ReadRecordField<uint64_t>( p ) ) );
}

// Declarations are enough: the records store pointers to these classes, so no layout here depends
// on their definitions.
class CGLMTex;
class CGLMBuffer;
class CGLMSwapChain;
class GLMContext;
class CIndexBufferGL;
class CVertexBufferGL;
class CVertexShaderGL;
class CPixelShaderGL;
class CGeometryShaderGL;
class CDomainShaderGL;
class CHullShaderGL;
class CConstantBufferGL;
class CRenderQueryGL;

// Header, 4 bytes not read, one object at byte 8.
template <class T>
struct RenderCmdObject_t
{
	uint32_t m_nHeader;
	uint32_t m_nUnused;
	// The unused word spells out the gap that alignment would leave anyway and puts the pointer at
	// byte 8, for 16 bytes in all. T can be void where the command alone tells the type.
	T *m_pObject;
};

// A record that is its header alone.
struct RenderCmdHeaderOnly_t
{
	uint32_t m_nHeader;
};

// 16 bytes with 4-byte alignment, so it can follow a header directly, as in the scissor record, or
// sit between 8-byte fields without padding.
struct RenderCmdRect_t
{
	int32_t x, y, width, height;
};

// The display parameters carried by the create-device and reset-device records.
constexpr size_t GLM_DISPLAY_PARAMS_SIZE = 56;
// A texture specification as the texture records carry it.
constexpr size_t TEXTURE_SPECIFICATION_SIZE = 40;

// All four colours are present whatever the count says, which keeps the size fixed: 8 + 4 * 16 =
// 72 is where the flags start. Clearing colour targets 0 and 2 and depth gives flags 0x1 + 0x4 +
// 0x100 = 0x105.
struct RenderCmdClear_t
{
	uint32_t m_nHeader;
	uint8_t m_nColorTargetCount;
	uint8_t m_nUnused[3];
	float m_Colors[4][4];   // r, g, b, a per colour target
	uint32_t m_nFlags;      // bit i colour target i, 0x100 depth, 0x200 stencil
};

struct RenderCmdPresent_t
{
	uint32_t m_nHeader;
	uint32_t m_nUnused;
	CGLMSwapChain *m_pSwapChain;   // or null
	uint64_t m_hSwapChain;
	uint32_t m_nPresentCountPlusOne;
	uint32_t m_nPresentId;
	uint64_t m_hWindow;
	int32_t m_Rect[4];
	uint8_t m_bUseRect;
	uint8_t m_bSkipSwap;
	// Fills bytes 58 to 63, so the event pointer starts at 64, a multiple of 8.
	uint8_t m_nUnused2[6];
	CDeviceEvent *m_pEvent;
};

// Despite the plural name, one record describes one stream; binding three streams takes three
// records. The fields after the pointer are four 32-bit words, which end the record at 32 bytes
// without padding.
struct RenderCmdSetVertexBuffers_t
{
	uint32_t m_nHeader;
	uint32_t m_nUnused;
	CVertexBufferGL *m_pBuffer;   // or null
	uint32_t m_nByteOffset;
	uint32_t m_nStream;
	uint32_t m_nStride;
	uint32_t m_nInstanceDivisor;
};

struct RenderCmdSetVertexShader_t
{
	uint32_t m_nHeader;
	uint32_t m_nUnused;
	CVertexShaderGL *m_pShader;   // or null
	void *m_pInputLayout;         // or null
};

// Holds no 8-byte field, so it needs no filler and takes 20 bytes. The length is given in
// primitives while OpenGL draws by vertex count, so it has to be converted by type: 12 triangles
// of a triangle list are 36 vertices.
struct RenderCmdDraw_t
{
	uint32_t m_nHeader;
	uint32_t m_nPrimitiveType;   // RenderPrimitiveType_t
	uint32_t m_nFirstVertex;
	uint32_t m_nPrimitiveCount;
	uint32_t m_nInstanceCount;
};

struct RenderCmdDrawIndexed_t
{
	uint32_t m_nHeader;
	uint32_t m_nPrimitiveType;
	uint32_t m_nFirstIndex;
	// This extra word moves the primitive count to byte 16, where the non-indexed record has its
	// instance count. The two records agree only in their first 12 bytes and cannot be read
	// through one another.
	uint32_t m_nVertexCount;
	uint32_t m_nPrimitiveCount;
	uint32_t m_nInstanceCount;
};

// The viewport starts right after the header, which works only while RenderViewport_t needs no
// more than 4-byte alignment.
struct RenderCmdSetViewport_t
{
	uint32_t m_nHeader;
	RenderViewport_t m_Viewport;
};

// Sets one slot per record. There is no field for the shader stage, so the stage has to come from
// the command that carries the record.
struct RenderCmdSetTextures_t
{
	uint32_t m_nHeader;
	int16_t m_nSlot;
	uint16_t m_bSRGBRead;
	int32_t m_nMipLevel;   // the level to restrict to, -1 none
	// Brings the pointer to byte 16, since the fields before it end at 12.
	uint32_t m_nUnused;
	CGLMTex *m_pTexture;   // or null
};

struct RenderCmdSetRasterizerState_t
{
	uint32_t m_nHeader;
	uint8_t m_bFlipFrontFace;
	uint8_t m_nUnused[3];
	void *m_pStateObject;
};

// The two 16-bit numbers use up the 4 bytes before the pointer, so the record stays at 16 bytes
// with no filler.
struct RenderCmdSetConstantBuffer_t
{
	uint32_t m_nHeader;
	int16_t m_nSlot;
	int16_t m_nElementIndex;
	void *m_pConstantBuffer;   // the constant-buffer block
};

// What m_pRefCounted points at: the two have no common base, so the kind is carried.
enum RenderDeferredObjectKind_t : uint32_t
{
	// The values are written out because they travel in records: writer and reader must agree on
	// them, and a zeroed kind field means this one.
	RENDER_DEFERRED_REFCOUNTED = 0,   // an IRefCounted
	RENDER_DEFERRED_GLM_TEXTURE = 1,  // a CGLMTex
};

// The object and the heap block are independent, and either may be null. The void pointer has lost
// its type, so a wrong kind would send the release to the wrong class with nothing to detect it.
struct RenderCmdDeferRelease_t
{
	uint32_t m_nHeader;
	uint32_t m_nObjectKind;   // RenderDeferredObjectKind_t
	void *m_pRefCounted;   // or null
	void *m_pHeapBlock;    // or null
};

// The reference value travels beside the state object, not inside it, so one object can serve
// draws with different references. OpenGL takes the value together with the compare function, so
// both are needed at the same time.
struct RenderCmdSetDepthStencilState_t
{
	uint32_t m_nHeader;
	uint32_t m_nStencilRef;
	void *m_pStateObject;
};

struct RenderCmdUpdateBufferObject_t
{
	uint32_t m_nHeader;
	int32_t m_nBufferKind;   // 0 or 1
	CGLMBuffer *m_pBuffer;
	// The bytes are not in the record. They have to stay valid and unchanged until the command has
	// run.
	const void *m_pData;
	uint32_t m_nByteOffset;
	uint32_t m_nSize;
};

// Entry i of the selectors belongs to entry i of the colour pointers. The last unused word makes
// the tail padding visible: the selectors end at 68, and 8-byte alignment rounds the size to 72.
struct RenderCmdSetRenderTargets_t
{
	uint32_t m_nHeader;
	uint8_t m_bFramebufferSRGB;
	uint8_t m_bMemoryBarrier;
	uint8_t m_nUnused[2];
	CGLMTex *m_pColor[4];
	CGLMTex *m_pDepthStencil;
	uint32_t m_nColorSelector[4];
	uint32_t m_nDepthSelector;
	uint32_t m_nUnused2;
};

// Source and destination each have their own rectangle, level and layer, so neither region can be
// derived from the other. The four trailing words run source level, source layer, destination
// level, destination layer.
struct RenderCmdResolve_t
{
	uint32_t m_nHeader;
	uint8_t m_bDepthSource;
	uint8_t m_nUnused[3];
	CGLMTex *m_pSource;
	CGLMTex *m_pDest;
	RenderCmdRect_t m_SourceRect;
	RenderCmdRect_t m_DestRect;
	uint32_t m_nSourceLevel;
	uint32_t m_nSourceLayer;
	uint32_t m_nDestLevel;
	uint32_t m_nDestLayer;
};

struct RenderCmdSamplerEntry_t
{
	uint32_t m_nSlot;
	// Has to be 12 bytes long, because SizeFor and the assert below count on 16 bytes per entry.
	RenderSamplerDesc_t m_Desc;
};

// Followed by m_nCount entries.
struct RenderCmdSetSamplers_t
{
	uint32_t m_nHeader;
	int32_t m_nCount;
	// Declared with one element but standing for m_nCount of them. Because of it sizeof gives 24
	// whatever the count is, so the length of a record must come from SizeFor.
	RenderCmdSamplerEntry_t m_Entries[1];
	// 8 bytes for header and count, then 16 per entry: three samplers make 8 + 48 = 56. The count
	// must not be negative, as the cast would turn it into a huge size.
	static constexpr uint32_t SizeFor( int32_t nCount ) { return 8 + 16 * uint32_t( nCount ); }
};

// Used by both the create and the reset command. The parameters are raw bytes, so they should be
// copied out into their real type, not accessed through a cast.
struct RenderCmdDisplayParams_t
{
	uint32_t m_nHeader;
	uint32_t m_nUnused;
	uint8_t m_DisplayParams[GLM_DISPLAY_PARAMS_SIZE];
};

struct RenderCmdSetBlendState_t
{
	uint32_t m_nHeader;
	uint32_t m_nUnused;
	void *m_pStateObject;   // or null
	// For example 0x80FF0000 is full red with alpha 128, about 0.5 once divided by 255.
	uint32_t m_nBlendColor;   // 0xAARRGGBB
	uint32_t m_nSampleMask;
};

struct RenderCmdCopyTextureRect_t
{
	uint32_t m_nHeader;
	// Tells whether ITextureRectCallback::Release follows OnTexels. When it is 0, the callback
	// object remains the business of whoever made it.
	uint8_t m_bReleaseCallback;
	uint8_t m_nUnused[3];
	CGLMTex *m_pSource;
	RenderCmdRect_t m_RectA;
	RenderCmdRect_t m_RectB;
	uint32_t m_nDestImageFormat;
	uint32_t m_nUnused2;
	void *m_pDest;
	uint32_t m_nDestStride;
	uint32_t m_nUnused3;
	void *m_pCallback;   // or null
};

// A member-function callback as the texture update record carries it.
struct RenderCmdCompletionCallback_t
{
	uint64_t m_pObject;
	// In the Itanium C++ ABI a pointer to a member function is two words, the function or its
	// virtual slot and an adjustment of the object address. This field and the next have that
	// shape, so they belong together and neither can be called alone.
	uint64_t m_pMemberFunction;
	uint64_t m_nObjectAdjustment;
};

struct RenderCmdUpdateTexture_t
{
	uint32_t m_nHeader;
	uint32_t m_nUnused;
	CGLMTex *m_pTexture;
	uint8_t m_Specification[TEXTURE_SPECIFICATION_SIZE];
	const void *m_pData;
	int32_t m_nDataSize;
	uint32_t m_nUnused2;
	RenderCmdCompletionCallback_t m_Callback;
	// The special value has to be tested before this is used as a level number.
	uint32_t m_nMip;   // 0xFFFFFFFF all
	uint32_t m_nX, m_nY, m_nZ;
	uint32_t m_nWidth, m_nHeight, m_nDepth;
	uint32_t m_nUploadArgument;   // the caller's, not read by the render thread
	// Carries the record from byte 128 to 136, which is a multiple of 8 as the pointers require.
	uint32_t m_nUnused3[2];
};

// Who owns the data of a whole-texture upload, and so who gives it back after it ran.
enum RenderTextureDataOwner_t : uint8_t
{
	// A wrong owner is costly either way: the caller's memory marked with this value would be
	// freed under the caller, while a per-frame copy marked as the caller's would never be given
	// back by the render thread.
	RENDER_TEXTURE_DATA_PER_FRAME = 0,           // a per-frame copy: freed by the render thread
	RENDER_TEXTURE_DATA_ASYNC_FILE_SYSTEM = 1,   // a buffer of the asynchronous file system: released to it
	RENDER_TEXTURE_DATA_CALLER = 2,              // the caller's: left alone
};

struct RenderCmdUploadTextureLevel_t
{
	uint32_t m_nHeader;
	uint8_t m_nDataOwner;   // RenderTextureDataOwner_t
	uint8_t m_bFreeBackingCopy;
	uint8_t m_nUnused[2];
	CGLMTex *m_pTexture;
	const void *m_pData;
	// Sits after the data pointer, at byte 24, whereas the texture update record has it before
	// that pointer, at 16. Code that reads by offset cannot be shared between the two.
	uint8_t m_Specification[TEXTURE_SPECIFICATION_SIZE];
	int32_t m_nDataSize;
	uint32_t m_nUnused2;
};

struct RenderCmdPerfMarker_t
{
	uint32_t m_nHeader;
	// Stored inside the record, so the writer's string may go away at once. There is room for 31
	// characters and the terminator, and longer names have to be cut before they are written.
	char m_szText[32];   // NUL-terminated
	uint32_t m_nColor;
};

struct RenderCmdSetScissorRect_t
{
	uint32_t m_nHeader;
	RenderCmdRect_t m_Rect;
};

struct RenderCmdBlockForQuery_t
{
	uint32_t m_nHeader;
	// Uses the 4 bytes in front of the pointer, so the record needs no filler.
	float m_flTimeLimit;   // seconds
	CRenderQueryGL *m_pQuery;   // or null
};

// The buffer class changes just the type of one pointer, so the vertex and the index version have
// the same layout.
template <class BUFFER>
struct RenderCmdUpdateBuffer_t
{
	uint32_t m_nHeader;
	uint8_t m_bQuiet;
	uint8_t m_nUnused[3];
	BUFFER *m_pBuffer;
	const void *m_pData;
	// Size comes before offset here, the reverse of RenderCmdUpdateBufferObject_t. Both are 32-bit
	// words, so mixing them up compiles without complaint.
	uint32_t m_nSize;
	uint32_t m_nByteOffset;
};

struct RenderCmdUploadTextureData_t
{
	uint32_t m_nHeader;
	uint32_t m_nUnused;
	CGLMTex *m_pSource;
	CGLMTex *m_pDest;
	uint32_t m_nWidth;
	uint32_t m_nHeight;
	int32_t m_nLevelCount;
	// Where the source levels begin: a first level of 2 with a count of 3 means source levels 2, 3
	// and 4.
	uint32_t m_nFirstSourceLevel;
};

// Followed by m_nBytes bytes of data.
struct RenderCmdSetConstantBufferData_t
{
	uint32_t m_nHeader;
	// Counts the trailing bytes alone. They begin at byte 24, right after the fixed part, so 64
	// bytes of constants end at byte 88. As they are copied into the record, the source can be
	// reused immediately.
	int32_t m_nBytes;
	void *m_pDest;             // inside the buffer's shadow data
	void *m_pConstantBuffer;   // the constant-buffer block
};

struct RenderCmdSubmitVRTexture_t
{
	uint32_t m_nHeader;
	uint32_t m_nEye;
	// The record owns this reference. Whoever consumes the record must give it back exactly once,
	// and a record dropped without running would leak the texture.
	CGLMTex *m_pTexture;   // one reference
	float m_flBoundsMin[2];
	float m_flBoundsMax[2];
};

// The object of RENDER_CMD_RUN_CALLBACK: its first operation runs inside the GL context.
class IRenderThreadCallback
{
public:
	// The number is the position in the virtual table; a virtual function declared before this one
	// would shift it.
	virtual void Run() = 0;   // 0

protected:
	// Protected and not virtual: nobody can delete the object through this interface, and no table
	// slot is used up. Its lifetime is up to the implementing class.
	~IRenderThreadCallback() = default;
};

// The callback of RENDER_CMD_COPY_TEXTURE_RECT: the locked texels of rectangle A, then,
// when the record says so, its release.
class ITextureRectCallback
{
public:
	// Step from row to row by nRowPitch, not by width times texel size, since locked rows may be
	// padded. The pointer refers to locked memory, so copy what is needed before returning.
	virtual void OnTexels( const void *pTexels, uint32_t nImageFormat, int nWidth, int nHeight, int nRowPitch ) = 0;   // 0
	// Holds slot 1 so that Release stays in slot 2. It has an empty body, so implementations need
	// not define it.
	virtual void Reserved1() {}                                                                                      // 1
	virtual void Release() = 0;                                                                                      // 2

protected:
	~ITextureRectCallback() = default;
};

typedef RenderCmdObject_t<CIndexBufferGL> RenderCmdSetIndexBuffer_t;
// The pointer is void because records of different shader stages share this layout; the command
// says which class to cast it to.
typedef RenderCmdObject_t<void> RenderCmdShader_t;
typedef RenderCmdObject_t<GLMContext> RenderCmdDestroyDevice_t;
typedef RenderCmdObject_t<CGLMTex> RenderCmdTexture_t;
typedef RenderCmdObject_t<CRenderQueryGL> RenderCmdQuery_t;
// Store the address as an IRenderThreadCallback pointer before it becomes void. With several base
// classes the object's own address can differ, and the cast back would not correct it.
typedef RenderCmdObject_t<void> RenderCmdCallback_t;
typedef RenderCmdUpdateBuffer_t<CVertexBufferGL> RenderCmdUpdateVertexBuffer_t;
typedef RenderCmdUpdateBuffer_t<CIndexBufferGL> RenderCmdUpdateIndexBuffer_t;

// ---- Layouts: every record the size the table gives, its fields where writers put them ----

#define KANVA_RECORD_SIZE( T, op ) static_assert( sizeof( T ) == g_RenderCommandSizes[op], #T " size" )
// Ties each struct to the size table at compile time. A reader that steps through a chunk by table
// sizes would land inside a record if the two disagreed, so a change to a layout has to be made in
// both places.
KANVA_RECORD_SIZE( RenderCmdClear_t, RENDER_CMD_CLEAR );
KANVA_RECORD_SIZE( RenderCmdPresent_t, RENDER_CMD_PRESENT );
KANVA_RECORD_SIZE( RenderCmdSetIndexBuffer_t, RENDER_CMD_SET_INDEX_BUFFER );
KANVA_RECORD_SIZE( RenderCmdSetVertexBuffers_t, RENDER_CMD_SET_VERTEX_BUFFERS );
KANVA_RECORD_SIZE( RenderCmdSetVertexShader_t, RENDER_CMD_SET_VERTEX_SHADER );
KANVA_RECORD_SIZE( RenderCmdShader_t, RENDER_CMD_SET_PIXEL_SHADER );
KANVA_RECORD_SIZE( RenderCmdDraw_t, RENDER_CMD_DRAW );
KANVA_RECORD_SIZE( RenderCmdDrawIndexed_t, RENDER_CMD_DRAW_INDEXED );
KANVA_RECORD_SIZE( RenderCmdSetViewport_t, RENDER_CMD_SET_VIEWPORT );
KANVA_RECORD_SIZE( RenderCmdSetTextures_t, RENDER_CMD_SET_TEXTURES_PS );
KANVA_RECORD_SIZE( RenderCmdSetRasterizerState_t, RENDER_CMD_SET_RASTERIZER_STATE );
KANVA_RECORD_SIZE( RenderCmdSetConstantBuffer_t, RENDER_CMD_SET_CONSTANT_BUFFER_PS );
KANVA_RECORD_SIZE( RenderCmdDeferRelease_t, RENDER_CMD_DEFER_RELEASE );
KANVA_RECORD_SIZE( RenderCmdSetDepthStencilState_t, RENDER_CMD_SET_DEPTH_STENCIL_STATE );
KANVA_RECORD_SIZE( RenderCmdUpdateBufferObject_t, RENDER_CMD_UPDATE_BUFFER_OBJECT );
KANVA_RECORD_SIZE( RenderCmdSetRenderTargets_t, RENDER_CMD_SET_RENDER_TARGETS );
KANVA_RECORD_SIZE( RenderCmdResolve_t, RENDER_CMD_RESOLVE );
KANVA_RECORD_SIZE( RenderCmdDisplayParams_t, RENDER_CMD_RESET_DEVICE_STATE );
KANVA_RECORD_SIZE( RenderCmdDisplayParams_t, RENDER_CMD_CREATE_DEVICE );
KANVA_RECORD_SIZE( RenderCmdDestroyDevice_t, RENDER_CMD_DESTROY_DEVICE );
KANVA_RECORD_SIZE( RenderCmdSetBlendState_t, RENDER_CMD_SET_BLEND_STATE );
KANVA_RECORD_SIZE( RenderCmdCopyTextureRect_t, RENDER_CMD_COPY_TEXTURE_RECT );
KANVA_RECORD_SIZE( RenderCmdUpdateTexture_t, RENDER_CMD_UPDATE_TEXTURE );
KANVA_RECORD_SIZE( RenderCmdTexture_t, RENDER_CMD_GENERATE_MIPMAPS );
KANVA_RECORD_SIZE( RenderCmdUploadTextureLevel_t, RENDER_CMD_UPLOAD_TEXTURE_LEVEL );
KANVA_RECORD_SIZE( RenderCmdQuery_t, RENDER_CMD_BEGIN_QUERY );
KANVA_RECORD_SIZE( RenderCmdPerfMarker_t, RENDER_CMD_BEGIN_PERF_MARKER );
// Commands without a payload share the bare 4-byte header; the check is repeated for each command
// because each has its own table entry.
KANVA_RECORD_SIZE( RenderCmdHeaderOnly_t, RENDER_CMD_END_PERF_MARKER );
KANVA_RECORD_SIZE( RenderCmdPerfMarker_t, RENDER_CMD_SET_PERF_MARKER );
KANVA_RECORD_SIZE( RenderCmdSetScissorRect_t, RENDER_CMD_SET_SCISSOR_RECT );
KANVA_RECORD_SIZE( RenderCmdBlockForQuery_t, RENDER_CMD_BLOCK_FOR_QUERY );
KANVA_RECORD_SIZE( RenderCmdUpdateVertexBuffer_t, RENDER_CMD_UPDATE_VERTEX_BUFFER );
KANVA_RECORD_SIZE( RenderCmdUpdateIndexBuffer_t, RENDER_CMD_UPDATE_INDEX_BUFFER );
KANVA_RECORD_SIZE( RenderCmdShader_t, RENDER_CMD_CREATE_VERTEX_SHADER );
KANVA_RECORD_SIZE( RenderCmdCallback_t, RENDER_CMD_RUN_CALLBACK );
KANVA_RECORD_SIZE( RenderCmdHeaderOnly_t, RENDER_CMD_FILL_FALLBACK_TEXTURES );
KANVA_RECORD_SIZE( RenderCmdUploadTextureData_t, RENDER_CMD_UPLOAD_TEXTURE_DATA );
KANVA_RECORD_SIZE( RenderCmdHeaderOnly_t, RENDER_CMD_DEVICE_MGR_HOOK_A );
KANVA_RECORD_SIZE( RenderCmdSetConstantBufferData_t, RENDER_CMD_SET_CONSTANT_BUFFER_DATA );
KANVA_RECORD_SIZE( RenderCmdHeaderOnly_t, RENDER_CMD_INPUT_LAYOUT_HOOK );
KANVA_RECORD_SIZE( RenderCmdSubmitVRTexture_t, RENDER_CMD_SUBMIT_VR_TEXTURE );
#undef KANVA_RECORD_SIZE
// For samplers the table holds the fixed part, 8 bytes with no entries. The plain size check would
// compare 24 and fail.
static_assert( RenderCmdSetSamplers_t::SizeFor( 0 ) == g_RenderCommandSizes[RENDER_CMD_SET_SAMPLERS_PS] );
// Pins the literal 8 and 16 that SizeFor uses, so a larger sampler description stops the build
// instead of making entries overlap.
static_assert( sizeof( RenderCmdSamplerEntry_t ) == 16 && offsetof( RenderCmdSetSamplers_t, m_Entries ) == 8 );

// The size checks cannot notice two fields of equal width trading places; the offset checks from
// here on do.
static_assert( offsetof( RenderCmdClear_t, m_Colors ) == 8 && offsetof( RenderCmdClear_t, m_nFlags ) == 72 );
static_assert( offsetof( RenderCmdPresent_t, m_hSwapChain ) == 16 && offsetof( RenderCmdPresent_t, m_nPresentCountPlusOne ) == 24 &&
	offsetof( RenderCmdPresent_t, m_hWindow ) == 32 && offsetof( RenderCmdPresent_t, m_Rect ) == 40 &&
	offsetof( RenderCmdPresent_t, m_bUseRect ) == 56 && offsetof( RenderCmdPresent_t, m_bSkipSwap ) == 57 &&
	offsetof( RenderCmdPresent_t, m_pEvent ) == 64 );
static_assert( offsetof( RenderCmdSetVertexBuffers_t, m_nByteOffset ) == 16 && offsetof( RenderCmdSetVertexBuffers_t, m_nInstanceDivisor ) == 28 );
static_assert( offsetof( RenderCmdSetVertexShader_t, m_pInputLayout ) == 16 );
static_assert( offsetof( RenderCmdDraw_t, m_nPrimitiveType ) == 4 && offsetof( RenderCmdDraw_t, m_nInstanceCount ) == 16 );
static_assert( offsetof( RenderCmdDrawIndexed_t, m_nVertexCount ) == 12 && offsetof( RenderCmdDrawIndexed_t, m_nInstanceCount ) == 20 );
static_assert( offsetof( RenderCmdSetViewport_t, m_Viewport ) == 4 );
static_assert( offsetof( RenderCmdSetTextures_t, m_bSRGBRead ) == 6 && offsetof( RenderCmdSetTextures_t, m_nMipLevel ) == 8 &&
	offsetof( RenderCmdSetTextures_t, m_pTexture ) == 16 );
static_assert( offsetof( RenderCmdSetRasterizerState_t, m_pStateObject ) == 8 );
static_assert( offsetof( RenderCmdSetConstantBuffer_t, m_nElementIndex ) == 6 && offsetof( RenderCmdSetConstantBuffer_t, m_pConstantBuffer ) == 8 );
static_assert( offsetof( RenderCmdDeferRelease_t, m_nObjectKind ) == 4 );
static_assert( offsetof( RenderCmdDeferRelease_t, m_pHeapBlock ) == 16 );
static_assert( offsetof( RenderCmdSetDepthStencilState_t, m_nStencilRef ) == 4 );
static_assert( offsetof( RenderCmdUpdateBufferObject_t, m_pData ) == 16 && offsetof( RenderCmdUpdateBufferObject_t, m_nSize ) == 28 );
// Four pointers from 8 end at 40, the depth pointer ends at 48, and four selectors end at 64.
static_assert( offsetof( RenderCmdSetRenderTargets_t, m_bMemoryBarrier ) == 5 && offsetof( RenderCmdSetRenderTargets_t, m_pColor ) == 8 &&
	offsetof( RenderCmdSetRenderTargets_t, m_pDepthStencil ) == 40 && offsetof( RenderCmdSetRenderTargets_t, m_nColorSelector ) == 48 &&
	offsetof( RenderCmdSetRenderTargets_t, m_nDepthSelector ) == 64 );
static_assert( offsetof( RenderCmdResolve_t, m_SourceRect ) == 24 && offsetof( RenderCmdResolve_t, m_DestRect ) == 40 &&
	offsetof( RenderCmdResolve_t, m_nSourceLevel ) == 56 && offsetof( RenderCmdResolve_t, m_nDestLayer ) == 68 );
static_assert( offsetof( RenderCmdDisplayParams_t, m_DisplayParams ) == 8 );
static_assert( offsetof( RenderCmdSetBlendState_t, m_nBlendColor ) == 16 && offsetof( RenderCmdSetBlendState_t, m_nSampleMask ) == 20 );
static_assert( offsetof( RenderCmdCopyTextureRect_t, m_RectA ) == 16 && offsetof( RenderCmdCopyTextureRect_t, m_RectB ) == 32 &&
	offsetof( RenderCmdCopyTextureRect_t, m_nDestImageFormat ) == 48 && offsetof( RenderCmdCopyTextureRect_t, m_pDest ) == 56 &&
	offsetof( RenderCmdCopyTextureRect_t, m_nDestStride ) == 64 && offsetof( RenderCmdCopyTextureRect_t, m_pCallback ) == 72 );
// The chain is 16 + 40 = 56 for the data pointer, 72 + 24 = 96 for the level, and seven 32-bit
// words later 124 for the upload argument. Changing the specification size moves everything behind
// it.
static_assert( offsetof( RenderCmdUpdateTexture_t, m_Specification ) == 16 && offsetof( RenderCmdUpdateTexture_t, m_pData ) == 56 &&
	offsetof( RenderCmdUpdateTexture_t, m_nDataSize ) == 64 && offsetof( RenderCmdUpdateTexture_t, m_Callback ) == 72 &&
	offsetof( RenderCmdUpdateTexture_t, m_nMip ) == 96 && offsetof( RenderCmdUpdateTexture_t, m_nDepth ) == 120 &&
	offsetof( RenderCmdUpdateTexture_t, m_nUploadArgument ) == 124 );
static_assert( offsetof( RenderCmdUploadTextureLevel_t, m_bFreeBackingCopy ) == 5 && offsetof( RenderCmdUploadTextureLevel_t, m_pData ) == 16 &&
	offsetof( RenderCmdUploadTextureLevel_t, m_Specification ) == 24 && offsetof( RenderCmdUploadTextureLevel_t, m_nDataSize ) == 64 );
// The colour follows the 32 text bytes: 4 + 32 = 36. A longer text field would break this check
// and the table size together.
static_assert( offsetof( RenderCmdPerfMarker_t, m_szText ) == 4 && offsetof( RenderCmdPerfMarker_t, m_nColor ) == 36 );
static_assert( offsetof( RenderCmdSetScissorRect_t, m_Rect ) == 4 );
static_assert( offsetof( RenderCmdBlockForQuery_t, m_flTimeLimit ) == 4 && offsetof( RenderCmdBlockForQuery_t, m_pQuery ) == 8 );
// Checking the vertex version covers the index version too, as both come from one template and
// differ in a pointer type.
static_assert( offsetof( RenderCmdUpdateVertexBuffer_t, m_pData ) == 16 && offsetof( RenderCmdUpdateVertexBuffer_t, m_nSize ) == 24 &&
	offsetof( RenderCmdUpdateVertexBuffer_t, m_nByteOffset ) == 28 );
static_assert( offsetof( RenderCmdUploadTextureData_t, m_nWidth ) == 24 && offsetof( RenderCmdUploadTextureData_t, m_nFirstSourceLevel ) == 36 );
// The size is stated as a number here because it is also the offset of the data that follows the
// record.
static_assert( offsetof( RenderCmdSetConstantBufferData_t, m_pDest ) == 8 && offsetof( RenderCmdSetConstantBufferData_t, m_pConstantBuffer ) == 16 &&
	sizeof( RenderCmdSetConstantBufferData_t ) == 24 );
static_assert( offsetof( RenderCmdSubmitVRTexture_t, m_pTexture ) == 8 && offsetof( RenderCmdSubmitVRTexture_t, m_flBoundsMax ) == 24 );
