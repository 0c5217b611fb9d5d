// The reference-counted description of an input layout's rows, and the helpers that
// compare, count, renumber and name RenderInputLayoutField_t rows. Rows are compared
// as raw bytes, bytes that no named field covers included.
#pragma once

#include <cstdint>
#include "resourcefile/resourcerecords.h"

struct InputLayoutDesc_t
{
	int32_t m_nFieldCount;
	RenderInputLayoutField_t *m_pFields;   // owned copy
	int32_t m_nRefCount;
	uint32_t m_nKey;

	// A copy of n rows, reference count 1; a null key counts as 0.
	void Init( int32_t n, const RenderInputLayoutField_t *pRows, const uint32_t *pKey );
	void FreeFields();
	// The count is changed from any thread (the host creates and destroys layouts
	// anywhere) and read by the end-of-frame sweep: atomic.
	void AddRef() { __atomic_add_fetch( &m_nRefCount, 1, __ATOMIC_ACQ_REL ); }
	// Answers the new count; the caller decides what happens at 0.
	int32_t Release() { return __atomic_sub_fetch( &m_nRefCount, 1, __ATOMIC_ACQ_REL ); }
	int32_t RefCount() const { return __atomic_load_n( &m_nRefCount, __ATOMIC_ACQUIRE ); }
	RenderInputLayoutField_t *GetFields() const { return m_pFields; }
	bool Matches( uint32_t n, const RenderInputLayoutField_t *pRows, const uint32_t *pKey ) const;
};

// Runs of equal slots in row order (a row whose slot differs from the previous row's
// starts a run); 0 without rows.
int32_t CountInputLayoutSlots( const InputLayoutDesc_t &desc );
// Copies min(capacity, count) rows; the rows of the k-th run get slot nBaseSlot + k.
int32_t CopyInputLayoutFieldsRenumbered( const InputLayoutDesc_t &desc, int32_t nCapacity, RenderInputLayoutField_t *pOut,
	uint32_t nBaseSlot );
// The first element whose semantic equals pszSemantic in its first 31 characters,
// ignoring case: its D3D semantic name and index.
bool FindVsInputSignatureElement( const char **ppOutName, uint32_t *pOutIndex, const char *pszSemantic,
	const VsInputSignature_t &signature );
// Appends "name_format_offset_slot_index" for each row to the buffer, within its size.
void BuildInputLayoutName( uint32_t nBufferSize, char *pBuffer, int32_t n, const RenderInputLayoutField_t *pRows );
