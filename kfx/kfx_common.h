// The in-memory records of a shader file: the shader-wide fields, six programs
// (0 features, 1 VS, 2 PS, 3 GS, 4 HS, 5 DS) with their combos, rules, variables and
// tables, and the per-static-combo data; with the operations on them (combo counts
// and ids, look-ups, rules, attribute values, comparisons, clearing, compaction).
//
// Fixed text fields hold NUL-terminated strings and are copied as whole arrays.
// Name tokens are KfxMakeStringToken of the name.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "plin1/utlblockmemory.h"
#include "plin1/utlstring.h"
#include "plin1/utlvector.h"
#include "resourcefile/resourcerecords.h"

#define KFX_PROGRAM_FEATURES 0
#define KFX_PROGRAM_VS 1
#define KFX_PROGRAM_PS 2
#define KFX_PROGRAM_GS 3
#define KFX_PROGRAM_HS 4
#define KFX_PROGRAM_DS 5
#define KFX_PROGRAMS 6
#define KFX_DIGEST_SIZE 16
#define KFX_MAX_RULE_ARGS 16
#define KFX_MAX_EXPRESSION_BYTES 256
#define KFX_MAX_TEXTURE_PROCESSORS 6

struct KfxModeComboValue_t
{
	char m_szStaticComboName[64];
	int32_t m_nValue;
};

struct KfxMode_t
{
	char m_szName[64];
	char m_szFallbackShader[64];   // empty when the mode sets combo values
	CUtlVector<KfxModeComboValue_t> m_ComboValues = CUtlVector<KfxModeComboValue_t>();
};

struct KfxCombo_t
{
	char m_szName[64];
	uint32_t m_nNameToken;
	char m_szLabel[64];
	uint32_t m_nKind;   // 1 static combo, 2 dynamic combo, 0 feature
	int16_t m_nMin;
	int16_t m_nMax;
	int16_t m_nSourceIndex;
	int16_t m_nFeatureIndex;   // -1 none
	CUtlVector<CUtlHeapString> m_OptionNames = CUtlVector<CUtlHeapString>();
	uint64_t m_nStride;   // set by SetComboStrides, not stored
};

enum KfxComboRuleType_t : uint32_t
{
	KFX_RULE_NONE = 0,
	KFX_RULE_CHILD_OF = 1,
	KFX_RULE_REQUIRES_N = 2,
	KFX_RULE_ALLOW_N = 3,
};

// Argument types, also the rule kinds' index into value arrays.
#define KFX_ARG_FEATURE 1
#define KFX_ARG_STATIC 2
#define KFX_ARG_DYNAMIC 3

struct KfxComboRule_t
{
	uint32_t m_nType;
	uint32_t m_nKind;   // 1 feature rule, 2 static combo rule, 3 dynamic combo rule
	uint32_t m_nArgType[KFX_MAX_RULE_ARGS];
	int16_t m_nArgIndex[KFX_MAX_RULE_ARGS];
	int32_t m_nArgValue[KFX_MAX_RULE_ARGS];   // -1 none
	int32_t m_nN;
	int32_t m_nArgCount;
	int32_t m_nReserved[14];
	char m_szErrorText[256];
};
static_assert( sizeof( KfxComboRule_t ) == 488 && offsetof( KfxComboRule_t, m_nArgValue ) == 104 &&
			   offsetof( KfxComboRule_t, m_szErrorText ) == 232 );

struct KfxVariableDescription_t
{
	char m_szName[64];
	char m_szSecondName[64];
	int32_t m_nValueA;
	float m_flValueB;
	char m_szTokenName[64];
	uint32_t m_nToken;   // of the token name; not stored
	uint8_t m_ExpressionBytes[KFX_MAX_EXPRESSION_BYTES];   // sources 6 and 7
	int32_t m_nExpressionSize;
	int32_t m_nSource;   // KfxVariableSourceType_t
	int32_t m_nTextureVariable;
	int32_t m_nType;   // row of the variable type table
	int32_t m_nKind;
	int32_t m_nRegister;   // -1 none; not stored in kcs files
	int32_t m_nValueC;
	int32_t m_nConstantBuffer;
	char m_szThirdName[64];
	int32_t m_nIntegers[12];
	float m_flFloats[12];
	int32_t m_nValueD;
	uint32_t m_nProcessorCount;   // 0 to 6
	int32_t m_nProcessors[KFX_MAX_TEXTURE_PROCESSORS];
	char m_szTextE[32];
	char m_szTextF[32];
};
static_assert( sizeof( KfxVariableDescription_t ) == 748 && offsetof( KfxVariableDescription_t, m_nExpressionSize ) == 460 &&
			   offsetof( KfxVariableDescription_t, m_szThirdName ) == 492 && offsetof( KfxVariableDescription_t, m_szTextE ) == 684 );

