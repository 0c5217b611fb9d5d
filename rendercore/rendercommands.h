// The render command set: the opcodes of the records in a command list and the size
// of each record. Records start with a 32-bit header: byte size in the high 16 bits,
// opcode in the low 16, bit 15 a marker that some writers set and every reader masks
// off. Payload layouts of the backend's records live with the backend; the render
// core writes only the records declared here.
#pragma once

#include <cstddef>
#include <cstdint>

enum RenderCommandOpcode_t : uint16_t
{
	RENDER_CMD_END = 0,
	RENDER_CMD_NEXT_CHUNK = 1,
	RENDER_CMD_CLEAR = 3,
	RENDER_CMD_PRESENT = 4,
	RENDER_CMD_COPY_BYTES = 5,
	RENDER_CMD_SIGNAL_EVENT = 6,
	RENDER_CMD_UPLOAD_CONSTANT_BUFFER = 8,
	RENDER_CMD_SET_INDEX_BUFFER = 9,
	RENDER_CMD_SET_VERTEX_BUFFERS = 10,
	RENDER_CMD_SET_VERTEX_SHADER = 11,
	RENDER_CMD_SET_PIXEL_SHADER = 12,
	RENDER_CMD_SET_GEOMETRY_SHADER = 13,
	RENDER_CMD_SET_DOMAIN_SHADER = 14,
	RENDER_CMD_SET_HULL_SHADER = 15,
	RENDER_CMD_DRAW = 16,
	RENDER_CMD_DRAW_INDEXED = 17,
	RENDER_CMD_SET_VIEWPORT = 18,
	RENDER_CMD_SET_TEXTURES_PS = 19,
	RENDER_CMD_SET_TEXTURES_VS = 20,
	RENDER_CMD_SET_TEXTURES_GS = 21,
	RENDER_CMD_SET_TEXTURES_HS = 22,
	RENDER_CMD_SET_TEXTURES_DS = 23,
	RENDER_CMD_SET_RASTERIZER_STATE = 24,
	RENDER_CMD_SET_CONSTANT_BUFFER_PS = 25,
	RENDER_CMD_SET_CONSTANT_BUFFER_VS = 26,
	RENDER_CMD_SET_CONSTANT_BUFFER_GS = 27,
	RENDER_CMD_SET_CONSTANT_BUFFER_HS = 28,
	RENDER_CMD_SET_CONSTANT_BUFFER_DS = 29,
	RENDER_CMD_DEFER_RELEASE = 30,
	RENDER_CMD_SET_DEPTH_STENCIL_STATE = 32,
	RENDER_CMD_UPDATE_BUFFER_OBJECT = 33,
	RENDER_CMD_SET_RENDER_TARGETS = 34,
	RENDER_CMD_RESOLVE = 35,
	RENDER_CMD_SET_SAMPLERS_PS = 36,
	RENDER_CMD_SET_SAMPLERS_VS = 37,
	RENDER_CMD_SET_SAMPLERS_GS = 38,
	RENDER_CMD_SET_SAMPLERS_HS = 39,
	RENDER_CMD_SET_SAMPLERS_DS = 40,
	RENDER_CMD_RESET_DEVICE_STATE = 41,
	RENDER_CMD_NOP = 42,
	RENDER_CMD_CREATE_DEVICE = 43,
	RENDER_CMD_DESTROY_DEVICE = 44,
	RENDER_CMD_SET_BLEND_STATE = 45,
	RENDER_CMD_COPY_TEXTURE_RECT = 46,
	RENDER_CMD_UPDATE_TEXTURE = 47,
	RENDER_CMD_GENERATE_MIPMAPS = 48,
	RENDER_CMD_UPLOAD_TEXTURE_LEVEL = 49,
	RENDER_CMD_BEGIN_QUERY = 50,
	RENDER_CMD_END_QUERY = 51,
	RENDER_CMD_BEGIN_PERF_MARKER = 52,
	RENDER_CMD_END_PERF_MARKER = 53,
	RENDER_CMD_SET_PERF_MARKER = 54,
	RENDER_CMD_SET_SCISSOR_RECT = 55,
	RENDER_CMD_DESTROY_QUERY = 56,
	RENDER_CMD_BLOCK_FOR_QUERY = 57,
	RENDER_CMD_UPDATE_VERTEX_BUFFER = 59,
	RENDER_CMD_UPDATE_INDEX_BUFFER = 60,
	RENDER_CMD_DESTROY_VERTEX_BUFFER = 61,
	RENDER_CMD_DESTROY_INDEX_BUFFER = 62,
	RENDER_CMD_DESTROY_CONSTANT_BUFFER = 64,
	RENDER_CMD_ALLOCATE_TEXTURE_STORAGE = 65,
	RENDER_CMD_CREATE_VERTEX_SHADER = 66,
	RENDER_CMD_DESTROY_VERTEX_SHADER = 67,
	RENDER_CMD_CREATE_PIXEL_SHADER = 68,
	RENDER_CMD_DESTROY_PIXEL_SHADER = 69,
	RENDER_CMD_CREATE_GEOMETRY_SHADER = 70,
	RENDER_CMD_DESTROY_GEOMETRY_SHADER = 71,
	RENDER_CMD_CREATE_DOMAIN_SHADER = 72,
	RENDER_CMD_DESTROY_DOMAIN_SHADER = 73,
	RENDER_CMD_CREATE_HULL_SHADER = 74,
	RENDER_CMD_DESTROY_HULL_SHADER = 75,
	RENDER_CMD_RUN_CALLBACK = 76,
	RENDER_CMD_FILL_FALLBACK_TEXTURES = 77,
	RENDER_CMD_RETURN_FALLBACK_OBJECT = 78,
	RENDER_CMD_UPLOAD_TEXTURE_DATA = 79,
	RENDER_CMD_DEVICE_MGR_HOOK_A = 80,
	RENDER_CMD_DEVICE_MGR_HOOK_B = 81,
	RENDER_CMD_SET_CONSTANT_BUFFER_DATA = 82,
	RENDER_CMD_INPUT_LAYOUT_HOOK = 83,
	RENDER_CMD_SUBMIT_VR_TEXTURE = 84,

