/*
 * Caches static combo data per program and answers questions about feature combos. An id leads to
 * an entry index; on a miss AcquireStaticComboData fills the entry before returning, while
 * RequestStaticComboData leaves reading the block to its caller. Success in either adds one
 * reference, and an entry that still has references is not reused. Ids and entries are parallel
 * arrays, with flag bits on the entry for free and ready. The two gathering functions apply the
 * feature rules to the values and use the resulting entry, or turn to a loader when the features
 * program is not loaded.
 */
#include "kfx/kfx_staticcombocache.h"

#include <cstring>
#include <set>

#include "kfx/kfx_shaderpaths.h"
#include "kfx/kfx_vectorfill.h"
#include "kfx_bufferio.h"
#include "plin0/commandline.h"
#include "plin1/utlstreambuffer.h"

namespace
{
const Color kRed( 0xff0000ff );

// Clears the slot in place, so indices held for other entries stay valid. The id array may be
// shorter than the entry array, hence the check.
void FreeEntry( KfxProgramData_t &program, int i )
{
	program.m_staticComboDataArray[i].Clear();
	if ( i < program.m_staticComboIdArray.Count() )
		program.m_staticComboIdArray[i] = -1;
}

// A hit is a taken entry holding the id.
int32_t FindTakenEntry( const KfxProgramData_t &program, uint64_t nId )
{
	const int32_t i = FindStaticComboDataIndex( program, int64_t( nId ) );
	if ( i < 0 || i >= program.m_staticComboDataArray.Count() || ( program.m_staticComboDataArray[i].m_nValueAndFlags & KFX_STATIC_COMBO_FREE ) )
		return -1;
	return i;
}

// The first free entry, or a new one; -1 when the chosen one cannot be taken.
int32_t TakeEntry( KfxProgramData_t &program, uint64_t nId, const char *pszRefCountMessage )
{
	CKfxStaticComboDataArray &entries = program.m_staticComboDataArray;
	int32_t i = -1;
	for ( int n = 0; n < entries.Count() && i < 0; ++n )
	{
		if ( entries[n].m_nValueAndFlags & KFX_STATIC_COMBO_FREE )
			i = n;
	}
	if ( i < 0 )
		i = entries.AddToTail();
	// Keeps the ids parallel to the entries, because the id is written below by entry index; -1
	// marks a slot without an id.
	while ( program.m_staticComboIdArray.Count() < entries.Count() )
		program.m_staticComboIdArray.AddToTail( -1 );
	KfxStaticComboData_t &entry = entries[i];
	if ( entry.m_nReferenceCount.load() != 0 )
	{
		// Someone still holds it: clearing it would pull the data from under them.
		KfxLogError( "%s", pszRefCountMessage );
		return -1;
	}
	// Leftover program handles fail the call as well, but with no references left the entry can be
	// cleared, whereas the case above must leave it untouched.
	if ( entry.m_ProgramHandles.Count() != 0 )
	{
		KfxLogError( "%s", pszRefCountMessage );
		FreeEntry( program, i );
		return -1;
	}
	// The entry is now taken but not ready, and its reference count is still 0: the caller has to
	// fill it and add the reference.
	entry.m_nValueAndFlags &= ~( KFX_STATIC_COMBO_FREE | KFX_STATIC_COMBO_READY );
	program.m_staticComboIdArray[i] = int64_t( nId );
	return i;
}

void MarkReady( KfxStaticComboData_t &entry, bool bReady )
{
	if ( bReady )
		entry.m_nValueAndFlags |= KFX_STATIC_COMBO_READY;
	else
		entry.m_nValueAndFlags &= ~KFX_STATIC_COMBO_READY;
}

void ResetRequest( KfxStaticComboDataRequest_t &request, uint64_t nId, KfxShaderFileData_t &shader, int nProgramIndex )
{
	memset( static_cast<void *>( &request ), 0, sizeof( request ) );
	request.m_nId = nId;
	request.m_pShader = &shader;
	request.m_nProgramIndex = uint32_t( nProgramIndex );
	// Zero would be a valid entry index, so "no entry" needs -1 after the wipe.
	request.m_nEntry = -1;
}

bool ProgramIndexOk( int nProgramIndex )
{
	if ( nProgramIndex < 0 || nProgramIndex >= KFX_PROGRAMS )
	{
		KfxLogError( "Static combo data: no program %d\n", nProgramIndex );
		return false;
	}
	return true;
}

// The feature rules applied to the values in place, then the feature combo's entry.
int32_t AcquireFeatureCombo( KfxShaderFileData_t &shader, CUtlVector<int16_t> &values, bool bCompileOnDemand )
{
	KfxProgramData_t &features = shader.m_Programs[KFX_PROGRAM_FEATURES];
	// The same array of sets is passed twice with values in slot 1, so the caller sees the
	// adjusted values and the id below is computed from them.
	CUtlVector<int16_t> *const sets[4] = { nullptr, &values, nullptr, nullptr };
	ApplyComboRulesToValueSets( features.m_staticComboRuleArray, sets, sets );
	const uint64_t nId = CalcStaticComboIdFromValues( features, values );
	return AcquireStaticComboData( features, nId, shader, KFX_PROGRAM_FEATURES, nullptr, nullptr, bCompileOnDemand );
}

bool UsesArtistValue( const KfxVariableDescription_t &v )
{
	return v.m_nSource == KFX_SOURCE_SET_BY_ARTIST || v.m_nSource == KFX_SOURCE_SET_BY_ARTIST_AND_EXPRESSION;
}
} // namespace

