// A program's shared tables kept free of duplicates (find-or-add with an exact
// equality per record, callers rewriting references through remap tables), record
// resets, the small vocabularies of shader variables, the variable-layout digest,
// copies and remapped copies of static-combo data, static-combo binding lists with
// their constant placement, and the artist-settable variables of a shader.
//
// Binding order: bindings sort by a rank taken from the kind of their variable and
// whether they carry a register, then by register, then by variable index. A sorted
// list holds numeric variables without a register (float, int, bool), samplers,
// kind 6, kind 5, constant buffers, numeric variables with a register (float, int,
// bool), kind 7, kind 0. A binding whose variable is not in the program, or whose
// kind lies outside 0-8, ranks last with kind 0 (the compiled-file reader refuses
// such kinds).
#pragma once

#include <cstdint>

#include "kfx/kfx_common.h"
#include "kfx/kfx_programtable.h"
#include "kfx/kfx_renderstate.h"
#include "plin0/reservedslots.h"
#include "plin1/utlvector.h"

// What a caller's static-combo loader fills with one program's compiled data for one
// static combo id. The library reads the variables and the attributes only.
struct KfxCompiledProgramDescription_t
{
	uint64_t m_nFirstValue = 0;
	uint32_t m_nSecondValue = 0;
	uint8_t m_nThirdValue = 0;
	uint8_t m_Bytes[16] = {};
	CUtlVector<KfxVariableDescription_t> m_Variables;
	CUtlVector<KfxTextureChannelProcessor_t> m_TextureChannelProcessors;
	CUtlVector<KfxExtConstantBufferDescription_t> m_ConstantBuffers;
	CUtlVector<KfxShaderAttribute_t> m_Attributes;
	VsInputSignature_t m_InputSignature;
	KfxRenderStateDesc_t m_RenderState;
	uint32_t m_nTrailingValues[5] = {};
};

// Supplied by the caller (a tool that compiles static combos on demand).
class IKfxStaticComboLoader
{
public:
	KANVA_RESERVED_SLOTS( 0, 1 )
	// The static combo ids the loader knows; the library uses the last one.
	virtual const CUtlVector<uint32_t> &GetStaticComboIds() = 0;   // 1
	KANVA_RESERVED_SLOTS( 2, 1 )
	// Fills the fresh description with program nProgramIndex's compiled data for the
	// id; false on refusal.
	virtual bool FillCompiledProgram( const KfxShaderFileData_t &data, uint32_t nStaticComboId, int nProgramIndex,
		KfxCompiledProgramDescription_t &description, int nZero ) = 0;   // 3

protected:
	~IKfxStaticComboLoader() = default;
};

// ---- find-or-add: the index of the first equal record, or of the appended copy ----
// An appended variable gets register -1 unless its kind is 5 or 6.
int32_t FindOrAddVariableDescription( KfxProgramData_t &program, const KfxVariableDescription_t &variable );
int32_t FindOrAddTextureChannelProcessor( KfxProgramData_t &program, const KfxTextureChannelProcessor_t &processor );
// Every present attribute that conflicts sets *pbConflict (never cleared here).
int32_t FindOrAddShaderAttribute( KfxStaticComboData_t &data, const KfxShaderAttribute_t &attribute, bool *pbConflict );
int32_t FindOrAddVsInputSignatureToArray( KfxProgramData_t &program, const VsInputSignature_t &signature );
// Appends each source element not equal to one the destination held on entry.
void AddMissingVsInputElements( CUtlVector<VsInputSignatureElement_t> &destination, const CUtlVector<VsInputSignatureElement_t> &source );

// ---- equality and resets ----
bool VariablesEqual( const KfxVariableDescription_t &a, const KfxVariableDescription_t &b );
bool TextureChannelProcessorsEqual( const KfxTextureChannelProcessor_t &a, const KfxTextureChannelProcessor_t &b );
void ResetTextureChannelProcessor( KfxTextureChannelProcessor_t &processor );
void ClearVariableBindingList( KfxVariableBindingList_t &list );

// ---- predicates and remaps on a variable ----
bool IsTextureType( const KfxVariableDescription_t &variable );
bool IsNumericKind( const KfxVariableDescription_t &variable );
bool VariableNeedsRemap( const KfxVariableDescription_t &variable );
// 0 for a source outside the table.
uint8_t GetVariableSourceFlag( const KfxVariableDescription_t &variable );
// Entries are looked up only inside the tables: an index outside a table is left as it is.
void RemapVariableReferences( KfxVariableDescription_t &variable, const CUtlVector<int32_t> &variableRemap,
	const CUtlVector<int32_t> &processorRemap );
void RemapTextureChannelProcessor( KfxTextureChannelProcessor_t &processor, const CUtlVector<int32_t> &variableRemap );

// ---- vocabularies ----
const char *GetVariableTypeName( int nRow );
const char *GetUiTypeName( int nValue );
int32_t FindVariableSource( const char *pszName );
int32_t GetVariableTypeFromShape( int nKind, int nRows, int nColumns );

// ---- static combo data ----
void CopyStaticComboData( KfxStaticComboData_t &destination, const KfxStaticComboData_t &source );
// False (logged) when a remap entry used for a binding does not fit 16 bits; the
// destination is then not finished.
bool RemapStaticComboData( KfxStaticComboData_t &destination, const KfxStaticComboData_t &source, const CUtlVector<int32_t> &variableRemap,
	const CUtlVector<int32_t> &signatureRemap, const KfxProgramData_t &program, int nProgramIndex );
void BuildStaticComboBindingList( KfxStaticComboData_t &data, const KfxProgramData_t &program );
void KfxSortVariableBindingList( KfxVariableBindingList_t &list, const KfxProgramData_t &program );

// ---- tools ----
void CollectArtistVariables( const KfxShaderFileData_t &data, CUtlVector<KfxVariableDescription_t> &variables, CUtlVector<int32_t> &indexMap,
	IKfxStaticComboLoader *pLoader );
void CollectArtistVariablesOnly( const KfxShaderFileData_t &data, CUtlVector<KfxVariableDescription_t> &variables, IKfxStaticComboLoader *pLoader );