struct KfxTextureChannelProcessor_t
{
	uint8_t m_Channels[4];
	int32_t m_nInputs[4];   // texture variables of the same program, -1 none
	int32_t m_nMode;
	char m_szName[256];
};
static_assert( sizeof( KfxTextureChannelProcessor_t ) == 280 );

struct KfxExtConstantBufferMember_t
{
	char m_szName[64];
	int32_t m_nValues[4];
};

struct KfxExtConstantBufferDescription_t
{
	char m_szName[64];
	int32_t m_nValueA;
	int32_t m_nValueB;
	CUtlVector<KfxExtConstantBufferMember_t> m_Members = CUtlVector<KfxExtConstantBufferMember_t>();
	uint32_t m_nValueC;
};

// Variable types (rows of the variable type table).
enum KfxVariableType_t : int32_t
{
	KFX_TYPE_ERROR = 0,
	KFX_TYPE_FLOAT = 1,
	KFX_TYPE_FLOAT2 = 2,
	KFX_TYPE_FLOAT3 = 3,
	KFX_TYPE_FLOAT4 = 4,
	KFX_TYPE_INT = 5,
	KFX_TYPE_BOOL = 9,
	KFX_TYPE_SAMPLER2D = 14,
	KFX_TYPE_COUNT = 24,
};

struct KfxVariableTypeInfo_t
{
	const char *m_pszName;
	int32_t m_nKind;   // 0 error, 1 bool, 2 int, 3 float, 4 sampler, 8 constant buffer
	int32_t m_nComponents;
	int32_t m_nClass;
};
extern const KfxVariableTypeInfo_t g_KfxVariableTypes[KFX_TYPE_COUNT];
bool KfxIsTextureType( int nType );

enum KfxVariableSourceType_t : int32_t
{
	KFX_SOURCE_SET_BY_ARTIST = 0,
	KFX_SOURCE_ATTRIBUTE,
	KFX_SOURCE_FEATURE_TO_INT,
	KFX_SOURCE_FEATURE_TO_BOOL,
	KFX_SOURCE_FEATURE_TO_FLOAT,
	KFX_SOURCE_RENDER_STATE_LITERAL,
	KFX_SOURCE_EXPRESSION,
	KFX_SOURCE_SET_BY_ARTIST_AND_EXPRESSION,
	KFX_SOURCE_VIEWPORT,
	KFX_SOURCE_INV_VIEWPORT_SIZE,
	KFX_SOURCE_TEXTURE_DIM,
	KFX_SOURCE_INV_TEXTURE_DIM,
	KFX_SOURCE_TEXTURE_DIM_LOG2,
	KFX_SOURCE_TEXTURE_SHEET_DATA,
	KFX_SOURCE_COUNT,
};

struct KfxVariableSourceInfo_t
{
	int32_t m_nValue;
	const char *m_pszName;
	int32_t m_nType;
	int32_t m_nComponents;
	int32_t m_nCount;
	uint8_t m_nFlag;
	int32_t m_nUnusedA;
	int32_t m_nUnusedB;
};
extern const KfxVariableSourceInfo_t s_shaderVariableSource[KFX_SOURCE_COUNT];

// One attribute of a static combo. A value of more than 16 bytes (or any value set
// with SetBytes) is owned, in the module's array allocation.
struct KfxShaderAttribute_t
{
	KfxShaderAttribute_t();
	KfxShaderAttribute_t( const KfxShaderAttribute_t &other );
	KfxShaderAttribute_t &operator=( const KfxShaderAttribute_t &other );
	~KfxShaderAttribute_t();

	void SetBool( bool b );
	void SetInt( int32_t n );
	void SetFloat( float x );
	void SetFloat2( float x, float y );
	void SetFloat3( float x, float y, float z );
	void SetFloat4( float x, float y, float z, float w );
	void SetBytes( int32_t nType, uint32_t nCount, const void *pBytes );
	void SetTypeAndVariable( int32_t nType, int32_t nVariable );
	void FreeBytes();
	const uint8_t *Bytes() const { return m_nByteCount ? m_pBytes : m_Value; }
	float GetFloat( int i ) const;

	char m_szName[64];
	uint32_t m_nNameToken;
	int32_t m_nVariable;   // -1: a literal held here
	int32_t m_nType;
	uint32_t m_nByteCount;   // 0: inline value
	union
	{
		uint8_t m_Value[16];
		uint8_t *m_pBytes;
	};
};

bool AttributesEqual( const KfxShaderAttribute_t &a, const KfxShaderAttribute_t &b );
bool SameAttribute( const KfxShaderAttribute_t &a, const KfxShaderAttribute_t &b );
bool AttributesConflict( const KfxShaderAttribute_t &a, const KfxShaderAttribute_t &b );