bool KfxIsDevelopmentMode()
{
	// Evaluated once, on the first call, and kept for the life of the process; a first call made
	// before the command line is set up would fix the answer at false.
	static const bool s_bDev = CommandLine() && CommandLine()->CheckParm( "-dev" ) != nullptr;
	return s_bDev;
}

// On success the request holds an entry index with one reference added, and its state says what is
// left to do: nothing when ready, otherwise the data is still to be read. On failure m_nEntry is
// -1 and no reference is kept, but m_nState may already be set, so go by the return value.
bool RequestStaticComboData( KfxProgramData_t &program, uint64_t nId, KfxShaderFileData_t &shader, int nProgramIndex, bool bCompileOnDemand,
	KfxStaticComboDataRequest_t &request )
{
	ResetRequest( request, nId, shader, nProgramIndex );
	if ( !ProgramIndexOk( nProgramIndex ) )
		return false;
	const int32_t nHit = FindTakenEntry( program, nId );
	if ( nHit >= 0 )
	{
		KfxStaticComboData_t &entry = program.m_staticComboDataArray[nHit];
		++entry.m_nReferenceCount;
		request.m_nEntry = nHit;
		if ( entry.IsReady() )
		{
			request.m_nState = KFX_REQUEST_READY;
			return true;
		}
		// An earlier caller took this entry and it is not filled yet. The location is looked up
		// all the same, so this request is as complete as the first one.
		request.m_nState = KFX_REQUEST_BEING_READ;
		if ( GetStaticComboDataLocation( shader, nProgramIndex, nId, request ) )
			return true;
		// The caller gets no entry, so it cannot give the reference back itself.
		--entry.m_nReferenceCount;
		request.m_nEntry = -1;
		return false;
	}
	const int32_t i = TakeEntry( program, nId, "kfx_common(3404): Error! Ref count !=0 for static combo data cache entry!\n" );
	if ( i < 0 )
		return false;
	request.m_nEntry = i;
	KfxStaticComboData_t &entry = program.m_staticComboDataArray[i];
	// For a program that is not loaded there is no block to locate: the entry gets arrays of
	// default values and is ready at once.
	if ( bCompileOnDemand && !program.m_bLoaded )
	{
		if ( !InitEmptyStaticComboData( entry, program, nProgramIndex ) )
		{
			FreeEntry( program, i );
			request.m_nEntry = -1;
			return false;
		}
		++entry.m_nReferenceCount;
		MarkReady( entry, true );
		request.m_nState = KFX_REQUEST_READY;
		return true;
	}
	request.m_nState = KFX_REQUEST_READ_BLOCK;
	// The reference is added only once the location is known, so the failure path below can free
	// the entry with its count still 0. On success the entry stays taken and not ready until its
	// block has been read.
	if ( GetStaticComboDataLocation( shader, nProgramIndex, nId, request ) )
	{
		++entry.m_nReferenceCount;
		return true;
	}
	KfxLogError( "Error finding static combo data in KCS file!\n" );
	FreeEntry( program, i );
	request.m_nEntry = -1;
	return false;
}