	RENDER_CMD_COUNT = 85,
};

constexpr uint32_t RENDER_CMD_MARKER = 0x8000;
constexpr uint32_t RENDER_CMD_OPCODE_MASK = 0x7FFF;

// A chunk of a command list, and the reserve at its end that only the link record uses.
constexpr uint32_t COMMAND_CHUNK_SIZE = 512;
constexpr uint32_t COMMAND_CHUNK_RESERVE = 16;
constexpr uint32_t MAX_RENDER_COMMAND_SIZE = COMMAND_CHUNK_SIZE - COMMAND_CHUNK_RESERVE;

constexpr uint32_t MakeRenderCommandHeader( uint32_t nOpcode, uint32_t nSize, bool bMarker = false )
{
	return nSize << 16 | ( bMarker ? RENDER_CMD_MARKER : 0 ) | nOpcode;
}
constexpr uint32_t RenderCommandOpcodeOf( uint32_t nHeader ) { return nHeader & RENDER_CMD_OPCODE_MASK; }
constexpr uint32_t RenderCommandSizeOf( uint32_t nHeader ) { return nHeader >> 16; }

// The byte size of each record as readers step over it. 0 marks an unassigned opcode,
// which readers step over by its header alone (4 bytes). The variable-length records
// (copy bytes, the sampler records, constant-buffer data) give their fixed part here;
// the reader adds the payload they announce.
constexpr uint16_t g_RenderCommandSizes[RENDER_CMD_COUNT] = {
	4, 16, 0, 76, 72, 16, 16, 0, 16, 16,                // 0-9
	32, 24, 16, 16, 16, 16, 20, 24, 32, 24,             // 10-19
	24, 24, 24, 24, 16, 16, 16, 16, 16, 16,             // 20-29
	24, 0, 16, 32, 72, 72, 8, 8, 8, 8,                  // 30-39
	8, 64, 6, 64, 16, 24, 80, 136, 16, 72,              // 40-49
	16, 16, 40, 4, 40, 20, 16, 16, 0, 32,               // 50-59
	32, 16, 16, 0, 16, 16, 16, 16, 16, 16,              // 60-69
	16, 16, 16, 16, 16, 16, 16, 4, 16, 40,              // 70-79
	4, 4, 24, 4, 32,                                    // 80-84
};