struct KfxVariableBinding_t
{
	uint16_t m_nVariable;
	uint16_t m_nRegister;   // 0xFFFF none
};

struct KfxVariableBindingList_t
{
	CUtlVector<KfxVariableBinding_t> m_Bindings = CUtlVector<KfxVariableBinding_t>();
	uint16_t m_nFirstPosition;    // leading numeric variables without a register
	uint16_t m_nSecondPosition;   // first numeric variable with a register
};

#define KFX_EMPTY_BINDING_RANGE 0xC0000000u

struct KfxCompactBindingRange_t
{
	uint32_t m_nStart;   // KFX_EMPTY_BINDING_RANGE for an empty list
	uint32_t m_nCount;
	uint32_t m_nZero;
	int16_t m_nFirstPosition;
	uint16_t m_nSecondPosition;
};
static_assert( sizeof( KfxCompactBindingRange_t ) == 16 );

struct KfxDynamicPair_t
{
	uint8_t m_n[2];   // 0xFF 0xFF when the dynamic combo has no bindings
};

#define KFX_STATIC_COMBO_FREE ( 1u << 24 )
#define KFX_STATIC_COMBO_STORED ( 1u << 26 )
#define KFX_STATIC_COMBO_READY ( 1u << 27 )
#define KFX_STATIC_COMBO_VALUE_MASK 0x00FFFFFFu

struct KfxStaticComboData_t
{
	KfxStaticComboData_t();
	~KfxStaticComboData_t();
	KfxStaticComboData_t( const KfxStaticComboData_t & ) = delete;
	KfxStaticComboData_t &operator=( const KfxStaticComboData_t & ) = delete;

	void Clear();
	// Packs the kept dynamic combos' bindings into flat arrays (see the source).
	void Compact();
	uint32_t GetValue() const { return m_nValueAndFlags & KFX_STATIC_COMBO_VALUE_MASK; }
	void SetValue( uint32_t n ) { m_nValueAndFlags = ( m_nValueAndFlags & ~KFX_STATIC_COMBO_VALUE_MASK ) | ( n & KFX_STATIC_COMBO_VALUE_MASK ); }
	bool IsReady() const { return ( m_nValueAndFlags & KFX_STATIC_COMBO_READY ) != 0; }
	bool IsStored() const { return ( m_nValueAndFlags & KFX_STATIC_COMBO_STORED ) != 0; }
	void SetStored( bool b ) { m_nValueAndFlags = b ? ( m_nValueAndFlags | KFX_STATIC_COMBO_STORED ) : ( m_nValueAndFlags & ~KFX_STATIC_COMBO_STORED ); }

	uint32_t m_nValueAndFlags;
	CUtlVector<int32_t> m_UsedDynamicCombos;
	CUtlVector<KfxVariableBindingList_t> m_DynamicBindingLists;
	CUtlVector<KfxVariableBinding_t> m_FlatBindings;
	CUtlVector<KfxCompactBindingRange_t> m_BindingRanges;
	CUtlVector<KfxDynamicPair_t> m_DynamicPairs;
	KfxVariableBindingList_t m_BindingList;
	CUtlVector<uint64_t> m_RasterizerStates;
	CUtlVector<uint64_t> m_DepthStencilStates;
	CUtlVector<uint64_t> m_BlendStates;
	CUtlVector<int32_t> m_ProgramIndex;
	CUtlVector<uint8_t> m_HullBytes;
	CUtlVector<int32_t> m_InputSignatures;
	CUtlVector<uint64_t> m_ProgramHandles;
	CUtlVector<KfxShaderAttribute_t> m_Attributes;
	std::atomic<int32_t> m_nReferenceCount;
};

// Static-combo data entries in blocks of 256 that never move.
class CKfxStaticComboDataArray
{
public:
	CKfxStaticComboDataArray() : m_Memory( 256 ), m_nCount( 0 ) {}
	~CKfxStaticComboDataArray() { Purge(); }
	CKfxStaticComboDataArray( const CKfxStaticComboDataArray & ) = delete;
	CKfxStaticComboDataArray &operator=( const CKfxStaticComboDataArray & ) = delete;

	int Count() const { return m_nCount; }
	KfxStaticComboData_t &operator[]( int i ) { return m_Memory[i]; }
	const KfxStaticComboData_t &operator[]( int i ) const { return m_Memory[i]; }
	void EnsureCapacity( int n ) { m_Memory.EnsureCapacity( n ); }
	int AddToTail();   // a new cleared entry
	void Purge();

private:
	CUtlBlockMemory<KfxStaticComboData_t, int> m_Memory;
	int m_nCount;
};

struct KfxProgramData_t
{
	KfxProgramData_t();
	~KfxProgramData_t();
	KfxProgramData_t( const KfxProgramData_t & ) = delete;
	KfxProgramData_t &operator=( const KfxProgramData_t & ) = delete;
	void Clear();

