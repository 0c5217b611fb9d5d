// The library's schema bindings: class and enum records of the texture, sprite-sheet
// and input-layout types, the manipulators of their atomic types, and the
// registration object that installs them in four groups.
#include <cstddef>

#include "plin0/logging.h"
#include "plin1/utlmemory.h"
#include "resourcefile/resourcetype.h"
#include "resourcefile/schemabindingimpl.h"
#include "resourcefile/schemamanipulators.h"

// The records describe layouts by offset, the texture header's included.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace
{
// Goes with the binary name into each Install call below; the two together select the type scope
// in which the records are installed.
constexpr const char *kProjectName = "kanvagl";

// ---------------------------------------------------------------------------
// Atomic types and their manipulators

CAtomicManipulator<Vector2D> s_Vector2DAtomic;
// Each atomic type has two manipulators, one of each template. The recipes below store their
// addresses and ResolveSchemaType hands both to the scope, so they need static storage.
CSchemaManipulator<Vector2D> s_Vector2DSource;
CAtomicManipulator<Vector4D> s_Vector4DAtomic;
CSchemaManipulator<Vector4D> s_Vector4DSource;
CAtomicManipulator<CResourcePointer<Sheet_t>> s_SheetPointerAtomic;
CSchemaManipulator<CResourcePointer<Sheet_t>> s_SheetPointerSource;
CAtomicManipulator<CResourceString> s_StringAtomic;
CSchemaManipulator<CResourceString> s_StringSource;
// The four array types share one template name and one atomic id in their recipes, so the
// manipulators have to be instantiated per element type to know what they handle.
CAtomicManipulator<CResourceArray<SheetSequence_t>> s_SequenceArrayAtomic;
CSchemaManipulator<CResourceArray<SheetSequence_t>> s_SequenceArraySource;
CAtomicManipulator<CResourceArray<SheetFrameImage_t>> s_ImageArrayAtomic;
CSchemaManipulator<CResourceArray<SheetFrameImage_t>> s_ImageArraySource;
CAtomicManipulator<CResourceArray<SequenceFloatParam_t>> s_ParamArrayAtomic;
CSchemaManipulator<CResourceArray<SequenceFloatParam_t>> s_ParamArraySource;
CAtomicManipulator<CResourceArray<SheetSequenceFrame_t>> s_FrameArrayAtomic;
CSchemaManipulator<CResourceArray<SheetSequenceFrame_t>> s_FrameArraySource;
CAtomicManipulator<CCopyableUtlVector<VsInputSignatureElement_t>> s_ElementVectorAtomic;
CSchemaManipulator<CCopyableUtlVector<VsInputSignatureElement_t>> s_ElementVectorSource( "VsInputSignatureElement_t" );

// These helpers fill a recipe by position, so the order of the values must follow the members of
// SchemaTypeRecipe_t. Members that a kind does not use stay null or 0, and ResolveSchemaType does
// not read them for that kind.
constexpr SchemaTypeRecipe_t Builtin( int nId )
{
	return { SCHEMA_RECIPE_BUILTIN, nId, nullptr, nullptr, nullptr, nullptr, 0 };
}
// Holds just a name. The class is looked up when a record that uses the recipe is installed, not
// when the recipe is made.
constexpr SchemaTypeRecipe_t Class( const char *pszName )
{
	return { SCHEMA_RECIPE_CLASS, 0, pszName, nullptr, nullptr, nullptr, 0 };
}
constexpr SchemaTypeRecipe_t Enum( const char *pszName )
{
	return { SCHEMA_RECIPE_ENUM, 0, pszName, nullptr, nullptr, nullptr, 0 };
}
// Keeps the address of the element's recipe, not a copy, so the element has to be a static object
// such as kUint8.
constexpr SchemaTypeRecipe_t FixedArray( const SchemaTypeRecipe_t *pElement, int nCount )
{
	return { SCHEMA_RECIPE_FIXED_ARRAY, 0, nullptr, nullptr, nullptr, pElement, nCount };
}

// The ids are passed unchanged to GetBuiltinType. kChar and kUint8 both describe one byte but are
// separate types to the scope, so the choice between them shows in the schema.
const SchemaTypeRecipe_t kChar = Builtin( 2 );
const SchemaTypeRecipe_t kInt8 = Builtin( 3 );
const SchemaTypeRecipe_t kUint8 = Builtin( 4 );
const SchemaTypeRecipe_t kUint16 = Builtin( 6 );
const SchemaTypeRecipe_t kInt32 = Builtin( 7 );
const SchemaTypeRecipe_t kUint32 = Builtin( 8 );
const SchemaTypeRecipe_t kFloat = Builtin( 11 );
const SchemaTypeRecipe_t kBool = Builtin( 13 );
// The text has to equal the name under which the enum is installed in pass 0, as the scope is
// asked for it by that name.
const SchemaTypeRecipe_t kSlotType = Enum( "RenderSlotType_t" );
// These six class recipes serve as template arguments of the pointer, array and vector recipes
// below; no field uses one directly.
const SchemaTypeRecipe_t kSheetClass = Class( "Sheet_t" );
const SchemaTypeRecipe_t kSequenceClass = Class( "SheetSequence_t" );
const SchemaTypeRecipe_t kFrameClass = Class( "SheetSequenceFrame_t" );
const SchemaTypeRecipe_t kImageClass = Class( "SheetFrameImage_t" );
const SchemaTypeRecipe_t kParamClass = Class( "SequenceFloatParam_t" );
const SchemaTypeRecipe_t kElementClass = Class( "VsInputSignatureElement_t" );

// A plain atomic type has no inner recipe, and is asked for by name and id together with its two
// manipulators.
const SchemaTypeRecipe_t kVector2D = { SCHEMA_RECIPE_ATOMIC, SCHEMA_ATOMIC_ID_VECTOR2D, "Vector2D", &s_Vector2DAtomic,
	&s_Vector2DSource, nullptr, 0 };
const SchemaTypeRecipe_t kVector4D = { SCHEMA_RECIPE_ATOMIC, SCHEMA_ATOMIC_ID_VECTOR4D, "Vector4D", &s_Vector4DAtomic,
	&s_Vector4DSource, nullptr, 0 };
const SchemaTypeRecipe_t kString = { SCHEMA_RECIPE_ATOMIC, SCHEMA_ATOMIC_ID_RESOURCE_STRING, "CResourceString", &s_StringAtomic,
	&s_StringSource, nullptr, 0 };
// Resolved in two steps: the scope is first asked for the declared class Sheet_t, and that handle
// then becomes the template argument of CResourcePointer.
const SchemaTypeRecipe_t kSheetPointer = { SCHEMA_RECIPE_ATOMIC_T, SCHEMA_ATOMIC_ID_RESOURCE_POINTER, "CResourcePointer",
	&s_SheetPointerAtomic, &s_SheetPointerSource, &kSheetClass, 0 };
// The four CResourceArray recipes differ only in their manipulators and inner class. A new element
// type needs both of its own, or its fields would be described as arrays of something else.
const SchemaTypeRecipe_t kSequenceArray = { SCHEMA_RECIPE_ATOMIC_T, SCHEMA_ATOMIC_ID_RESOURCE_ARRAY, "CResourceArray",
	&s_SequenceArrayAtomic, &s_SequenceArraySource, &kSequenceClass, 0 };
const SchemaTypeRecipe_t kFrameArray = { SCHEMA_RECIPE_ATOMIC_T, SCHEMA_ATOMIC_ID_RESOURCE_ARRAY, "CResourceArray",
	&s_FrameArrayAtomic, &s_FrameArraySource, &kFrameClass, 0 };
const SchemaTypeRecipe_t kImageArray = { SCHEMA_RECIPE_ATOMIC_T, SCHEMA_ATOMIC_ID_RESOURCE_ARRAY, "CResourceArray",
	&s_ImageArrayAtomic, &s_ImageArraySource, &kImageClass, 0 };
const SchemaTypeRecipe_t kParamArray = { SCHEMA_RECIPE_ATOMIC_T, SCHEMA_ATOMIC_ID_RESOURCE_ARRAY, "CResourceArray",
	&s_ParamArrayAtomic, &s_ParamArraySource, &kParamClass, 0 };
const SchemaTypeRecipe_t kElementVector = { SCHEMA_RECIPE_ATOMIC_T, SCHEMA_ATOMIC_ID_UTLVECTOR, "CCopyableUtlVector",
	&s_ElementVectorAtomic, &s_ElementVectorSource, &kElementClass, 0 };
// The counts of these array recipes are written by hand and must follow the lengths of the members
// they describe; the field tables take offsets from the real types, but not array lengths.
const SchemaTypeRecipe_t kFallbackBits = FixedArray( &kUint8, 1360 );
const SchemaTypeRecipe_t kUvPair = FixedArray( &kVector2D, 2 );
// The semantic name of a layout field is described as 32 unsigned bytes, while the names of a
// signature element use 64 chars through kName64.
const SchemaTypeRecipe_t kSemanticName = FixedArray( &kUint8, 32 );
const SchemaTypeRecipe_t kName64 = FixedArray( &kChar, 64 );

// ---------------------------------------------------------------------------
// Records

#define FIELD( T, member ) { #member, sizeof( #member ), nullptr, uint32_t( offsetof( T, member ) ), 0, {} }
// Starts from an empty record, so the type scope, binding, declared type and completed mark stay
// null or 0 until InstallSchemaClass fills them in.
constexpr CSchemaClassInfo ClassRecord( const char *pszName, uint64_t nNameLength, uint32_t nSize, uint32_t nAlignment,
	SchemaClassFieldData_t *pFields, int nFields, SchemaBaseClassInfoData_t *pBases, int nBases,
	SchemaMetadataEntryData_t *pMetadata, int nMetadata, uint16_t nFlags )
{
	CSchemaClassInfo record{};
	record.m_pszName = pszName;
	record.m_nNameLength = nNameLength;
	record.m_pszOrigin = "From Class Binding";
	record.m_nSize = nSize;
	record.m_nAlignment = nAlignment;
	record.m_pFields = pFields;
	record.m_nFieldCount = nFields;
	record.m_pBaseClasses = pBases;
	record.m_nBaseClassCount = nBases;
	record.m_pMetadata = pMetadata;
	record.m_nMetadataCount = nMetadata;
	// 0xFFFF marks a value not yet worked out. InstallSchemaClass skips a base with this depth,
	// and replaces both numbers when it completes the record.
	record.m_nInheritanceDepth = 0xFFFF;
	record.m_nFirstBaseAncestors = 0xFFFF;
	record.m_nClassFlags = nFlags;
	return record;
}
// The field count comes from the size of the array, so the argument must be the array itself and
// not a pointer to it. The name length includes the closing zero: Sheet_t counts 8.
#define CLASS_RECORD( T, fields, bases, nBases, metadata, nMetadata, flags )                                            \
	ClassRecord( #T, sizeof( #T ), sizeof( T ), alignof( T ), fields, int( sizeof( fields ) / sizeof( SchemaClassFieldData_t ) ), \
		bases, nBases, metadata, nMetadata, flags )

// FIELD takes name and offset from the member itself, so a renamed member changes its schema name
// too. The stored length includes the closing zero, 9 for m_nWidth. The type handle starts null
// and is resolved at installation.
SchemaClassFieldData_t s_TextureDescFields[] = {
	FIELD( TextureDesc_t, m_nWidth ), FIELD( TextureDesc_t, m_nHeight ), FIELD( TextureDesc_t, m_nDepth ),
	FIELD( TextureDesc_t, m_nImageFormat ), FIELD( TextureDesc_t, m_nNumMipLevels ), FIELD( TextureDesc_t, m_nPicmip0Res ),
};
// Matched to the field table by index: the fourth entry, kInt8, belongs to m_nImageFormat.
// InstallSchemaClass reads as many entries as the record has fields, so a field added above needs
// its recipe here at the same position.
const SchemaTypeRecipe_t *const s_TextureDescTypes[] = { &kUint16, &kUint16, &kUint16, &kInt8, &kUint8, &kInt32 };

// The last entry is spelled out with a fixed offset of 1400 instead of using FIELD, so it does not
// follow a change of layout by itself. The same field name also stands in the table of the base
// class.
SchemaClassFieldData_t s_TextureHeaderFields[] = {
	FIELD( TextureHeader_t, m_nMultisampleType ), FIELD( TextureHeader_t, m_nFlags ), FIELD( TextureHeader_t, m_Reflectivity ),
	FIELD( TextureHeader_t, m_pSheet ), FIELD( TextureHeader_t, m_nSheetSize ), FIELD( TextureHeader_t, m_fallbackTextureBits ),
	{ "m_nPicmip0Res", sizeof( "m_nPicmip0Res" ), nullptr, 1400, 0, {} },
};
// Seven recipes for the seven fields of the header itself; the fields of TextureDesc_t are not
// repeated, as they are reached through the base class entry.
const SchemaTypeRecipe_t *const s_TextureHeaderTypes[] = { &kUint16, &kUint16, &kVector4D, &kSheetPointer, &kInt32,
	&kFallbackBits, &kInt32 };
// One empty slot, already counted in the record. InstallSchemaClass fills it with offset 0 and the
// record of TextureDesc_t, once that base has been installed.
SchemaBaseClassInfoData_t s_TextureHeaderBases[1] = {};
// The metadata entry stores the address of this value, so it must be a static object rather than a
// temporary.
const uint64_t s_nTextureResourceType = RESOURCE_TYPE_TEXTURE;
SchemaMetadataEntryData_t s_TextureHeaderMetadata[1] = {
	{ "MDiskDataForResourceType", sizeof( "MDiskDataForResourceType" ), 0, &s_nTextureResourceType },
};

// The sheet records nest through their arrays: a sheet holds sequences, a sequence holds frames
// and float parameters, and a frame holds images.
SchemaClassFieldData_t s_SheetFields[] = { FIELD( Sheet_t, m_Sequences ) };
const SchemaTypeRecipe_t *const s_SheetTypes[] = { &kSequenceArray };

// The flags are four separate bools here, each with its own offset, so the recipe list repeats
// kBool four times to stay in step.
SchemaClassFieldData_t s_SequenceFields[] = {
	FIELD( SheetSequence_t, m_nId ), FIELD( SheetSequence_t, m_bClamp ), FIELD( SheetSequence_t, m_bAlphaCrop ),
	FIELD( SheetSequence_t, m_bNoColor ), FIELD( SheetSequence_t, m_bNoAlpha ), FIELD( SheetSequence_t, m_Frames ),
	FIELD( SheetSequence_t, m_flTotalTime ), FIELD( SheetSequence_t, m_name ), FIELD( SheetSequence_t, m_floatParams ),
};
const SchemaTypeRecipe_t *const s_SequenceTypes[] = { &kUint32, &kBool, &kBool, &kBool, &kBool, &kFrameArray, &kFloat,
	&kString, &kParamArray };

SchemaClassFieldData_t s_FrameFields[] = { FIELD( SheetSequenceFrame_t, m_flDisplayTime ), FIELD( SheetSequenceFrame_t, m_Images ) };
const SchemaTypeRecipe_t *const s_FrameTypes[] = { &kFloat, &kImageArray };

// Both members are pairs of Vector2D, so resolving one goes through kUvPair to kVector2D and its
// manipulators.
SchemaClassFieldData_t s_ImageFields[] = { FIELD( SheetFrameImage_t, uvCropped ), FIELD( SheetFrameImage_t, uvUncropped ) };
const SchemaTypeRecipe_t *const s_ImageTypes[] = { &kUvPair, &kUvPair };

SchemaClassFieldData_t s_ParamFields[] = { FIELD( SequenceFloatParam_t, m_name ), FIELD( SequenceFloatParam_t, m_value ) };
const SchemaTypeRecipe_t *const s_ParamTypes[] = { &kString, &kFloat };

SchemaClassFieldData_t s_LayoutFieldFields[] = {
	FIELD( RenderInputLayoutField_t, m_pSemanticName ), FIELD( RenderInputLayoutField_t, m_nSemanticIndex ),
	FIELD( RenderInputLayoutField_t, m_Format ), FIELD( RenderInputLayoutField_t, m_nOffset ),
	FIELD( RenderInputLayoutField_t, m_nSlot ), FIELD( RenderInputLayoutField_t, m_nSlotType ),
	FIELD( RenderInputLayoutField_t, m_nInstanceStepRate ),
};
// The sixth recipe, for m_nSlotType, is the one enum among the field types in these tables.
// Because of it RenderSlotType_t has to be installed before this class. m_Format is described as a
// plain unsigned integer.
const SchemaTypeRecipe_t *const s_LayoutFieldTypes[] = { &kSemanticName, &kInt32, &kUint32, &kInt32, &kInt32, &kSlotType, &kInt32 };
// A tag without a value: the data pointer is null, unlike the texture header's entry, which points
// to its resource type.
SchemaMetadataEntryData_t s_LayoutFieldMetadata[1] = { { "MNoScatter", sizeof( "MNoScatter" ), 0, nullptr } };

SchemaClassFieldData_t s_ElementFields[] = {
	FIELD( VsInputSignatureElement_t, m_pName ), FIELD( VsInputSignatureElement_t, m_pSemantic ),
	FIELD( VsInputSignatureElement_t, m_pD3DSemanticName ), FIELD( VsInputSignatureElement_t, m_nD3DSemanticIndex ),
};
const SchemaTypeRecipe_t *const s_ElementTypes[] = { &kName64, &kName64, &kName64, &kInt32 };

// The single field is a vector, whose recipe names VsInputSignatureElement_t as the element class.
SchemaClassFieldData_t s_SignatureFields[] = { FIELD( VsInputSignature_t, m_elems ) };
const SchemaTypeRecipe_t *const s_SignatureTypes[] = { &kElementVector };

constexpr SchemaBaseClassInfoData_t *kNoBases = nullptr;
constexpr SchemaMetadataEntryData_t *kNoMetadata = nullptr;

// The records are not const, because installation writes field types, scope, binding and
// inheritance numbers into them.
CSchemaClassInfo s_TextureDescRecord = CLASS_RECORD( TextureDesc_t, s_TextureDescFields, kNoBases, 0, kNoMetadata, 0, 12 );
// Passes a base count of 1 while the slot still has a null class. The ancestor count in
// InstallSchemaClass stops at a null base class, so the slot has to be filled before it runs.
CSchemaClassInfo s_TextureHeaderRecord =
	CLASS_RECORD( TextureHeader_t, s_TextureHeaderFields, s_TextureHeaderBases, 1, s_TextureHeaderMetadata, 1, 40 );
CSchemaClassInfo s_SheetRecord = CLASS_RECORD( Sheet_t, s_SheetFields, kNoBases, 0, kNoMetadata, 0, 8 );
CSchemaClassInfo s_SequenceRecord = CLASS_RECORD( SheetSequence_t, s_SequenceFields, kNoBases, 0, kNoMetadata, 0, 8 );
CSchemaClassInfo s_FrameRecord = CLASS_RECORD( SheetSequenceFrame_t, s_FrameFields, kNoBases, 0, kNoMetadata, 0, 8 );
CSchemaClassInfo s_ImageRecord = CLASS_RECORD( SheetFrameImage_t, s_ImageFields, kNoBases, 0, kNoMetadata, 0, 8 );
CSchemaClassInfo s_ParamRecord = CLASS_RECORD( SequenceFloatParam_t, s_ParamFields, kNoBases, 0, kNoMetadata, 0, 8 );
CSchemaClassInfo s_LayoutFieldRecord =
	CLASS_RECORD( RenderInputLayoutField_t, s_LayoutFieldFields, kNoBases, 0, s_LayoutFieldMetadata, 1, 12 );
CSchemaClassInfo s_ElementRecord = CLASS_RECORD( VsInputSignatureElement_t, s_ElementFields, kNoBases, 0, kNoMetadata, 0, 40 );
CSchemaClassInfo s_SignatureRecord = CLASS_RECORD( VsInputSignature_t, s_SignatureFields, kNoBases, 0, kNoMetadata, 0, 0 );

#undef CLASS_RECORD
#undef FIELD

// Ties a record to its recipes. The binding keeps a reference to this object, not a copy, so
// m_bBuilt set in one installation is seen by the next call, including one made through a derived
// class.
SchemaClassBindingData_t s_TextureDescData = { &s_TextureDescRecord, s_TextureDescTypes, nullptr, false };
SchemaClassBindingData_t s_SheetData = { &s_SheetRecord, s_SheetTypes, nullptr, false };
SchemaClassBindingData_t s_SequenceData = { &s_SequenceRecord, s_SequenceTypes, nullptr, false };
SchemaClassBindingData_t s_FrameData = { &s_FrameRecord, s_FrameTypes, nullptr, false };
SchemaClassBindingData_t s_ImageData = { &s_ImageRecord, s_ImageTypes, nullptr, false };
SchemaClassBindingData_t s_ParamData = { &s_ParamRecord, s_ParamTypes, nullptr, false };
SchemaClassBindingData_t s_LayoutFieldData = { &s_LayoutFieldRecord, s_LayoutFieldTypes, nullptr, false };
SchemaClassBindingData_t s_ElementData = { &s_ElementRecord, s_ElementTypes, nullptr, false };
SchemaClassBindingData_t s_SignatureData = { &s_SignatureRecord, s_SignatureTypes, nullptr, false };

// With false, CreateInstance and ConstructInPlace leave members without a constructor
// uninitialised, so the caller has to write them before reading. The constructor also enters the
// binding in the look-up by name; these ten and the six enum bindings below take 16 of its 64
// places.
CSchemaClassBinding<TextureDesc_t, false> s_TextureDescBinding( "TextureDesc_t", s_TextureDescData );
// Stands here and not with the other data objects because it needs the address of
// s_TextureDescBinding, which has to be declared first.
SchemaClassBindingData_t s_TextureHeaderData = { &s_TextureHeaderRecord, s_TextureHeaderTypes, &s_TextureDescBinding, false };
// With true, new instances are value-initialised, so a fresh header does not carry leftover memory
// in its plain members.
CSchemaClassBinding<TextureHeader_t, true> s_TextureHeaderBinding( "TextureHeader_t", s_TextureHeaderData );
CSchemaClassBinding<SequenceFloatParam_t, false> s_ParamBinding( "SequenceFloatParam_t", s_ParamData );
CSchemaClassBinding<SheetSequence_t, false> s_SequenceBinding( "SheetSequence_t", s_SequenceData );
CSchemaClassBinding<SheetSequenceFrame_t, false> s_FrameBinding( "SheetSequenceFrame_t", s_FrameData );
CSchemaClassBinding<SheetFrameImage_t, false> s_ImageBinding( "SheetFrameImage_t", s_ImageData );
CSchemaClassBinding<Sheet_t, false> s_SheetBinding( "Sheet_t", s_SheetData );
CSchemaClassBinding<RenderInputLayoutField_t, false> s_LayoutFieldBinding( "RenderInputLayoutField_t", s_LayoutFieldData );
// Zero-filling makes the three name arrays of a new element start as empty strings.
CSchemaClassBinding<VsInputSignatureElement_t, true> s_ElementBinding( "VsInputSignatureElement_t", s_ElementData );
CSchemaClassBinding<VsInputSignature_t, true> s_SignatureBinding( "VsInputSignature_t", s_SignatureData );

// ---------------------------------------------------------------------------
// Enums

#define ENUMERATOR( name ) { #name, sizeof( #name ), int64_t( name ), 0 }
// The record starts without scope and binding; InstallSchemaEnum adds them later.
constexpr CSchemaEnumInfo EnumRecord( const char *pszName, uint64_t nNameLength, SchemaEnumeratorInfoData_t *pEnumerators, int nCount )
{
	CSchemaEnumInfo record{};
	record.m_pszName = pszName;
	record.m_nNameLength = nNameLength;
	record.m_pszOrigin = "From Enum Binding";
	// Four bytes agree with CSchemaEnumBinding, which creates, copies and stores values as
	// int32_t. An enum of another width would need both changed.
	record.m_nSize = 4;
	record.m_nAlignment = 4;
	record.m_pEnumerators = pEnumerators;
	record.m_nEnumeratorCount = nCount;
	// Placeholders: InstallSchemaEnum overwrites both bounds with the smallest and largest value
	// found in the enumerator table.
	record.m_nMinEnumeratorValue = -1;
	record.m_nMaxEnumeratorValue = -1;
	return record;
}
// As with classes, the count is taken from the array, so adding an enumerator to a table is enough
// to have it counted.
#define ENUM_RECORD( E, enumerators ) \
	EnumRecord( #E, sizeof( #E ), enumerators, int( sizeof( enumerators ) / sizeof( SchemaEnumeratorInfoData_t ) ) )

// ENUMERATOR takes both the text and the value from the constant itself, so the two cannot drift
// apart. An enumerator missing from the table is unknown to the schema and plays no part in the
// computed range.
SchemaEnumeratorInfoData_t s_TextureSpecificationFlagsValues[] = {
	ENUMERATOR( TSPEC_FLAGS ), ENUMERATOR( TSPEC_RENDER_TARGET ), ENUMERATOR( TSPEC_VERTEX_TEXTURE ),
	ENUMERATOR( TSPEC_UNFILTERABLE_OK ), ENUMERATOR( TSPEC_RENDER_TARGET_SAMPLEABLE ), ENUMERATOR( TSPEC_SUGGEST_CLAMPS ),
	ENUMERATOR( TSPEC_SUGGEST_CLAMPT ), ENUMERATOR( TSPEC_SUGGEST_CLAMPU ), ENUMERATOR( TSPEC_NO_LOD ),
	ENUMERATOR( TSPEC_CUBE_TEXTURE ), ENUMERATOR( TSPEC_VOLUME_TEXTURE ), ENUMERATOR( TSPEC_TEXTURE_ARRAY ),
	ENUMERATOR( TSPEC_TEXTURE_GEN_MIP_MAPS ), ENUMERATOR( TSPEC_LINE_TEXTURE_360 ), ENUMERATOR( TSPEC_LINEAR_ADDRESSING_360 ),
	ENUMERATOR( TSPEC_USE_TYPED_IMAGEFORMAT ), ENUMERATOR( TSPEC_SHARED_RESOURCE ),
};
SchemaEnumeratorInfoData_t s_CubeMapFaceValues[] = {
	ENUMERATOR( CUBEMAP_FACE_POSITIVE_X ), ENUMERATOR( CUBEMAP_FACE_NEGATIVE_X ), ENUMERATOR( CUBEMAP_FACE_POSITIVE_Y ),
	ENUMERATOR( CUBEMAP_FACE_NEGATIVE_Y ), ENUMERATOR( CUBEMAP_FACE_POSITIVE_Z ), ENUMERATOR( CUBEMAP_FACE_NEGATIVE_Z ),
};
SchemaEnumeratorInfoData_t s_RenderSlotTypeValues[] = {
	ENUMERATOR( RENDER_SLOT_INVALID ), ENUMERATOR( RENDER_SLOT_PER_VERTEX ), ENUMERATOR( RENDER_SLOT_PER_INSTANCE ),
};
// The closing count enumerator is listed like the others, so it takes part in the minimum and
// maximum that InstallSchemaEnum computes. The same goes for the closing entries of the two tables
// that follow.
SchemaEnumeratorInfoData_t s_RenderMultisampleTypeValues[] = {
	ENUMERATOR( RENDER_MULTISAMPLE_INVALID ), ENUMERATOR( RENDER_MULTISAMPLE_NONE ), ENUMERATOR( RENDER_MULTISAMPLE_2X ),
	ENUMERATOR( RENDER_MULTISAMPLE_4X ), ENUMERATOR( RENDER_MULTISAMPLE_6X ), ENUMERATOR( RENDER_MULTISAMPLE_8X ),
	ENUMERATOR( RENDER_MULTISAMPLE_16X ), ENUMERATOR( RENDER_MULTISAMPLE_TYPE_COUNT ),
};
SchemaEnumeratorInfoData_t s_InputLayoutVariationValues[] = {
	ENUMERATOR( INPUT_LAYOUT_VARIATION_DEFAULT ), ENUMERATOR( INPUT_LAYOUT_VARIATION_STREAM1_MAT3X4 ),
	ENUMERATOR( INPUT_LAYOUT_VARIATION_STREAM1_INSTANCEID ), ENUMERATOR( INPUT_LAYOUT_VARIATION_STREAM1_INSTANCEID_LIGHTMAP_PARAMS ),
	ENUMERATOR( INPUT_LAYOUT_VARIATION_STREAM1_INSTANCEID_MORPH_VERT_ID ), ENUMERATOR( INPUT_LAYOUT_VARIATION_MAX ),
};
// Pastes the number into the constant's name before ENUMERATOR turns it into text: PATCHLIST( 3 )
// becomes the entry for RENDER_PRIM_3_CONTROL_POINT_PATCHLIST.
#define PATCHLIST( n ) ENUMERATOR( RENDER_PRIM_##n##_CONTROL_POINT_PATCHLIST )
SchemaEnumeratorInfoData_t s_RenderPrimitiveTypeValues[] = {
	ENUMERATOR( RENDER_PRIM_POINTS ), ENUMERATOR( RENDER_PRIM_LINES ), ENUMERATOR( RENDER_PRIM_LINES_WITH_ADJACENCY ),
	ENUMERATOR( RENDER_PRIM_LINE_STRIP ), ENUMERATOR( RENDER_PRIM_LINE_STRIP_WITH_ADJACENCY ), ENUMERATOR( RENDER_PRIM_TRIANGLES ),
	ENUMERATOR( RENDER_PRIM_TRIANGLES_WITH_ADJACENCY ), ENUMERATOR( RENDER_PRIM_TRIANGLE_STRIP ),
	ENUMERATOR( RENDER_PRIM_TRIANGLE_STRIP_WITH_ADJACENCY ), ENUMERATOR( RENDER_PRIM_INSTANCED_QUADS ),
	ENUMERATOR( RENDER_PRIM_HETEROGENOUS ),
	PATCHLIST( 1 ), PATCHLIST( 2 ), PATCHLIST( 3 ), PATCHLIST( 4 ), PATCHLIST( 5 ), PATCHLIST( 6 ), PATCHLIST( 7 ), PATCHLIST( 8 ),
	PATCHLIST( 9 ), PATCHLIST( 10 ), PATCHLIST( 11 ), PATCHLIST( 12 ), PATCHLIST( 13 ), PATCHLIST( 14 ), PATCHLIST( 15 ),
	PATCHLIST( 16 ), PATCHLIST( 17 ), PATCHLIST( 18 ), PATCHLIST( 19 ), PATCHLIST( 20 ), PATCHLIST( 21 ), PATCHLIST( 22 ),
	PATCHLIST( 23 ), PATCHLIST( 24 ), PATCHLIST( 25 ), PATCHLIST( 26 ), PATCHLIST( 27 ), PATCHLIST( 28 ), PATCHLIST( 29 ),
	PATCHLIST( 30 ), PATCHLIST( 31 ), PATCHLIST( 32 ),
	ENUMERATOR( RENDER_PRIM_TYPE_COUNT ),
};
#undef PATCHLIST
// Guards the long list against a lost or doubled entry: 11 named primitives, 32 patch lists and
// the closing count make 44.
static_assert( sizeof( s_RenderPrimitiveTypeValues ) / sizeof( SchemaEnumeratorInfoData_t ) == 44 );

// Writable like the class records, since installation stores the value range, scope and binding in
// them.
CSchemaEnumInfo s_TextureSpecificationFlagsRecord = ENUM_RECORD( TextureSpecificationFlags_t, s_TextureSpecificationFlagsValues );
CSchemaEnumInfo s_CubeMapFaceRecord = ENUM_RECORD( CubeMapFace_t, s_CubeMapFaceValues );
CSchemaEnumInfo s_RenderSlotTypeRecord = ENUM_RECORD( RenderSlotType_t, s_RenderSlotTypeValues );
CSchemaEnumInfo s_RenderPrimitiveTypeRecord = ENUM_RECORD( RenderPrimitiveType_t, s_RenderPrimitiveTypeValues );
CSchemaEnumInfo s_InputLayoutVariationRecord = ENUM_RECORD( InputLayoutVariation_t, s_InputLayoutVariationValues );
CSchemaEnumInfo s_RenderMultisampleTypeRecord = ENUM_RECORD( RenderMultisampleType_t, s_RenderMultisampleTypeValues );
#undef ENUM_RECORD
#undef ENUMERATOR

// An enum binding holds its record directly and needs no data object, because an enum has neither
// field types nor a base to resolve.
CSchemaEnumBinding<TextureSpecificationFlags_t> s_TextureSpecificationFlagsBinding( "TextureSpecificationFlags_t",
	&s_TextureSpecificationFlagsRecord );
CSchemaEnumBinding<CubeMapFace_t> s_CubeMapFaceBinding( "CubeMapFace_t", &s_CubeMapFaceRecord );
CSchemaEnumBinding<RenderSlotType_t> s_RenderSlotTypeBinding( "RenderSlotType_t", &s_RenderSlotTypeRecord );
CSchemaEnumBinding<RenderPrimitiveType_t> s_RenderPrimitiveTypeBinding( "RenderPrimitiveType_t", &s_RenderPrimitiveTypeRecord );
CSchemaEnumBinding<InputLayoutVariation_t> s_InputLayoutVariationBinding( "InputLayoutVariation_t", &s_InputLayoutVariationRecord );
CSchemaEnumBinding<RenderMultisampleType_t> s_RenderMultisampleTypeBinding( "RenderMultisampleType_t",
	&s_RenderMultisampleTypeRecord );

// ---------------------------------------------------------------------------
// Groups and the registration object

void InstallEnumBinding( CSchemaEnumBindingBase &binding, ISchemaSystem *pSchemaSystem, const char *pszBinaryName )
{
	// The name given to the scope is the one the binding was constructed with, so look-up by name
	// and installation agree.
	binding.Install( pSchemaSystem, pszBinaryName, kProjectName, binding.m_pszTypeName );
}

void InstallClassBinding( CSchemaClassBindingBase &binding, ISchemaSystem *pSchemaSystem, const char *pszBinaryName )
{
	binding.Install( pSchemaSystem, pszBinaryName, kProjectName );
}

// Holds enums alone, so it acts in pass 0 and ignores pass 1.
void InstallTextureFlagsGroup( ISchemaSystem *pSchemaSystem, const char *pszBinaryName, int nPass )
{
	if ( nPass != 0 )
		return;
	InstallEnumBinding( s_TextureSpecificationFlagsBinding, pSchemaSystem, pszBinaryName );
	InstallEnumBinding( s_CubeMapFaceBinding, pSchemaSystem, pszBinaryName );
}

void InstallTextureGroup( ISchemaSystem *pSchemaSystem, const char *pszBinaryName, int nPass )
{
	if ( nPass != 1 )
		return;
	// The header would install its base by itself. With the base installed here first, that inner
	// call finds the record built and the binding connected, and changes nothing.
	InstallClassBinding( s_TextureDescBinding, pSchemaSystem, pszBinaryName );
	InstallClassBinding( s_TextureHeaderBinding, pSchemaSystem, pszBinaryName );
}

void InstallSheetGroup( ISchemaSystem *pSchemaSystem, const char *pszBinaryName, int nPass )
{
	if ( nPass != 1 )
		return;
	// The order does not follow the nesting: SheetSequence_t goes in before SheetSequenceFrame_t,
	// though its m_Frames field names that class. This relies on the scope giving out a declared
	// class type by name before the class itself is installed.
	InstallClassBinding( s_ParamBinding, pSchemaSystem, pszBinaryName );
	InstallClassBinding( s_SequenceBinding, pSchemaSystem, pszBinaryName );
	InstallClassBinding( s_FrameBinding, pSchemaSystem, pszBinaryName );
	InstallClassBinding( s_ImageBinding, pSchemaSystem, pszBinaryName );
	InstallClassBinding( s_SheetBinding, pSchemaSystem, pszBinaryName );
}

// The one group with work in both passes. Its enums go in first, so that RenderSlotType_t is
// installed when the type of m_nSlotType is resolved in pass 1.
void InstallInputLayoutGroup( ISchemaSystem *pSchemaSystem, const char *pszBinaryName, int nPass )
{
	if ( nPass == 0 )
	{
		InstallEnumBinding( s_RenderSlotTypeBinding, pSchemaSystem, pszBinaryName );
		InstallEnumBinding( s_RenderPrimitiveTypeBinding, pSchemaSystem, pszBinaryName );
		InstallEnumBinding( s_InputLayoutVariationBinding, pSchemaSystem, pszBinaryName );
		InstallEnumBinding( s_RenderMultisampleTypeBinding, pSchemaSystem, pszBinaryName );
	}
	else if ( nPass == 1 )
	{
		InstallClassBinding( s_LayoutFieldBinding, pSchemaSystem, pszBinaryName );
		InstallClassBinding( s_ElementBinding, pSchemaSystem, pszBinaryName );
		InstallClassBinding( s_SignatureBinding, pSchemaSystem, pszBinaryName );
	}
}

class CSchemaRegistration_kanvagl final : public CSchemaRegistration
{
public:
	// Runs twice, once per pass. Each group receives the pass number and decides for itself
	// whether to act, so a new group has to test nPass as well, or it would install its types
	// twice.
	void InstallBindings( ISchemaSystem *pSchemaSystem, int nPass ) override
	{
		const char *pszBinaryName = GetModuleBinaryName();
		InstallTextureFlagsGroup( pSchemaSystem, pszBinaryName, nPass );
		InstallTextureGroup( pSchemaSystem, pszBinaryName, nPass );
		InstallSheetGroup( pSchemaSystem, pszBinaryName, nPass );
		InstallInputLayoutGroup( pSchemaSystem, pszBinaryName, nPass );
	}
};
// Constructing this object links it into the registration list; nothing else has to name it. It
// stands after the bindings, so within this file they are constructed before the list can lead to
// them.
CSchemaRegistration_kanvagl s_SchemaRegistration_kanvagl;

// Channels of the scripting layer, registered with the library though nothing here writes to them.
DEFINE_LOGGING_CHANNEL_NO_TAGS( LOG_KSCRIPT, "KScript", Color( 0xffeeaff5 ) );
DEFINE_LOGGING_CHANNEL_NO_TAGS( LOG_KSCRIPTDBG, "KScriptDbg", Color( 0xffc075ee ) );
} // namespace

// The class pointers start null and are set when InstallSchemaClass stores the scope's answer.
// Until then GetDerivedBinding of these bindings returns null.
template <> ISchemaBinding *SchemaBindingPointer<TextureDesc_t>::s_pBinding = nullptr;
template <> ISchemaBinding *SchemaBindingPointer<TextureHeader_t>::s_pBinding = nullptr;
template <> ISchemaBinding *SchemaBindingPointer<SequenceFloatParam_t>::s_pBinding = nullptr;
template <> ISchemaBinding *SchemaBindingPointer<SheetSequence_t>::s_pBinding = nullptr;
template <> ISchemaBinding *SchemaBindingPointer<SheetSequenceFrame_t>::s_pBinding = nullptr;
template <> ISchemaBinding *SchemaBindingPointer<SheetFrameImage_t>::s_pBinding = nullptr;
template <> ISchemaBinding *SchemaBindingPointer<Sheet_t>::s_pBinding = nullptr;
template <> ISchemaBinding *SchemaBindingPointer<RenderInputLayoutField_t>::s_pBinding = nullptr;
template <> ISchemaBinding *SchemaBindingPointer<VsInputSignatureElement_t>::s_pBinding = nullptr;
template <> ISchemaBinding *SchemaBindingPointer<VsInputSignature_t>::s_pBinding = nullptr;
// The enum pointers refer to their own bindings from the start, so they can be used before
// installation. InstallSchemaEnum replaces them with the scope's answer if there is a scope.
template <> ISchemaBinding *SchemaBindingPointer<TextureSpecificationFlags_t>::s_pBinding = &s_TextureSpecificationFlagsBinding;
template <> ISchemaBinding *SchemaBindingPointer<CubeMapFace_t>::s_pBinding = &s_CubeMapFaceBinding;
template <> ISchemaBinding *SchemaBindingPointer<RenderSlotType_t>::s_pBinding = &s_RenderSlotTypeBinding;
template <> ISchemaBinding *SchemaBindingPointer<RenderPrimitiveType_t>::s_pBinding = &s_RenderPrimitiveTypeBinding;
template <> ISchemaBinding *SchemaBindingPointer<InputLayoutVariation_t>::s_pBinding = &s_InputLayoutVariationBinding;
template <> ISchemaBinding *SchemaBindingPointer<RenderMultisampleType_t>::s_pBinding = &s_RenderMultisampleTypeBinding;