// Returns an entry index with one reference added, or -1. A hit reads nothing and does not look at
// the ready flag. A miss loads within the call, and a failed load frees the entry again so that
// the id does not stay cached with partial data.
int32_t AcquireStaticComboData( KfxProgramData_t &program, uint64_t nId, KfxShaderFileData_t &shader, int nProgramIndex, IKfxProgramSink *pSink,
	IKfxProgramVisitor *pVisitor, bool bCompileOnDemand )
{
	if ( !ProgramIndexOk( nProgramIndex ) )
		return -1;
	const int32_t nHit = FindTakenEntry( program, nId );
	if ( nHit >= 0 )
	{
		++program.m_staticComboDataArray[nHit].m_nReferenceCount;
		return nHit;
	}
	const int32_t i = TakeEntry( program, nId, "kfx_common(3317): Error! Ref count !=0 for static combo data cache entry!\n" );
	if ( i < 0 )
		return -1;
	KfxStaticComboData_t &entry = program.m_staticComboDataArray[i];
	if ( !LoadStaticComboData( entry, nId, shader, program, nProgramIndex, pSink, pVisitor, bCompileOnDemand ) )
	{
		KfxLogError( "Error loading static combo data from KCS file!\n" );
		FreeEntry( program, i );
		return -1;
	}
	++entry.m_nReferenceCount;
	return i;
}

// The ready flag follows the outcome, so a failed load also clears it on an entry that was ready
// before. A program that is not loaded gets empty data only with bCompileOnDemand; without it the
// compiled file is tried.
bool LoadStaticComboData( KfxStaticComboData_t &entry, uint64_t nId, KfxShaderFileData_t &shader, KfxProgramData_t &program, int nProgramIndex,
	IKfxProgramSink *pSink, IKfxProgramVisitor *pVisitor, bool bCompileOnDemand )
{
	if ( bCompileOnDemand && !program.m_bLoaded )
	{
		const bool bOk = InitEmptyStaticComboData( entry, program, nProgramIndex );
		MarkReady( entry, bOk );
		return bOk;
	}
	const bool bOk = ReadStaticComboDataFromKcs( shader, entry, nProgramIndex, nId, pSink, pVisitor );
	MarkReady( entry, bOk );
	return bOk;
}

bool ReadStaticComboDataFromKcs( KfxShaderFileData_t &shader, KfxStaticComboData_t &entry, int nProgramIndex, uint64_t nId, IKfxProgramSink *pSink,
	IKfxProgramVisitor *pVisitor )
{
	if ( !ProgramIndexOk( nProgramIndex ) )
		return false;
	const KfxProgramData_t &program = shader.m_Programs[nProgramIndex];
	// An id the program does not list fails without a message here; AcquireStaticComboData logs
	// the failed load.
	const uint32_t *pOffset = FindKcsStaticComboOffset( program, nId );
	if ( !pOffset )
		return false;
	char kcsPath[KFX_KCS_PATH_SIZE];
	char fullPath[KFX_KCS_PATH_SIZE * 2];
	const char *pszPathID = nullptr;
	// The order matters: MakeKcsFullPath works from the kcsPath that the first call writes, and it
	// also supplies the path ID for opening the file.
	if ( !MakeKcsPath( kcsPath, sizeof( kcsPath ), shader, shader.m_nCompileTarget, nProgramIndex ) ||
		 !MakeKcsFullPath( fullPath, sizeof( fullPath ), shader, kcsPath, &pszPathID ) )
	{
		KfxLogError( "Compiled file names of shader %s do not fit\n", shader.m_szShaderName );
		return false;
	}
	// Only development mode makes this check; there a file that is not current is refused even
	// though it could be read.
	if ( KfxIsDevelopmentMode() && !IsProgramFileCurrent( shader, nProgramIndex, kcsPath ) )
		return false;
	// The stream and SeekGet take the offset as an int, and a value above INT32_MAX would not fit.
	if ( *pOffset > uint32_t( INT32_MAX ) )
	{
		KfxLogError( "KCS %s: static combo offset %u is out of range\n", kcsPath, *pOffset );
		return false;
	}
	CUtlStreamBuffer file( fullPath, pszPathID, CUtlBuffer::READ_ONLY, false, 0, int( *pOffset ) );
	if ( !file.IsOpen() )
	{
		KfxReportCompiledShaderFailure( 0, fullPath );
		return false;
	}
	// Positions of a stream are file positions: the block starts at its offset.
	file.SeekGet( CUtlBuffer::SEEK_HEAD, int( *pOffset ) );
	UnserializeStaticComboData( entry, file, program, nProgramIndex, nId, pSink, pVisitor, true );
	// The ready flag is the only result taken from the read. TakeEntry clears it beforehand, so
	// for a newly taken entry an old flag cannot pass for success.
	return entry.IsReady();
}

