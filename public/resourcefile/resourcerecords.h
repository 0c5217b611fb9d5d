// The record types the library describes to the schema system: texture
// description and header (the permanent data of 'ktex'), the sprite-sheet records
// behind the header, and the input-layout records. Their layouts are serialised
// formats (little-endian): a compiled texture's "DATA" block is a TextureHeader_t
// with its sheet records behind it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "math/mathtypes.h"
#include "plin1/utlvector.h"
#include "resourcefile/resourcestream.h"

// A vector whose copies copy the elements; 24 bytes {count, elements, allocation count, grow word}.
template <class T>
class CCopyableUtlVector : public CUtlVector<T>
{
public:
	CCopyableUtlVector() = default;
	CCopyableUtlVector( const CCopyableUtlVector &other ) : CUtlVector<T>( other ) {}
	CCopyableUtlVector &operator=( const CCopyableUtlVector &other )
	{
		CUtlVector<T>::operator=( other );
		return *this;
	}
};
static_assert( sizeof( CCopyableUtlVector<int> ) == 24 && alignof( CCopyableUtlVector<int> ) == 8 );

// ---------------------------------------------------------------------------
// Enumerations

enum TextureSpecificationFlags_t
{
	TSPEC_FLAGS = 0,
	TSPEC_RENDER_TARGET = 1,
	TSPEC_VERTEX_TEXTURE = 2,
	TSPEC_UNFILTERABLE_OK = 4,
	TSPEC_RENDER_TARGET_SAMPLEABLE = 8,
	TSPEC_SUGGEST_CLAMPS = 16,
	TSPEC_SUGGEST_CLAMPT = 32,
	TSPEC_SUGGEST_CLAMPU = 64,
	TSPEC_NO_LOD = 128,
	TSPEC_CUBE_TEXTURE = 256,
	TSPEC_VOLUME_TEXTURE = 512,
	TSPEC_TEXTURE_ARRAY = 1024,
	TSPEC_TEXTURE_GEN_MIP_MAPS = 2048,
	TSPEC_LINE_TEXTURE_360 = 4096,
	TSPEC_LINEAR_ADDRESSING_360 = 8192,
	TSPEC_USE_TYPED_IMAGEFORMAT = 16384,
	TSPEC_SHARED_RESOURCE = 32768,
};

enum CubeMapFace_t
{
	CUBEMAP_FACE_POSITIVE_X = 0,
	CUBEMAP_FACE_NEGATIVE_X = 1,
	CUBEMAP_FACE_POSITIVE_Y = 2,
	CUBEMAP_FACE_NEGATIVE_Y = 3,
	CUBEMAP_FACE_POSITIVE_Z = 4,
	CUBEMAP_FACE_NEGATIVE_Z = 5,
};

enum RenderSlotType_t
{
	RENDER_SLOT_INVALID = -1,
	RENDER_SLOT_PER_VERTEX = 0,
	RENDER_SLOT_PER_INSTANCE = 1,
};

enum RenderMultisampleType_t
{
	RENDER_MULTISAMPLE_INVALID = -1,
	RENDER_MULTISAMPLE_NONE = 0,
	RENDER_MULTISAMPLE_2X = 1,
	RENDER_MULTISAMPLE_4X = 2,
	RENDER_MULTISAMPLE_6X = 3,
	RENDER_MULTISAMPLE_8X = 4,
	RENDER_MULTISAMPLE_16X = 5,
	RENDER_MULTISAMPLE_TYPE_COUNT = 6,
};

enum InputLayoutVariation_t
{
	INPUT_LAYOUT_VARIATION_DEFAULT = 0,
	INPUT_LAYOUT_VARIATION_STREAM1_MAT3X4 = 1,
	INPUT_LAYOUT_VARIATION_STREAM1_INSTANCEID = 2,
	INPUT_LAYOUT_VARIATION_STREAM1_INSTANCEID_LIGHTMAP_PARAMS = 3,
	INPUT_LAYOUT_VARIATION_STREAM1_INSTANCEID_MORPH_VERT_ID = 4,
	INPUT_LAYOUT_VARIATION_MAX = 5,
};

