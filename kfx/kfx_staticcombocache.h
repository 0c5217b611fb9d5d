// The static-combo data cache of a loaded shader's programs, and the queries a
// material system asks of a shader for one combination of feature values.
//
// Each program keeps its entries in m_staticComboDataArray (blocks of 256 that never
// move) with the id of each entry at the same position of m_staticComboIdArray (-1
// for a free entry). An entry is read from the program's compiled file on first use,
// or prepared empty when the program is compiled on demand, and is shared through
// its reference count. Holders release an entry themselves: they lower the count and
// clear the entry when it reaches 0.
//
// Finding, taking and clearing entries is not locked: one program's cache is used
// from one thread at a time, or under a lock the caller holds. Reference counts
// change atomically.
//
// Settled here: a request that takes a reference on an entry and then fails to find
// its location gives the reference back; a free entry that still has holders is
// never reused or cleared (the request fails and leaves it); a gather fails when
// its entry cannot be acquired.
#pragma once

#include <cstdint>

#include "kfx/kfx_common.h"
#include "kfx/kfx_kcs.h"
#include "kfx/kfx_kcsload.h"
#include "kfx/kfx_sharedtables.h"
#include "plin1/utlvector.h"

// The asynchronous form: never reads a file. A request in state 2 (the caller reads
// the block) or 3 (another reader does) carries the block's location.
bool RequestStaticComboData( KfxProgramData_t &program, uint64_t nId, KfxShaderFileData_t &shader, int nProgramIndex, bool bCompileOnDemand,
	KfxStaticComboDataRequest_t &request );
// The synchronous form: the entry's position, -1 on failure.
int32_t AcquireStaticComboData( KfxProgramData_t &program, uint64_t nId, KfxShaderFileData_t &shader, int nProgramIndex, IKfxProgramSink *pSink,
	IKfxProgramVisitor *pVisitor, bool bCompileOnDemand );
bool LoadStaticComboData( KfxStaticComboData_t &entry, uint64_t nId, KfxShaderFileData_t &shader, KfxProgramData_t &program, int nProgramIndex,
	IKfxProgramSink *pSink, IKfxProgramVisitor *pVisitor, bool bCompileOnDemand );
// Reads the entry's block from the same compiled file the program's directory came
// from. In development mode ("-dev") a program file rewritten since is refused.
bool ReadStaticComboDataFromKcs( KfxShaderFileData_t &shader, KfxStaticComboData_t &entry, int nProgramIndex, uint64_t nId, IKfxProgramSink *pSink,
	IKfxProgramVisitor *pVisitor );
// One empty binding list and a 0xFF 0xFF pair per dynamic combo; false (logged)
// when the program's dynamic combo count is above KCS_MAX_STATIC_COMBOS.
bool InitEmptyStaticComboData( KfxStaticComboData_t &entry, const KfxProgramData_t &program, int nProgramIndex );
void SizeDynamicComboArrays( KfxStaticComboData_t &entry, int nProgramIndex );

// Whether "-dev" is on the command line (asked once, then kept for the process).
bool KfxIsDevelopmentMode();

// The artist variables (indices into CollectArtistVariables' output) that the feature
// combination uses. The feature rules are applied to the values in place. False when
// the feature combination's data could not be acquired; the acquired reference
// stays counted otherwise.
bool GatherFeatureComboVariables( KfxShaderFileData_t &shader, CUtlVector<uint32_t> &out, CUtlVector<int16_t> &values,
	IKfxStaticComboLoader *pLoader, bool bCompileOnDemand );
bool GatherFeatureComboAttributes( KfxShaderFileData_t &shader, CUtlVector<KfxShaderAttribute_t> &out, CUtlVector<int16_t> &values,
	IKfxStaticComboLoader *pLoader, bool bCompileOnDemand );
// For each option of each feature, the position of the first feature rule that
// blocks it under the values, -1 when none does.
void GetFeatureOptionBlockers( const KfxShaderFileData_t &shader, const CUtlVector<int16_t> &values, CUtlVector<CUtlVector<int32_t>> *pOut );