bool InitEmptyStaticComboData( KfxStaticComboData_t &entry, const KfxProgramData_t &program, int nProgramIndex )
{
	// The count is checked as 64 bits before it is narrowed to int and used to size arrays; a
	// count equal to the limit is still accepted.
	const uint64_t nDynamic = GetDynamicComboCount( program );
	if ( nDynamic > KCS_MAX_STATIC_COMBOS )
	{
		KfxLogError( "Static combo data: %llu dynamic combos are more than %d\n", (unsigned long long)nDynamic, KCS_MAX_STATIC_COMBOS );
		return false;
	}
	const int n = int( nDynamic );
	KfxResize( entry.m_DynamicBindingLists, n, KfxVariableBindingList_t() );
	KfxResize( entry.m_DynamicPairs, n, KfxDynamicPair_t{ { 0xFF, 0xFF } } );
	if ( nProgramIndex == KFX_PROGRAM_VS )
	{
		entry.m_InputSignatures.RemoveAll();
		KfxResize( entry.m_InputSignatures, n, int32_t( -1 ) );
	}
	// Must follow the resize of m_DynamicBindingLists, whose count sizes these arrays when the
	// entry has no binding ranges.
	SizeDynamicComboArrays( entry, nProgramIndex );
	// Gives each dynamic combo a handle slot of its own: four combos get indices 0, 1, 2, 3 and
	// four zero handles. If the entry already has handles, they are kept and the indices stay at
	// -1.
	if ( entry.m_ProgramHandles.Count() == 0 )
	{
		KfxResize( entry.m_ProgramHandles, entry.m_ProgramIndex.Count(), uint64_t( 0 ) );
		for ( int i = 0; i < entry.m_ProgramIndex.Count(); ++i )
			entry.m_ProgramIndex[i] = i;
	}
	return true;
}

// Sizes the arrays to one element per dynamic combo, counted from the binding ranges if there are
// any and otherwise from the binding lists, so one of these must be filled first. RemoveAll before
// each resize makes every element start at the default instead of keeping an old value.
void SizeDynamicComboArrays( KfxStaticComboData_t &entry, int nProgramIndex )
{
	const int n = entry.m_BindingRanges.Count() ? entry.m_BindingRanges.Count() : entry.m_DynamicBindingLists.Count();
	entry.m_ProgramIndex.RemoveAll();
	KfxResize( entry.m_ProgramIndex, n, int32_t( -1 ) );
	if ( nProgramIndex == KFX_PROGRAM_PS )
	{
		for ( CUtlVector<uint64_t> *pStates : { &entry.m_RasterizerStates, &entry.m_DepthStencilStates, &entry.m_BlendStates } )
		{
			pStates->RemoveAll();
			KfxResize( *pStates, n, uint64_t( 0 ) );
		}
	}
	if ( nProgramIndex == KFX_PROGRAM_HS )
	{
		entry.m_HullBytes.RemoveAll();
		KfxResize( entry.m_HullBytes, n, uint8_t( 0 ) );
	}
}