// Writers set the marker bit on these records and leave it clear on every other.
constexpr bool RenderCommandHasMarker( uint32_t nOpcode )
{
	switch ( nOpcode )
	{
	case RENDER_CMD_CLEAR: case RENDER_CMD_SET_INDEX_BUFFER: case RENDER_CMD_SET_VERTEX_BUFFERS:
	case RENDER_CMD_SET_VERTEX_SHADER: case RENDER_CMD_SET_PIXEL_SHADER: case RENDER_CMD_SET_GEOMETRY_SHADER:
	case RENDER_CMD_SET_DOMAIN_SHADER: case RENDER_CMD_SET_HULL_SHADER: case RENDER_CMD_DRAW:
	case RENDER_CMD_DRAW_INDEXED: case RENDER_CMD_SET_VIEWPORT:
	case RENDER_CMD_SET_TEXTURES_PS: case RENDER_CMD_SET_TEXTURES_VS: case RENDER_CMD_SET_TEXTURES_GS:
	case RENDER_CMD_SET_TEXTURES_HS: case RENDER_CMD_SET_TEXTURES_DS: case RENDER_CMD_SET_RASTERIZER_STATE:
	case RENDER_CMD_SET_CONSTANT_BUFFER_PS: case RENDER_CMD_SET_CONSTANT_BUFFER_VS: case RENDER_CMD_SET_CONSTANT_BUFFER_GS:
	case RENDER_CMD_SET_CONSTANT_BUFFER_HS: case RENDER_CMD_SET_CONSTANT_BUFFER_DS: case RENDER_CMD_SET_DEPTH_STENCIL_STATE:
	case RENDER_CMD_SET_SAMPLERS_PS: case RENDER_CMD_SET_SAMPLERS_VS: case RENDER_CMD_SET_SAMPLERS_GS:
	case RENDER_CMD_SET_SAMPLERS_HS: case RENDER_CMD_SET_SAMPLERS_DS: case RENDER_CMD_SET_BLEND_STATE:
	case RENDER_CMD_COPY_TEXTURE_RECT: case RENDER_CMD_BEGIN_PERF_MARKER: case RENDER_CMD_END_PERF_MARKER:
	case RENDER_CMD_SET_PERF_MARKER: case RENDER_CMD_SET_SCISSOR_RECT: case RENDER_CMD_RUN_CALLBACK:
	case RENDER_CMD_FILL_FALLBACK_TEXTURES: case RENDER_CMD_RETURN_FALLBACK_OBJECT: case RENDER_CMD_DEVICE_MGR_HOOK_A:
	case RENDER_CMD_DEVICE_MGR_HOOK_B: case RENDER_CMD_INPUT_LAYOUT_HOOK: case RENDER_CMD_SUBMIT_VR_TEXTURE:
		return true;
	default:
		return false;
	}
}

// The header a writer puts on a record of the table's size.
constexpr uint32_t RenderCommandHeader( RenderCommandOpcode_t nOpcode )
{
	return MakeRenderCommandHeader( nOpcode, g_RenderCommandSizes[nOpcode], RenderCommandHasMarker( nOpcode ) );
}

// ---- Descriptions carried inside records ----

// A viewport as the contexts keep it and RENDER_CMD_SET_VIEWPORT carries it.
struct RenderViewport_t
{
	uint32_t m_nVersion;   // 1
	int32_t m_nTopLeftX;
	int32_t m_nTopLeftY;
	int32_t m_nWidth;
	int32_t m_nHeight;
	float m_flMinZ;
	float m_flMaxZ;
};
static_assert( sizeof( RenderViewport_t ) == 28 );