	bool m_bLoaded;
	char m_szProgramName[260];
	uint8_t m_ProgramDigests[KFX_PROGRAMS][KFX_DIGEST_SIZE];
	uint8_t m_VariableLayoutDigest[KFX_DIGEST_SIZE];
	int32_t m_nVariableSourceMax;
	CUtlVector<KfxCombo_t> m_staticComboArray;
	CUtlVector<KfxComboRule_t> m_staticComboRuleArray;
	CUtlVector<KfxCombo_t> m_dynamicComboArray;
	CUtlVector<KfxComboRule_t> m_dynamicComboRuleArray;
	CUtlVector<KfxVariableDescription_t> m_variableDescriptionArray;
	CUtlVector<KfxTextureChannelProcessor_t> m_textureChannelProcessorArray;
	CUtlVector<KfxExtConstantBufferDescription_t> m_extConstantBufferDescriptionArray;
	CUtlVector<VsInputSignature_t> m_vsInputSignatureArray;
	CKfxStaticComboDataArray m_staticComboDataArray;
	CUtlVector<int64_t> m_staticComboIdArray;
	CUtlVector<int32_t> m_staticComboDataIndexArray;
	CUtlVector<uint32_t> m_kcsStaticComboOffsets;
	CUtlVector<uint64_t> m_kcsStaticComboIds;
};

struct KfxShaderFileData_t
{
	KfxShaderFileData_t();
	KfxShaderFileData_t( const KfxShaderFileData_t & ) = delete;
	KfxShaderFileData_t &operator=( const KfxShaderFileData_t & ) = delete;

	char m_szShaderName[260];
	char m_szContentDirectory[260];
	bool m_bInPackage;
	char m_szRelativePath[520];
	char m_szCompiledDirectory[260];
	int32_t m_nVersion;
	CUtlVector<KfxMode_t> m_Modes;
	KfxProgramData_t m_Programs[KFX_PROGRAMS];
	int32_t m_nCompileTarget;   // 0-10, 11 none
	CUtlHeapString m_Description;
	bool m_bDevShader;
	bool m_bProgramPresent[KFX_PROGRAMS];
	std::atomic<int32_t> m_nCounter;
};

// ---- counts, ids and look-ups ----
uint64_t GetStaticComboCount( const KfxProgramData_t &program );
uint64_t GetDynamicComboCount( const KfxProgramData_t &program );
// The same product, false when it does not fit 64 bits or a combo's range is empty.
bool GetComboCountChecked( const CUtlVector<KfxCombo_t> &combos, uint64_t *pnCount );
int32_t FindStaticComboIndex( const KfxProgramData_t &program, const char *pszName );
int32_t FindDynamicComboIndex( const KfxProgramData_t &program, const char *pszName );
uint64_t CalcStaticComboIdFromValues( const KfxProgramData_t &program, const CUtlVector<int16_t> &values );
uint64_t CalcDynamicComboIdFromValues( const KfxProgramData_t &program, const CUtlVector<int16_t> &values );
void SetComboStrides( CUtlVector<KfxCombo_t> &combos );
int32_t FindStaticComboDataIndex( const KfxProgramData_t &program, int64_t nId );
const uint32_t *FindKcsStaticComboOffset( const KfxProgramData_t &program, uint64_t nId );

// ---- rules and constant buffers ----
// Value arrays by argument type (index 1 features, 2 static combos, 3 dynamic combos;
// index 0 unused). An argument whose index lies outside its array (or whose array is
// absent) is not active and is never written.
struct KfxComboValueArray_t
{
	int16_t *m_pValues = nullptr;
	int32_t m_nCount = 0;
};
void ApplyComboRules( const CUtlVector<KfxComboRule_t> &rules, const KfxComboValueArray_t current[4], const KfxComboValueArray_t writable[4] );
void ApplyComboRulesToValueSets( const CUtlVector<KfxComboRule_t> &rules, CUtlVector<int16_t> *const pValues[4],
	CUtlVector<int16_t> *const pWritable[4] );
int32_t FindOrAddExtConstantBufferDescription( KfxProgramData_t &program, const KfxExtConstantBufferDescription_t &description );

// ---- vertex input elements ----
bool VsInputElementsEqual( const VsInputSignatureElement_t &a, const VsInputSignatureElement_t &b );
bool VsInputElementLess( const VsInputSignatureElement_t &a, const VsInputSignatureElement_t &b );

// ---- other ----
void MakeStringAfterFirstChar( CUtlHeapString &out, const char *pszText );
bool Md5KeyLess( const uint8_t *a, const uint8_t *b );
void CheckVariableSourceTable();
bool KfxVariableSourceTableOk();
void ResetShaderFileData( KfxShaderFileData_t &data );