// The results are indices into the list that CollectArtistVariables builds, not into the features
// program's own table; indexMap translates from the second to the first.
bool GatherFeatureComboVariables( KfxShaderFileData_t &shader, CUtlVector<uint32_t> &out, CUtlVector<int16_t> &values,
	IKfxStaticComboLoader *pLoader, bool bCompileOnDemand )
{
	CUtlVector<KfxVariableDescription_t> variables;
	CUtlVector<int32_t> indexMap;
	CollectArtistVariables( shader, variables, indexMap, pLoader );
	out.RemoveAll();
	KfxProgramData_t &features = shader.m_Programs[KFX_PROGRAM_FEATURES];
	// Without loaded features there are no bindings to select by, so every collected variable is
	// returned and values stays as it was.
	if ( !features.m_bLoaded && pLoader )
	{
		for ( int i = 0; i < variables.Count(); ++i )
			out.AddToTail( uint32_t( i ) );
		return true;
	}
	const int32_t e = AcquireFeatureCombo( shader, values, bCompileOnDemand );
	if ( e < 0 )
		return false;
	const KfxStaticComboData_t &entry = features.m_staticComboDataArray[e];
	const CUtlVector<KfxVariableDescription_t> &vars = features.m_variableDescriptionArray;
	const CUtlVector<KfxTextureChannelProcessor_t> &procs = features.m_textureChannelProcessorArray;
	// Holds indices into the features program's table, shared by bindings and processor inputs, so
	// a variable reached both ways is added only once.
	std::set<int> taken;
	// Variables and processors come from the compiled file: an index outside its
	// table names nothing.
	auto append = [&]( int nVariable ) {
		if ( nVariable >= 0 && nVariable < indexMap.Count() && indexMap[nVariable] >= 0 )
			out.AddToTail( uint32_t( indexMap[nVariable] ) );
	};
	for ( const KfxVariableBinding_t &binding : entry.m_BindingList.m_Bindings )
	{
		const int nVar = binding.m_nVariable;
		if ( nVar >= vars.Count() || !taken.insert( nVar ).second )
			continue;
		const KfxVariableDescription_t &v = vars[nVar];
		if ( !UsesArtistValue( v ) )
			continue;
		// A texture variable is not added itself; the inputs of its processors are. One processor
		// with inputs 2, 3, -1 adds variables 2 and 3 through indexMap, and a later binding of 2
		// is skipped as taken.
		if ( IsTextureType( v ) )
		{
			// The count comes from the compiled file, so it is capped before it is used to index
			// m_nProcessors.
			const uint32_t nProcessors = v.m_nProcessorCount < KFX_MAX_TEXTURE_PROCESSORS ? v.m_nProcessorCount : KFX_MAX_TEXTURE_PROCESSORS;
			for ( uint32_t p = 0; p < nProcessors; ++p )
			{
				const int nProc = v.m_nProcessors[p];
				if ( nProc < 0 || nProc >= procs.Count() )
					continue;
				for ( int32_t nInput : procs[nProc].m_nInputs )
				{
					if ( nInput == -1 )
						break;
					if ( taken.insert( nInput ).second )
						append( nInput );
				}
			}
		}
		else if ( v.m_nKind != 8 )
			append( nVar );
	}
	return true;
}

// The output is emptied first and assigned only on success, so a false return leaves it empty. The
// rules adjust values only when the features entry is used; the loader path neither reads nor
// changes it.
bool GatherFeatureComboAttributes( KfxShaderFileData_t &shader, CUtlVector<KfxShaderAttribute_t> &out, CUtlVector<int16_t> &values,
	IKfxStaticComboLoader *pLoader, bool bCompileOnDemand )
{
	out.RemoveAll();
	KfxProgramData_t &features = shader.m_Programs[KFX_PROGRAM_FEATURES];
	if ( features.m_bLoaded || !pLoader )
	{
		const int32_t e = AcquireFeatureCombo( shader, values, bCompileOnDemand );
		if ( e < 0 )
			return false;
		out = features.m_staticComboDataArray[e].m_Attributes;
		return true;
	}
	const CUtlVector<uint32_t> &ids = pLoader->GetStaticComboIds();
	if ( ids.Count() == 0 )
		return false;
	// Only the last id in the loader's list is used, for each program from KFX_PROGRAM_VS on.
	const uint32_t nId = ids.Tail();
	CUtlVector<KfxShaderAttribute_t> merged;
	for ( int k = KFX_PROGRAM_VS; k < KFX_PROGRAMS; ++k )
	{
		KfxCompiledProgramDescription_t description;
		if ( !pLoader->FillCompiledProgram( shader, nId, k, description, 0 ) )
			return false;
		for ( const KfxShaderAttribute_t &a : description.m_Attributes )
		{
			// An attribute is dropped only when both its name token and AttributesEqual match, so
			// two programs that give one name different contents both contribute.
			bool bPresent = false;
			for ( int i = 0; i < merged.Count() && !bPresent; ++i )
				bPresent = merged[i].m_nNameToken == a.m_nNameToken && AttributesEqual( merged[i], a );
			if ( !bPresent )
				merged.AddToTail( a );
		}
	}
	out = merged;
	return true;
}