#define KANVA_RENDER_PATCHLIST( n ) RENDER_PRIM_##n##_CONTROL_POINT_PATCHLIST = 10 + n
enum RenderPrimitiveType_t
{
	RENDER_PRIM_POINTS = 0,
	RENDER_PRIM_LINES = 1,
	RENDER_PRIM_LINES_WITH_ADJACENCY = 2,
	RENDER_PRIM_LINE_STRIP = 3,
	RENDER_PRIM_LINE_STRIP_WITH_ADJACENCY = 4,
	RENDER_PRIM_TRIANGLES = 5,
	RENDER_PRIM_TRIANGLES_WITH_ADJACENCY = 6,
	RENDER_PRIM_TRIANGLE_STRIP = 7,
	RENDER_PRIM_TRIANGLE_STRIP_WITH_ADJACENCY = 8,
	RENDER_PRIM_INSTANCED_QUADS = 9,
	RENDER_PRIM_HETEROGENOUS = 10,
	KANVA_RENDER_PATCHLIST( 1 ), KANVA_RENDER_PATCHLIST( 2 ), KANVA_RENDER_PATCHLIST( 3 ), KANVA_RENDER_PATCHLIST( 4 ),
	KANVA_RENDER_PATCHLIST( 5 ), KANVA_RENDER_PATCHLIST( 6 ), KANVA_RENDER_PATCHLIST( 7 ), KANVA_RENDER_PATCHLIST( 8 ),
	KANVA_RENDER_PATCHLIST( 9 ), KANVA_RENDER_PATCHLIST( 10 ), KANVA_RENDER_PATCHLIST( 11 ), KANVA_RENDER_PATCHLIST( 12 ),
	KANVA_RENDER_PATCHLIST( 13 ), KANVA_RENDER_PATCHLIST( 14 ), KANVA_RENDER_PATCHLIST( 15 ), KANVA_RENDER_PATCHLIST( 16 ),
	KANVA_RENDER_PATCHLIST( 17 ), KANVA_RENDER_PATCHLIST( 18 ), KANVA_RENDER_PATCHLIST( 19 ), KANVA_RENDER_PATCHLIST( 20 ),
	KANVA_RENDER_PATCHLIST( 21 ), KANVA_RENDER_PATCHLIST( 22 ), KANVA_RENDER_PATCHLIST( 23 ), KANVA_RENDER_PATCHLIST( 24 ),
	KANVA_RENDER_PATCHLIST( 25 ), KANVA_RENDER_PATCHLIST( 26 ), KANVA_RENDER_PATCHLIST( 27 ), KANVA_RENDER_PATCHLIST( 28 ),
	KANVA_RENDER_PATCHLIST( 29 ), KANVA_RENDER_PATCHLIST( 30 ), KANVA_RENDER_PATCHLIST( 31 ), KANVA_RENDER_PATCHLIST( 32 ),
	RENDER_PRIM_TYPE_COUNT = 43,
};
#undef KANVA_RENDER_PATCHLIST
static_assert( RENDER_PRIM_32_CONTROL_POINT_PATCHLIST == 42 );

// ---------------------------------------------------------------------------
// Sprite sheets

struct SheetFrameImage_t
{
	Vector2D uvCropped[2];
	Vector2D uvUncropped[2];
};

struct SequenceFloatParam_t
{
	CResourceString m_name;
	float m_value;
};

struct SheetSequenceFrame_t
{
	float m_flDisplayTime;
	CResourceArray<SheetFrameImage_t> m_Images;
};

struct SheetSequence_t
{
	uint32_t m_nId;
	bool m_bClamp;
	bool m_bAlphaCrop;
	bool m_bNoColor;
	bool m_bNoAlpha;
	CResourceArray<SheetSequenceFrame_t> m_Frames;
	float m_flTotalTime;
	CResourceString m_name;
	CResourceArray<SequenceFloatParam_t> m_floatParams;
};

struct Sheet_t
{
	CResourceArray<SheetSequence_t> m_Sequences;
};

// ---------------------------------------------------------------------------
// Textures

struct TextureDesc_t
{
	uint16_t m_nWidth;
	uint16_t m_nHeight;
	uint16_t m_nDepth;
	int8_t m_nImageFormat;   // image-format ids include -1
	uint8_t m_nNumMipLevels;
	uint32_t m_nPicmip0Res;
};

struct TextureHeader_t : TextureDesc_t
{
	uint16_t m_nMultisampleType;
	uint16_t m_nFlags;
	Vector4D m_Reflectivity;
	CResourcePointer<Sheet_t> m_pSheet;
	uint32_t m_nSheetSize;
	uint8_t m_fallbackTextureBits[1360];
	uint32_t m_nPicmip0Res;   // the header's own; the base has one at offset 8
};

