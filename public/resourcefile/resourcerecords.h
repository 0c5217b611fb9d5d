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
#include "resourcefile/resourceenums.h"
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
#pragma GCC diagnostic pop