// For each option of each feature, stores the index of the first rule that excludes it under the
// current values, or -1 when none does. The values are not changed, so a selected option that one
// rule blocks still counts as active for the other rules.
void GetFeatureOptionBlockers( const KfxShaderFileData_t &shader, const CUtlVector<int16_t> &values, CUtlVector<CUtlVector<int32_t>> *pOut )
{
	if ( !pOut )
	{
		KfxLogError( "*** kfx_common(6967): Programmer Error! NULL pointer passed into function!\n" );
		return;
	}
	const KfxProgramData_t &features = shader.m_Programs[KFX_PROGRAM_FEATURES];
	CUtlVector<CUtlVector<int32_t>> &out = *pOut;
	out.RemoveAll();
	out.AddMultipleToTail( values.Count() );
	for ( int f = 0; f < values.Count(); ++f )
	{
		// m_nMax is the highest option, so 2 gives three options, 0 to 2. A value without a
		// matching combo gets an empty list.
		const int nOptions = f < features.m_staticComboArray.Count() ? features.m_staticComboArray[f].m_nMax + 1 : 0;
		KfxResize( out[f], nOptions > 0 ? nOptions : 0, int32_t( -1 ) );
	}
	// Arguments name a feature (by index) and optionally one of its options; those
	// outside the values or the feature's options name nothing and block nothing.
	auto feature = [&]( const KfxComboRule_t &rule, int i ) -> int {
		const int f = rule.m_nArgIndex[i];
		return rule.m_nArgType[i] == KFX_ARG_FEATURE && f >= 0 && f < values.Count() ? f : -1;
	};
	// An argument value of -1 accepts any non-zero value of the feature; any other must match
	// exactly.
	auto active = [&]( const KfxComboRule_t &rule, int i ) {
		const int f = feature( rule, i );
		return f >= 0 && ( rule.m_nArgValue[i] == -1 ? values[f] != 0 : values[f] == rule.m_nArgValue[i] );
	};
	auto block = [&]( const KfxComboRule_t &rule, int i, int r, bool bAllOptions ) {
		const int f = feature( rule, i );
		if ( f < 0 )
			return;
		CUtlVector<int32_t> &options = out[f];
		// Options already claimed keep their rule, so the lowest rule index wins.
		if ( bAllOptions )
		{
			for ( int32_t &n : options )
				n = n == -1 ? r : n;
		}
		else if ( rule.m_nArgValue[i] >= 0 && rule.m_nArgValue[i] < options.Count() && options[rule.m_nArgValue[i]] == -1 )
			options[rule.m_nArgValue[i]] = r;
	};
	const CUtlVector<KfxComboRule_t> &rules = features.m_staticComboRuleArray;
	for ( int r = 0; r < rules.Count(); ++r )
	{
		const KfxComboRule_t &rule = rules[r];
		// A skipped rule still uses up its index, so r stays the position in
		// m_staticComboRuleArray.
		if ( rule.m_nKind != KFX_ARG_FEATURE )
		{
			KfxLogError( "*** kfx_common(6993): Programmer Error! Non feature rule found in feature rule array!\n" );
			continue;
		}
		const int nArgs = rule.m_nArgCount < 0 ? 0 : ( rule.m_nArgCount > KFX_MAX_RULE_ARGS ? KFX_MAX_RULE_ARGS : rule.m_nArgCount );
		// Argument 0 is allowed only while at least m_nN of the other arguments are active. With
		// m_nN 1 and arguments A (value -1) and B = 2, a current B of 1 gives nActive 0, so all
		// options of A are blocked.
		if ( rule.m_nType == KFX_RULE_CHILD_OF || rule.m_nType == KFX_RULE_REQUIRES_N )
		{
			if ( nArgs < 1 )
				continue;
			int nActive = 0;
			for ( int i = 1; i < nArgs; ++i )
				nActive += active( rule, i ) ? 1 : 0;
			if ( nActive < rule.m_nN )
				block( rule, 0, r, rule.m_nArgValue[0] == -1 );
		}
		else if ( rule.m_nType == KFX_RULE_ALLOW_N )
		{
			// Arguments are taken in order. Once m_nN active ones are counted, every later
			// argument is blocked, whether active or not; nLastActive remembers the last one
			// counted.
			int c = 0;
			int nLastActive = -1;
			for ( int i = 0; i < nArgs; ++i )
			{
				if ( c >= rule.m_nN )
					block( rule, i, r, rule.m_nArgValue[i] == -1 );
				else if ( active( rule, i ) )
				{
					++c;
					nLastActive = i;
				}
			}
			// The first pass could not yet block inactive arguments that came before the limit was
			// reached, so this one does. With m_nN 1, arguments A, B, C of value -1 and values 0,
			// 1, 0, the first pass counts B and blocks C, and this pass blocks A. If argument 0
			// was the last counted, nothing precedes it.
			if ( c >= rule.m_nN && nLastActive > 0 )
			{
				for ( int i = 0; i < nLastActive; ++i )
				{
					if ( active( rule, i ) )
						continue;
					if ( rule.m_nArgValue[i] == -1 )
					{
						const int f = feature( rule, i );
						if ( f >= 0 && values[f] == 0 )
							block( rule, i, r, true );
					}
					else
						block( rule, i, r, false );
				}
			}
		}
	}
}