// The 12-byte sampler description of the sampler records. The first u32 holds the
// filter code in its low byte (bit 0 linear mip, bit 2 linear magnification, bit 4
// linear minification, bit 7 comparison; 0x55 without bit 7 anisotropic), the address
// modes U, V, W in bits 17-19, 20-22 and 23-25, the base-2 logarithm of the maximum
// anisotropy in bits 26-28 and the comparison function in bits 29-31.
struct RenderSamplerDesc_t
{
	uint32_t m_nFilterAddress;
	uint32_t m_nBorderColor;   // 0xAARRGGBB
	uint8_t m_nMinLod;         // bits 0-3: minimum level of detail in whole mips
	uint8_t m_nFlags;          // bit 7: use the maximum anisotropy (31)
	uint8_t m_nUnused[2];

	uint32_t Filter() const { return m_nFilterAddress & 0xFF; }
	uint32_t AddressU() const { return ( m_nFilterAddress >> 17 ) & 7; }
	uint32_t AddressV() const { return ( m_nFilterAddress >> 20 ) & 7; }
	uint32_t AddressW() const { return ( m_nFilterAddress >> 23 ) & 7; }
	uint32_t MaxAnisotropyLog2() const { return ( m_nFilterAddress >> 26 ) & 7; }
	uint32_t ComparisonFunc() const { return m_nFilterAddress >> 29; }
};
static_assert( sizeof( RenderSamplerDesc_t ) == 12 && offsetof( RenderSamplerDesc_t, m_nMinLod ) == 8 );

// ---- The records the render core writes ----

class CDeviceEvent;

struct RenderCmdEnd_t
{
	uint32_t m_nHeader;
};

struct RenderCmdNextChunk_t
{
	uint32_t m_nHeader;
	uint32_t m_nUnused;
	uint64_t m_pNextChunk;   // reading continues at this chunk's first byte
};

struct RenderCmdSignalEvent_t
{
	uint32_t m_nHeader;
	uint32_t m_nUnused;
	CDeviceEvent *m_pEvent;   // signalled, then one reference dropped
};

struct RenderCmdUploadConstantBuffer_t
{
	uint32_t m_nHeader;
	uint32_t m_nUnused;
	void *m_pConstantBuffer;   // the constant-buffer block
};

// Followed by m_nBytes bytes of data.
struct RenderCmdCopyBytes_t
{
	uint32_t m_nHeader;
	int32_t m_nBytes;
	void *m_pDest;
};

// The payload is one u16 that nothing reads; the record after it starts 6 bytes on.
struct RenderCmdNop_t
{
	uint32_t m_nHeader;
	uint16_t m_nValue;
};

static_assert( sizeof( RenderCmdEnd_t ) == 4 );
static_assert( sizeof( RenderCmdNextChunk_t ) == 16 && offsetof( RenderCmdNextChunk_t, m_pNextChunk ) == 8 );
static_assert( sizeof( RenderCmdSignalEvent_t ) == 16 && offsetof( RenderCmdSignalEvent_t, m_pEvent ) == 8 );
static_assert( sizeof( RenderCmdUploadConstantBuffer_t ) == 16 && offsetof( RenderCmdUploadConstantBuffer_t, m_pConstantBuffer ) == 8 );
static_assert( sizeof( RenderCmdCopyBytes_t ) == 16 && offsetof( RenderCmdCopyBytes_t, m_pDest ) == 8 );
static_assert( offsetof( RenderCmdNop_t, m_nValue ) == 4 );
static_assert( RenderCommandHeader( RENDER_CMD_DRAW ) == 0x00148010u );
static_assert( RenderCommandHeader( RENDER_CMD_END ) == 0x00040000u );
static_assert( RenderCommandHeader( RENDER_CMD_NEXT_CHUNK ) == 0x00100001u );
static_assert( RenderCommandHeader( RENDER_CMD_NOP ) == 0x0006002Au );
static_assert( RenderCommandHeader( RENDER_CMD_SIGNAL_EVENT ) == 0x00100006u );
static_assert( RenderCommandHeader( RENDER_CMD_UPLOAD_CONSTANT_BUFFER ) == 0x00100008u );