// ---------------------------------------------------------------------------
// Input layouts

struct RenderInputLayoutField_t
{
	uint8_t m_pSemanticName[32];
	int32_t m_nSemanticIndex;
	uint32_t m_Format;
	uint32_t m_nOffset;
	uint32_t m_nSlot;
	RenderSlotType_t m_nSlotType;
	uint32_t m_nInstanceStepRate;
};

struct VsInputSignatureElement_t
{
	char m_pName[64];
	char m_pSemantic[64];
	char m_pD3DSemanticName[64];
	uint32_t m_nD3DSemanticIndex;
};

struct VsInputSignature_t
{
	CCopyableUtlVector<VsInputSignatureElement_t> m_elems;
};

// The layouts are file formats. (The texture header extends its description, so
// it is not a standard-layout type; its offsets are those of this compiler's ABI.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert( sizeof( TextureDesc_t ) == 12 && alignof( TextureDesc_t ) == 4 );
static_assert( offsetof( TextureDesc_t, m_nImageFormat ) == 6 && offsetof( TextureDesc_t, m_nNumMipLevels ) == 7 &&
			   offsetof( TextureDesc_t, m_nPicmip0Res ) == 8 );
static_assert( sizeof( TextureHeader_t ) == 1404 && alignof( TextureHeader_t ) == 4 );
static_assert( offsetof( TextureHeader_t, m_nMultisampleType ) == 12 && offsetof( TextureHeader_t, m_nFlags ) == 14 &&
			   offsetof( TextureHeader_t, m_Reflectivity ) == 16 && offsetof( TextureHeader_t, m_pSheet ) == 32 &&
			   offsetof( TextureHeader_t, m_nSheetSize ) == 36 && offsetof( TextureHeader_t, m_fallbackTextureBits ) == 40 &&
			   offsetof( TextureHeader_t, m_nPicmip0Res ) == 1400 );
static_assert( sizeof( Sheet_t ) == 8 && alignof( Sheet_t ) == 4 );
static_assert( sizeof( SheetSequence_t ) == 32 && alignof( SheetSequence_t ) == 4 );
static_assert( offsetof( SheetSequence_t, m_bClamp ) == 4 && offsetof( SheetSequence_t, m_bNoAlpha ) == 7 &&
			   offsetof( SheetSequence_t, m_Frames ) == 8 && offsetof( SheetSequence_t, m_flTotalTime ) == 16 &&
			   offsetof( SheetSequence_t, m_name ) == 20 && offsetof( SheetSequence_t, m_floatParams ) == 24 );
static_assert( sizeof( SheetSequenceFrame_t ) == 12 && offsetof( SheetSequenceFrame_t, m_Images ) == 4 );
static_assert( sizeof( SheetFrameImage_t ) == 32 && offsetof( SheetFrameImage_t, uvUncropped ) == 16 );
static_assert( sizeof( SequenceFloatParam_t ) == 8 && offsetof( SequenceFloatParam_t, m_value ) == 4 );
static_assert( sizeof( RenderInputLayoutField_t ) == 56 && alignof( RenderInputLayoutField_t ) == 4 );
static_assert( offsetof( RenderInputLayoutField_t, m_nSemanticIndex ) == 32 && offsetof( RenderInputLayoutField_t, m_Format ) == 36 &&
			   offsetof( RenderInputLayoutField_t, m_nOffset ) == 40 && offsetof( RenderInputLayoutField_t, m_nSlot ) == 44 &&
			   offsetof( RenderInputLayoutField_t, m_nSlotType ) == 48 &&
			   offsetof( RenderInputLayoutField_t, m_nInstanceStepRate ) == 52 );
static_assert( sizeof( VsInputSignatureElement_t ) == 196 && offsetof( VsInputSignatureElement_t, m_pSemantic ) == 64 &&
			   offsetof( VsInputSignatureElement_t, m_pD3DSemanticName ) == 128 &&
			   offsetof( VsInputSignatureElement_t, m_nD3DSemanticIndex ) == 192 );
static_assert( sizeof( VsInputSignature_t ) == 24 && alignof( VsInputSignature_t ) == 8 );
static_assert( sizeof( RenderSlotType_t ) == 4 && sizeof( RenderPrimitiveType_t ) == 4 );
#pragma GCC diagnostic pop
