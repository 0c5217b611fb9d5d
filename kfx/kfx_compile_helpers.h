// The compile side of the shader-file library: folding a compiled static combo's
// reflection into its program's shared tables, keeping binding lists and variables
// in canonical order, and building the feature data of a shader file (for every
// valid feature combo, the union of what the static combos it reaches use, stored
// once per distinct record).
//
// Bindings hold 16-bit variable indices: a table index above 65535 cannot be bound,
// so the merges and the feature-data build that would need one answer false (logged)
// instead of storing a cut index.
#pragma once

#include <cstdint>
#include <set>

#include "kfx/kfx_common.h"
#include "kfx/kfx_sharedtables.h"
#include "plin1/utlbuffer.h"
#include "plin1/utlstring.h"
#include "plin1/utlvector.h"

// ---- merge helpers ----
// Folds one compiled static combo's variables and texture channel processors into
// the program; the remap tables get, per input record, its index in the program's
// table.
bool KfxMergeVariables( CUtlVector<int32_t> &variableRemap, CUtlVector<int32_t> &textureRemap, const CUtlVector<KfxVariableDescription_t> &variables,
	const CUtlVector<KfxTextureChannelProcessor_t> &processors, KfxProgramData_t &program );
// The whole fold of one static combo: variables, attributes (remapped in place and
// added to the record) and the static combo's binding list.
bool KfxMergeStaticComboReflection( const CUtlVector<KfxVariableDescription_t> &variables, const CUtlVector<KfxTextureChannelProcessor_t> &processors,
	CUtlVector<KfxShaderAttribute_t> &attributes, KfxProgramData_t &program, KfxStaticComboData_t &data, KfxVariableBindingList_t &bindingList );
// Adds the descriptions and rewrites the constant buffer of every kind-8 variable.
void KfxMergeConstantBuffers( const CUtlVector<KfxExtConstantBufferDescription_t> &descriptions, CUtlVector<KfxVariableDescription_t> &variables,
	KfxProgramData_t &program );
// The last index, or 0 for no signatures.
int32_t KfxMergeVsInputSignatures( const CUtlVector<VsInputSignature_t> &signatures, KfxProgramData_t &program, CUtlVector<int32_t> *pIndices );
void KfxTrimUnregisteredNumericBindings( KfxVariableBindingList_t &list, const KfxProgramData_t &program );
void KfxTrimProgramBindingLists( KfxProgramData_t &program );
// Canonical variable order (by their written bytes), with every reference rewritten.
void KfxSortProgramVariables( KfxProgramData_t &program );
// False with "Multiply defined variable \"name\"" for the first pair of variables of
// the features program with one name and incompatible definitions.
bool KfxCheckMultiplyDefinedVariables( const KfxShaderFileData_t &data, CUtlHeapString &error );

// ---- feature data ----
void KfxDecodeFeatureComboId( uint64_t nId, const CUtlVector<KfxCombo_t> &features, CUtlVector<int16_t> &values );

// The distinct static combo ids of one program while some static combos are fixed,
// in the order of the first raw combination that yields each.
class KfxStaticComboIterator
{
public:
	KfxStaticComboIterator( const KfxShaderFileData_t &shader, int nProgramIndex, const CUtlVector<int16_t> &featureValues );
	// One entry per static combo of the program in each.
	void Begin( const CUtlVector<int16_t> &startingValues, const CUtlVector<bool> &fixed );
	// The next id not returned before, -1 when the combinations are exhausted.
	int64_t Next();
	int64_t CurrentId() const;
	void ApplyRules();

private:
	const KfxShaderFileData_t &m_Shader;
	int m_nProgramIndex;
	const KfxProgramData_t &m_Program;
	CUtlVector<int32_t> m_FreeCombos;
	CUtlVector<int16_t> m_CurrentValues;
	CUtlVector<int16_t> m_IdValues;
	CUtlVector<int16_t> m_FeatureValues;
	uint64_t m_nTotal;
	uint64_t m_nVisited;
	std::set<int64_t> m_Returned;
};

// Builds the feature data of every valid feature combo, appending each distinct
// serialised record to out and its start to offsets (neither is cleared). Records
// are distinct by their bytes: two with one hash are compared before being merged.
// bConfirmBytes false takes equal hashes as equal data unseen (kept to measure what
// the comparison costs). False on an attribute conflict, a static combo the
// compiled data does not cover, or an index a binding cannot hold; the outputs are
// then incomplete and the unset data indices are -1.
bool KfxBuildFeatureData( KfxShaderFileData_t &shader, CUtlBuffer &out, CUtlVector<uint32_t> &offsets, bool bConfirmBytes = true );
