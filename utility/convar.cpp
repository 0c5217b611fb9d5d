// Console variables and commands: construction, the module's pending list,
// registration with the console, and value changes.
#include "plin1/convar.h"

#include <cctype>
#include <cfloat>
#include <cstdarg>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "plin1/icvar.h"
#include "plin0/kstring.h"
#include "plin0/logging.h"
#include "plin1/plin1_interfaces.h"

namespace
{
// Constant-initialised: static objects of any file link themselves in during
// static initialisation, in whatever order the files run.
constinit ConCommandBase *s_pConCommandBases = nullptr;
// Null until RegisterModuleConCommands runs and again after an unregistration; new objects then
// just wait on the list.
constinit IConCommandBaseAccessor *s_pAccessor = nullptr;
constinit int32_t s_nModuleIdentifier = -1;
constinit bool s_bRegistered = false;
constinit int64_t s_nFlagsToAdd = 0;
constinit bool s_bConVarRefWarn = true;
constinit bool s_bSplitScreenConVarRefWarn = true;

// Used when RegisterModuleConCommands gets no accessor: passes the object straight to the console,
// or answers false while there is none.
class CDefaultAccessor final : public IConCommandBaseAccessor
{
public:
	bool RegisterConCommandBase( ConCommandBase *pVar ) override
	{
		if ( !g_pCVar )
			return false;
		g_pCVar->RegisterConCommand( pVar );
		return true;
	}
};
constinit CDefaultAccessor s_DefaultAccessor;

// The placeholder behind references to unknown variables.
class CEmptyConVar final : public ConVar
{
public:
	CEmptyConVar() : ConVar( "", "0", FCVAR_NONE ) {}
	bool HasAnyFlag( int64_t ) const override { return false; }
	const char *GetName() const override { return ""; }
	void SetValue( const char * ) override {}
	void SetValue( float ) override {}
	void SetValue( int ) override {}
	// Shared by every unbound reference: no setter may change it.
	void SetValue( Color ) override {}
};

// Built on first use, so a reference made by a static constructor of another file finds it ready.
// Its address is also the test for "unbound" in the IsBound methods, so there must be just one.
CEmptyConVar &EmptyConVar()
{
	static CEmptyConVar s_EmptyConVar;
	return s_EmptyConVar;
}

bool IsInfOrNan( float f )
{
	// An exponent of all ones marks infinity and NaN alike. FLT_MAX is 0x7F7FFFFF, masks to
	// 0x7F000000 and counts as finite.
	uint32_t bits;
	memcpy( &bits, &f, sizeof( bits ) );
	return ( bits & 0x7F800000u ) == 0x7F800000u;
}

int DecimalToInt( const char *p )
{
	// Reads the leading decimal digits and stops at the first other character: "12.9" gives 12 and
	// "abc" gives 0. Values past the int range are held at its ends, so "3000000000" gives
	// INT_MAX.
	long n = strtol( p, nullptr, 10 );
	if ( n > INT_MAX )
		return INT_MAX;
	if ( n < INT_MIN )
		return INT_MIN;
	return int( n );
}

// Truncation toward zero that stays defined for values outside the int range.
int TruncateToInt( float f )
{
	if ( std::isnan( f ) )
		return 0;
	// 2^31 is the first float above the int range, as INT_MAX itself has no float form, and
	// casting it would be undefined. -2^31 does fit, hence the strict comparison below.
	if ( f >= 2147483648.0f )
		return INT_MAX;
	if ( f < -2147483648.0f )
		return INT_MIN;
	return int( f );
}

// Three or four integers (any base "%i" reads) separated by white space, each
// 0-255; alpha is 255 when only three are given. Packed red first. An integer
// must end at white space or at the end of the text: "72+7+7+7" or "0-0-0" are
// numbers joined by signs, not colours.
bool ParseColor( const char *pText, int32_t *pPacked )
{
	long components[4];
	int nCount = 0;
	const char *p = pText;
	while ( nCount < 4 )
	{
		char *pEnd;
		long n = strtol( p, &pEnd, 0 );
		if ( pEnd == p )
			break;
		if ( *pEnd && !isspace( static_cast<unsigned char>( *pEnd ) ) )
			return false;
		components[nCount++] = n;
		p = pEnd;
	}
	// A plain number such as "5" ends here with a count of 1, which is how the callers tell
	// numbers from colours.
	if ( nCount < 3 )
		return false;
	if ( nCount == 3 )
		components[3] = 255;
	uint32_t packed = 0;
	for ( int i = 0; i < 4; ++i )
	{
		if ( components[i] < 0 || components[i] > 255 )
			return false;
		// Component 0 takes the low byte. "255 0 0" gets alpha 255 and packs to 0xFF0000FF, which
		// is -16776961 as an int32_t.
		packed |= uint32_t( components[i] ) << ( 8 * i );
	}
	*pPacked = int32_t( packed );
	return true;
}

// A change is put off only while the flags ask for it and the console refuses deferred values;
// with no console it is applied at once.
bool ShouldDeferChange( const ConVar *pVar )
{
	return pVar->HasAnyFlag( FCVAR_DEFERRED_CHANGE_MASK ) && g_pCVar && !g_pCVar->CanSetDeferredValues();
}

// Room for any float printed with "%f" (the largest has 39 digits before the point).
constexpr int FLOAT_TEXT_SIZE = 64;
} // namespace

//-----------------------------------------------------------------------------
// ConCommandBase
//-----------------------------------------------------------------------------

ConCommandBase::ConCommandBase()
	: m_pNext( nullptr ), m_bRegistered( false ), m_pszName( nullptr ), m_pszHelpString( nullptr ), m_nFlags( 0 )
{
}

ConCommandBase::ConCommandBase( const char *pName, const char *pHelpString, int64_t flags )
	: m_pNext( nullptr ), m_bRegistered( false ), m_pszName( nullptr ), m_pszHelpString( nullptr ), m_nFlags( 0 )
{
	ConCommandBase::Create( pName, pHelpString, flags );
}

ConCommandBase::~ConCommandBase()
{
	// Objects that end before the module (command members of a device, say)
	// must not stay on the list that the next registration walks.
	for ( ConCommandBase **ppLink = &s_pConCommandBases; *ppLink; ppLink = &( *ppLink )->m_pNext )
	{
		// ppLink points at the link that leads to the object, so the head of the list needs no
		// case of its own. An object that was not linked is simply not found.
		if ( *ppLink == this )
		{
			*ppLink = m_pNext;
			break;
		}
	}
}

// Stores the name and help pointers without copying, so both strings have to outlive the object.
// Null becomes an empty string.
void ConCommandBase::Create( const char *pName, const char *pHelpString, int64_t flags )
{
	m_nFlags = flags;
	m_bRegistered = false;
	m_pszName = pName ? pName : "";
	m_pszHelpString = pHelpString ? pHelpString : "";

	// Linked objects go to the front, so the list runs from newest to oldest. The walk in
	// RegisterModuleConCommands does not reach an unlinked one; it meets the accessor here only if
	// one is already set.
	if ( !( flags & FCVAR_UNLINKED ) )
	{
		m_pNext = s_pConCommandBases;
		s_pConCommandBases = this;
	}
	else
	{
		m_pNext = nullptr;
	}

	// Objects made after registration are registered at once.
	if ( s_pAccessor )
		Init();
}

bool ConCommandBase::IsCommandKind() const
{
	return true;
}

bool ConCommandBase::Reserved3() const
{
	return false;
}

bool ConCommandBase::HasAnyFlag( int64_t mask ) const
{
	return ( m_nFlags & mask ) != 0;
}

void ConCommandBase::SetFlagBits( int64_t flags )
{
	m_nFlags |= flags;
}

void ConCommandBase::ClearFlagBits( int64_t flags )
{
	m_nFlags &= ~flags;
}

int64_t ConCommandBase::GetFlagBits() const
{
	return m_nFlags;
}

const char *ConCommandBase::GetName() const
{
	return m_pszName;
}

const char *ConCommandBase::GetHelp() const
{
	return m_pszHelpString;
}

bool ConCommandBase::HasBeenRegistered() const
{
	return m_bRegistered;
}

int32_t ConCommandBase::GetModuleIdentifier() const
{
	return s_nModuleIdentifier;
}

// Does nothing before registration; a linked object then waits until RegisterModuleConCommands
// calls this for it.
void ConCommandBase::Init()
{
	if ( s_pAccessor )
		s_pAccessor->RegisterConCommandBase( this );
}

//-----------------------------------------------------------------------------
// Registration
//-----------------------------------------------------------------------------

void RegisterModuleConCommands( int64_t nFlagsToAdd, IConCommandBaseAccessor *pAccessor )
{
	// A second call has no effect until UnregisterModuleConCommands has run, and its flags and
	// accessor are dropped.
	if ( !g_pCVar || s_bRegistered )
		return;

	s_nFlagsToAdd = nFlagsToAdd;
	s_bRegistered = true;
	// Identifier and accessor are set before the walk: Init does nothing without the accessor, and
	// GetModuleIdentifier has to give the new number while objects are being registered.
	s_nModuleIdentifier = g_pCVar->AllocateModuleIdentifier();
	s_pAccessor = pAccessor ? pAccessor : &s_DefaultAccessor;

	// The list stays: a registration after an unregistration hands the same
	// objects to the console again.
	for ( ConCommandBase *p = s_pConCommandBases; p; )
	{
		ConCommandBase *pNext = p->GetNext();
		p->SetFlagBits( s_nFlagsToAdd );
		p->Init();
		p = pNext;
	}

	// Both calls come after the walk, when the linked objects have been handed over.
	g_pCVar->ApplyPendingValues();
	g_pCVar->ProcessQueuedValues();
}

void UnregisterModuleConCommands()
{
	if ( !g_pCVar || !s_bRegistered )
		return;

	// Both calls need the identifier, so it is reset only afterwards. Clearing s_bRegistered lets
	// a later RegisterModuleConCommands run in full.
	g_pCVar->UnregisterModuleConCommands( s_nModuleIdentifier );
	g_pCVar->ReleaseModuleIdentifier( s_nModuleIdentifier );
	s_bRegistered = false;
	s_nModuleIdentifier = -1;
	// Objects made from now on wait on the list for the next registration.
	s_pAccessor = nullptr;
}

void UnregisterConCommand( ConCommandBase *pCommandBase )
{
	if ( g_pCVar && pCommandBase )
		g_pCVar->UnregisterConCommand( pCommandBase );
}

//-----------------------------------------------------------------------------
// ConCommand
//-----------------------------------------------------------------------------

namespace
{
// Fills the completion slot when no function is given, so the pointer is not null;
// COMPLETION_GIVEN stays clear and HasCompletion answers false.
void NoCompletions( const char *, CUtlVector<CUtlHeapString> & ) {}
} // namespace

ConCommand::ConCommand( const char *pName, FnCommandCallbackVoid_t callback, const char *pHelpString, int64_t flags,
	FnCommandCompletionCallback completionFunc )
{
	m_fnCompletionCallback = completionFunc ? completionFunc : &NoCompletions;
	m_nCompletionFlags = completionFunc ? COMPLETION_GIVEN : 0;
	CommandCallback_t entry{};
	entry.m_fnVoid = callback;
	entry.m_nKind = CALLBACK_VOID;
	SetUp( pName, pHelpString, flags, entry, callback != nullptr );
}

ConCommand::ConCommand( const char *pName, FnCommandCallbackContext_t callback, const char *pHelpString,
	int64_t flags, FnCommandCompletionCallback completionFunc )
{
	m_fnCompletionCallback = completionFunc ? completionFunc : &NoCompletions;
	m_nCompletionFlags = completionFunc ? COMPLETION_GIVEN : 0;
	CommandCallback_t entry{};
	entry.m_fnContext = callback;
	// Kind 0 is the context form: RunCommand reaches it when none of the three kind bits is set.
	entry.m_nKind = 0;
	SetUp( pName, pHelpString, flags, entry, callback != nullptr );
}

ConCommand::ConCommand( const char *pName, FnCommandCallback_t callback, const char *pHelpString, int64_t flags,
	FnCommandCompletionCallback completionFunc )
{
	m_fnCompletionCallback = completionFunc ? completionFunc : &NoCompletions;
	m_nCompletionFlags = completionFunc ? COMPLETION_GIVEN : 0;
	CommandCallback_t entry{};
	entry.m_fnCommand = callback;
	entry.m_nKind = CALLBACK_COMMAND;
	SetUp( pName, pHelpString, flags, entry, callback != nullptr );
}

ConCommand::ConCommand( const char *pName, ICommandCallback *pCallback, const char *pHelpString, int64_t flags,
	ICommandCompletionCallback *pCompletionCallback )
{
	if ( pCompletionCallback )
	{
		// Object and function share the one 8-byte slot at offset 48, so the flags alone tell
		// which is stored. COMPLETION_GIVEN is set as well, because HasCompletion looks only at
		// that bit.
		m_pCommandCompletionCallback = pCompletionCallback;
		m_nCompletionFlags = COMPLETION_GIVEN | COMPLETION_OBJECT;
	}
	else
	{
		m_fnCompletionCallback = &NoCompletions;
		m_nCompletionFlags = 0;
	}
	CommandCallback_t entry{};
	entry.m_pObject = pCallback;
	entry.m_nKind = CALLBACK_OBJECT;
	SetUp( pName, pHelpString, flags, entry, pCallback != nullptr );
}

void ConCommand::SetUp( const char *pName, const char *pHelpString, int64_t flags, const CommandCallback_t &callback,
	bool bHasCallback )
{
	if ( bHasCallback )
		m_CommandCallbacks.AddToTail( callback );
	// Parent and callback list have to be in place before Create, which may register the command
	// at once.
	m_pParent = this;
	ConCommandBase::Create( pName, pHelpString, flags );
}

ConCommand::~ConCommand() = default;

bool ConCommand::IsCommandKind() const
{
	return true;
}

int ConCommand::SuggestCompletions( const char *pPartial, CUtlVector<CUtlHeapString> &completions )
{
	const ConCommand *pParent = m_pParent;
	// The object case is tested first, because an object sets COMPLETION_GIVEN too and its slot
	// must not be called as a function.
	if ( pParent->m_nCompletionFlags & COMPLETION_OBJECT )
		return pParent->m_pCommandCompletionCallback->CommandCompletionCallback( pPartial, completions );
	if ( pParent->m_nCompletionFlags & COMPLETION_GIVEN )
	{
		pParent->m_fnCompletionCallback( pPartial, completions );
		return completions.Count();
	}
	return 0;
}

bool ConCommand::HasCompletion() const
{
	return ( m_pParent->m_nCompletionFlags & COMPLETION_GIVEN ) != 0;
}

void ConCommand::RunCommand( const CCommandContext &context, const CCommand &command )
{
	const CUtlVector<CommandCallback_t> &callbacks = m_pParent->m_CommandCallbacks;
	for ( int i = 0; i < callbacks.Count(); ++i )
	{
		// A copy, not a reference: a callback that adds to the list may move its storage. Count()
		// is read again on each pass, so an entry added meanwhile would run too.
		const CommandCallback_t entry = callbacks[i];
		if ( entry.m_nKind & CALLBACK_OBJECT )
		{
			if ( entry.m_pObject )
				entry.m_pObject->CommandCallback( context, command );
		}
		else if ( entry.m_nKind & CALLBACK_VOID )
		{
			if ( entry.m_fnVoid )
				entry.m_fnVoid();
		}
		else if ( entry.m_nKind & CALLBACK_COMMAND )
		{
			if ( entry.m_fnCommand )
				entry.m_fnCommand( command );
		}
		else if ( entry.m_fnContext )
		{
			entry.m_fnContext( context, command );
		}
	}
}

//-----------------------------------------------------------------------------
// ConVar
//-----------------------------------------------------------------------------

ConVar::ConVar( const char *pName, const char *pDefaultValue, int64_t flags )
{
	ConVar::Create( pName, pDefaultValue, flags, nullptr, false, 0.0f, false, 0.0f, nullptr );
}

ConVar::ConVar( const char *pName, const char *pDefaultValue, int64_t flags, const char *pHelpString )
{
	ConVar::Create( pName, pDefaultValue, flags, pHelpString, false, 0.0f, false, 0.0f, nullptr );
}

ConVar::ConVar( const char *pName, const char *pDefaultValue, int64_t flags, const char *pHelpString, bool bMin,
	float fMin, bool bMax, float fMax )
{
	ConVar::Create( pName, pDefaultValue, flags, pHelpString, bMin, fMin, bMax, fMax, nullptr );
}

ConVar::ConVar( const char *pName, const char *pDefaultValue, int64_t flags, const char *pHelpString,
	FnChangeCallback_t callback )
{
	ConVar::Create( pName, pDefaultValue, flags, pHelpString, false, 0.0f, false, 0.0f, callback );
}

ConVar::ConVar( const char *pName, const char *pDefaultValue, int64_t flags, const char *pHelpString, bool bMin,
	float fMin, bool bMax, float fMax, FnChangeCallback_t callback )
{
	ConVar::Create( pName, pDefaultValue, flags, pHelpString, bMin, fMin, bMax, fMax, callback );
}

ConVar::~ConVar()
{
	delete[] m_pszString;
	m_pszString = nullptr;
}

// Sets up value, bounds and text before the base class sees the object. The default text is kept
// by pointer and must outlive the variable; m_pszString is a separate copy that later changes
// overwrite.
void ConVar::Create( const char *pName, const char *pDefaultValue, int64_t flags, const char *pHelpString, bool bMin,
	float fMin, bool bMax, float fMax, FnChangeCallback_t callback )
{
	m_pParent = this;
	m_bHasMin = bMin;
	m_fMinVal = fMin;
	m_bHasMax = bMax;
	m_fMaxVal = fMax;
	m_pszDefaultValue = pDefaultValue ? pDefaultValue : "";

	if ( callback )
		m_fnChangeCallbacks.AddToTail( callback );

	size_t nLen = strlen( m_pszDefaultValue ) + 1;
	delete[] m_pszString;
	m_pszString = new char[nLen];
	memcpy( m_pszString, m_pszDefaultValue, nLen );
	// Holds the size of the allocation with its terminator, not the length of the present text.
	// StoreStringValue compares against it to see whether the buffer can be reused.
	m_StringLength = int32_t( nLen );

	// The bounds are not applied to the default.
	int32_t nColor;
	if ( ParseColor( m_pszDefaultValue, &nColor ) )
	{
		// A packed colour can need more than the 24 bits of precision a float has: "1 2 3 4" is
		// 67305985 as an integer and 67305984 as a float.
		m_nValue = nColor;
		m_fValue = float( nColor );
	}
	else
	{
		float f = strtof( m_pszDefaultValue, nullptr );
		if ( IsInfOrNan( f ) )
		{
			Warning( "ConVar(%s) defined with infinite float value (%s)\n", pName ? pName : "", m_pszDefaultValue );
			f = FLT_MAX;
		}
		m_fValue = f;
		// Read from the text instead of from f, so "16777217" stays exact although the float form
		// rounds to 16777216.
		m_nValue = DecimalToInt( m_pszDefaultValue );
	}

	// Comes last, because with an accessor set this registers the variable at once, and the
	// console should find its value and bounds filled in.
	ConCommandBase::Create( pName, pHelpString, flags );
}

bool ConVar::IsCommandKind() const
{
	return false;
}

bool ConVar::HasAnyFlag( int64_t mask ) const
{
	return ( m_pParent->m_nFlags & mask ) != 0;
}

void ConVar::SetFlagBits( int64_t flags )
{
	m_pParent->m_nFlags |= flags;
}

void ConVar::ClearFlagBits( int64_t flags )
{
	m_nFlags &= ~flags;
}

int64_t ConVar::GetFlagBits() const
{
	return m_pParent->m_nFlags;
}

const char *ConVar::GetName() const
{
	return m_pParent->m_pszName;
}

const char *ConVar::GetHelp() const
{
	return m_pParent->m_pszHelpString;
}

bool ConVar::HasBeenRegistered() const
{
	return m_pParent->m_bRegistered;
}

const char *ConVar::GetBaseVariableName() const
{
	return m_pParent->m_pszName;
}

int ConVar::GetSplitScreenSlot() const
{
	return 0;
}

void ConVar::SetValue( const char *pValue )
{
	m_pParent->ApplyStringValue( pValue );
}

void ConVar::SetValue( float flValue )
{
	m_pParent->ApplyFloatValue( flValue );
}

void ConVar::SetValue( int nValue )
{
	m_pParent->ApplyIntValue( nValue );
}

void ConVar::SetValue( Color value )
{
	m_pParent->ApplyColorValue( value );
}

float ConVar::GetFloat() const
{
	return m_pParent->m_fValue;
}

int ConVar::GetInt() const
{
	return m_pParent->m_nValue;
}

bool ConVar::GetBool() const
{
	// Tests the integer form, so 0.5 counts as false after truncation to 0.
	return m_pParent->m_nValue != 0;
}

void ConVar::ResetToDefault()
{
	// Goes through the normal text path, so deferral, bounds and callbacks apply. A default of "5"
	// with a maximum of 3 starts out as 5 but resets to 3.
	m_pParent->SetValue( m_pParent->m_pszDefaultValue );
}

void ConVar::ApplyStringValue( const char *pValue )
{
	if ( ShouldDeferChange( this ) )
	{
		g_pCVar->QueueDeferredStringValue( this, pValue ? pValue : "" );
		return;
	}

	float flOldValue = m_fValue;
	const char *pText = pValue ? pValue : "";
	char szClamped[FLOAT_TEXT_SIZE];

	// A colour text sets the integer and float forms as a default colour does.
	int32_t nColor;
	if ( ParseColor( pText, &nColor ) )
	{
		m_nValue = nColor;
		m_fValue = float( nColor );
	}
	else
	{
		float f = strtof( pText, nullptr );
		// Has to come before ApplyBounds: NaN fails both comparisons there and would pass through,
		// while FLT_MAX is pulled down to the maximum if there is one.
		if ( IsInfOrNan( f ) )
		{
			Warning( "Warning:  %s = '%s' is infinite, clamping value.\n", GetName(), pText );
			f = FLT_MAX;
		}
		// The text is rewritten only when a bound changed the number. With a maximum of 1, "0.5"
		// is stored as typed and "1.5" becomes "1.000000".
		if ( ApplyBounds( f ) )
		{
			K_snprintf( szClamped, sizeof( szClamped ), "%f", f );
			pText = szClamped;
		}
		m_fValue = f;
		m_nValue = TruncateToInt( f );
	}

	// The change callbacks run inside StoreStringValue, so with FCVAR_NEVER_AS_STRING neither the
	// text nor the callbacks follow the change.
	if ( !( m_nFlags & FCVAR_NEVER_AS_STRING ) )
		StoreStringValue( pText, flOldValue );
}

void ConVar::ApplyFloatValue( float flValue )
{
	// An unchanged value returns before deferral, text and callbacks; the text setter has no such
	// shortcut.
	if ( flValue == m_fValue )
		return;
	if ( ShouldDeferChange( this ) )
	{
		g_pCVar->QueueDeferredFloatValue( this, flValue );
		return;
	}

	ApplyBounds( flValue );
	float flOldValue = m_fValue;
	m_fValue = flValue;
	m_nValue = TruncateToInt( flValue );

	if ( !( m_nFlags & FCVAR_NEVER_AS_STRING ) )
	{
		char szValue[FLOAT_TEXT_SIZE];
		K_snprintf( szValue, sizeof( szValue ), "%f", flValue );
		StoreStringValue( szValue, flOldValue );
	}
}

void ConVar::ApplyIntValue( int nValue )
{
	// Both forms must match. At 2.5 the integer form is already 2, and setting 2 still has to
	// bring the float down to 2.0.
	if ( nValue == m_nValue && float( nValue ) == m_fValue )
		return;
	if ( ShouldDeferChange( this ) )
	{
		g_pCVar->QueueDeferredIntValue( this, nValue );
		return;
	}

	float f = float( nValue );
	// The integer is taken back from the float only when a bound changed it. Otherwise nValue is
	// kept, because 16777217 would come back as 16777216.
	if ( ApplyBounds( f ) )
		m_nValue = TruncateToInt( f );
	else
		m_nValue = nValue;
	float flOldValue = m_fValue;
	m_fValue = f;

	if ( !( m_nFlags & FCVAR_NEVER_AS_STRING ) )
	{
		char szValue[32];
		K_snprintf( szValue, sizeof( szValue ), "%d", m_nValue );
		StoreStringValue( szValue, flOldValue );
	}
}

void ConVar::ApplyColorValue( Color value )
{
	// Takes the integer path, so the bounds apply and the stored text is the packed number in
	// decimal, not a list of components.
	ApplyIntValue( int( value.GetRawColor() ) );
}

// Changes flValue in place and answers whether it did. A bound whose flag is not set is ignored.
bool ConVar::ApplyBounds( float &flValue ) const
{
	if ( m_bHasMin && flValue < m_fMinVal )
	{
		flValue = m_fMinVal;
		return true;
	}
	if ( m_bHasMax && flValue > m_fMaxVal )
	{
		flValue = m_fMaxVal;
		return true;
	}
	return false;
}

// Replaces the text and then runs the callbacks. The callers have already set the float and
// integer forms, so a callback that reads the variable sees the new value and gets the old one as
// arguments.
void ConVar::StoreStringValue( const char *pNewValue, float flOldValue )
{
	const char *pNewText = pNewValue ? pNewValue : "";
	size_t nNewSize = strlen( pNewText ) + 1;

	// The callbacks see the old text; keep it alive without a stack buffer
	// sized by the text.
	char szOldInline[128];
	char *pOldHeap = nullptr;
	const char *pOldText;

	// A default of "1" owns 2 bytes. "0.500000" needs 9, so a new buffer is made and the former
	// one serves as the old text. Going back to "1" reuses the 9 bytes, and m_StringLength stays
	// 9.
	if ( size_t( m_StringLength ) < nNewSize || !m_pszString )
	{
		char *pNewString = new char[nNewSize];
		memcpy( pNewString, pNewText, nNewSize );
		pOldHeap = m_pszString;
		pOldText = pOldHeap ? pOldHeap : "";
		m_pszString = pNewString;
		m_StringLength = int32_t( nNewSize );
	}
	else
	{
		size_t nOldSize = strlen( m_pszString ) + 1;
		char *pOldCopy = szOldInline;
		// Old text of up to 127 characters fits the inline copy; a longer one gets a heap copy
		// owned by pOldHeap.
		if ( nOldSize > sizeof( szOldInline ) )
			pOldCopy = pOldHeap = new char[nOldSize];
		memcpy( pOldCopy, m_pszString, nOldSize );
		pOldText = pOldCopy;
		// The new text may be the old one itself.
		memmove( m_pszString, pNewText, nNewSize );
	}

	// The variable's own callbacks run before the console's global ones. pOldText no longer points
	// into m_pszString, so it outlasts a callback that sets the variable again.
	for ( int i = 0; i < m_fnChangeCallbacks.Count(); ++i )
		m_fnChangeCallbacks[i]( static_cast<IConVar *>( this ), pOldText, flOldValue );
	if ( g_pCVar )
		g_pCVar->CallGlobalChangeCallbacks( this, pOldText, flOldValue );

	// Must wait for the callbacks, which may still read the old text. The pointer is null when the
	// inline copy was used, and delete[] ignores null.
	delete[] pOldHeap;
}

void ConVar::InstallChangeCallback( FnChangeCallback_t callback, bool bInvoke )
{
	if ( !callback )
	{
		Warning( "InstallChangeCallback called with NULL callback, ignoring!!!\n" );
		return;
	}
	// A function is kept on the list once, so that a change does not run it twice.
	if ( m_pParent->m_fnChangeCallbacks.Find( callback ) != -1 )
	{
		Warning( "InstallChangeCallback ignoring duplicate change callback!!!\n" );
		return;
	}
	m_pParent->m_fnChangeCallbacks.AddToTail( callback );
	// No change has happened here, so the present text and value are passed in the places of the
	// old ones.
	if ( bInvoke )
		callback( static_cast<IConVar *>( this ), GetString(), GetFloat() );
}

void ConVar::RemoveChangeCallback( FnChangeCallback_t callback )
{
	m_pParent->m_fnChangeCallbacks.FindAndRemove( callback );
}

//-----------------------------------------------------------------------------
// CSplitScreenAddedConVar
//-----------------------------------------------------------------------------

CSplitScreenAddedConVar::CSplitScreenAddedConVar( int nSplitScreenSlot, const char *pName, const ConVar *pBaseVar,
	const char *pDefaultValue, int64_t flags, const char *pHelpString )
	: ConVar( pName, pDefaultValue, flags, pHelpString ), m_pBaseVar( pBaseVar ), m_nSplitScreenSlot( nSplitScreenSlot )
{
}

const char *CSplitScreenAddedConVar::GetBaseVariableName() const
{
	return m_pBaseVar ? m_pBaseVar->GetName() : ConVar::GetBaseVariableName();
}

int CSplitScreenAddedConVar::GetSplitScreenSlot() const
{
	return m_nSplitScreenSlot;
}

//-----------------------------------------------------------------------------
// References
//-----------------------------------------------------------------------------

ConVarRef::ConVarRef( const char *pName )
{
	Init( pName, false );
}

ConVarRef::ConVarRef( const char *pName, bool bIgnoreMissing )
{
	Init( pName, bIgnoreMissing );
}

// The cast assumes that the interface belongs to a ConVar; no check is made. Null binds to the
// placeholder, without the warning that Init gives.
ConVarRef::ConVarRef( IConVar *pConVar )
{
	ConVar *pVar = pConVar ? static_cast<ConVar *>( pConVar ) : &EmptyConVar();
	m_pConVar = static_cast<IConVar *>( pVar );
	m_pConVarState = pVar;
}

// Looks the name up once. A reference made before the console is connected or before the variable
// exists stays on the placeholder until Init runs again.
void ConVarRef::Init( const char *pName, bool bIgnoreMissing )
{
	ConVar *pVar = nullptr;
	if ( g_pCVar && pName && *pName )
		pVar = g_pCVar->FindVar( pName );
	if ( !pVar )
		pVar = &EmptyConVar();
	m_pConVar = static_cast<IConVar *>( pVar );
	m_pConVarState = pVar;

	// With a console, each failed lookup may warn. Without one only the first can, since the flag
	// is cleared below, even when bIgnoreMissing kept the warning quiet.
	if ( !IsBound() && ( g_pCVar || s_bConVarRefWarn ) )
	{
		if ( !bIgnoreMissing )
			Warning( "ConVarRef %s doesn't point to an existing ConVar\n", pName ? pName : "<null>" );
		s_bConVarRefWarn = false;
	}
}

bool ConVarRef::IsBound() const
{
	return m_pConVarState != &EmptyConVar();
}

SplitScreenConVarRef::SplitScreenConVarRef( const char *pName )
{
	Init( pName, false );
}

SplitScreenConVarRef::SplitScreenConVarRef( const char *pName, bool bIgnoreMissing )
{
	Init( pName, bIgnoreMissing );
}

// Slot 0 uses the plain name, and slot i looks for the name with i + 1 appended: "foo" for slot 0,
// "foo2" for slot 1. A slot without a variable of its own shares that of slot 0.
void SplitScreenConVarRef::Init( const char *pName, bool bIgnoreMissing )
{
	ConVar *pFirst = nullptr;
	if ( g_pCVar && pName && *pName )
		pFirst = g_pCVar->FindVar( pName );
	if ( !pFirst )
		pFirst = &EmptyConVar();
	m_Info[0] = { static_cast<IConVar *>( pFirst ), pFirst };

	for ( int i = 1; i < MAX_SPLITSCREEN_SLOTS; ++i )
	{
		m_Info[i] = m_Info[0];
		if ( !g_pCVar || !pName || !*pName )
			continue;
		// A name too long for the buffer has no slot variables of its own.
		char szSlotName[256];
		// The 2 covers one digit and the terminator, so a name of up to 254 characters is
		// accepted.
		if ( strlen( pName ) + 2 > sizeof( szSlotName ) )
			continue;
		K_snprintf( szSlotName, sizeof( szSlotName ), "%s%d", pName, i + 1 );
		if ( ConVar *pVar = g_pCVar->FindVar( szSlotName ) )
			m_Info[i] = { static_cast<IConVar *>( pVar ), pVar };
	}

	if ( !IsBound() && ( g_pCVar || s_bSplitScreenConVarRefWarn ) )
	{
		if ( !bIgnoreMissing )
			Warning( "ConVarRef %s doesn't point to an existing ConVar\n", pName ? pName : "<null>" );
		s_bSplitScreenConVarRefWarn = false;
	}
}

bool SplitScreenConVarRef::IsBound() const
{
	return m_Info[0].m_pConVarState != &EmptyConVar();
}

//-----------------------------------------------------------------------------
// Description printer and string copy
//-----------------------------------------------------------------------------

namespace
{
struct ConVarFlagName_t
{
	int64_t m_nFlag;
	const char *m_pszName;
};

// The order of the rows is the order of printing. A new row also needs the count in the check
// below raised.
const ConVarFlagName_t s_FlagNames[] = {
	{ FCVAR_GAME, "game" },
	{ FCVAR_CLIENT, "client" },
	{ FCVAR_ARCHIVE, "archive" },
	{ FCVAR_NOTIFY, "notify" },
	{ FCVAR_SINGLEPLAYER, "singleplayer" },
	{ FCVAR_NOT_CONNECTED, "notconnected" },
	{ FCVAR_CHEAT, "cheat" },
	{ FCVAR_REPLICATED, "replicated" },
	{ FCVAR_SERVER_CAN_EXECUTE, "server_can_execute" },
	{ FCVAR_CLIENTCMD_CAN_EXECUTE, "clientcmd_can_execute" },
	{ FCVAR_USER, "user" },
	{ FCVAR_SS, "ss" },
	{ FCVAR_SS_ADDED, "ss_added" },
};
static_assert( ARRAYSIZE( s_FlagNames ) == 13 );

class CDescriptionLine
{
public:
	// Formats into a piece of at most 1023 characters before adding it to the line, so a longer
	// piece is cut. The attribute counts from 2 because the hidden this pointer is argument 1.
	KANVA_PRINTF( 2, 3 ) void Append( const char *pFmt, ... )
	{
		char szPiece[1024];
		va_list args;
		va_start( args, pFmt );
		K_vsnprintf( szPiece, sizeof( szPiece ), pFmt, args );
		va_end( args );
		K_strncat( m_szLine, szPiece, sizeof( m_szLine ) );
	}
	const char *Text() const { return m_szLine; }

private:
	char m_szLine[4096] = "";
};
} // namespace

void ConVar_PrintDescription( const ConCommandBase *pVar )
{
	if ( !pVar )
		return;

	CDescriptionLine line;
	// Must be asked first: the cast to ConVar below is valid only for a variable.
	if ( pVar->IsCommandKind() )
	{
		line.Append( "\"%s\" ", pVar->GetName() );
	}
	else
	{
		const ConVar *pConVar = static_cast<const ConVar *>( pVar );
		char szValue[FLOAT_TEXT_SIZE];
		const char *pValue;
		// The stored text does not follow changes of such a variable, so it is built from the
		// numbers: 2.0 prints as "2" and 0.5 as "0.500000".
		if ( pConVar->HasAnyFlag( FCVAR_NEVER_AS_STRING ) )
		{
			float f = pConVar->GetFloat();
			int n = pConVar->GetInt();
			if ( std::fabs( double( n ) - double( f ) ) < 1e-6 )
				K_snprintf( szValue, sizeof( szValue ), "%d", n );
			else
				K_snprintf( szValue, sizeof( szValue ), "%f", f );
			pValue = szValue;
		}
		else if ( pConVar->ConCommandBase::GetFlagBits() & FCVAR_NEVER_AS_STRING )
		{
			// Reached only when the variable's own flags hold the bit and its parent's do not, as
			// HasAnyFlag above reads the parent.
			pValue = "FCVAR_NEVER_AS_STRING";
		}
		else
		{
			pValue = pConVar->GetString();
		}

		line.Append( "\"%s\" = \"%s\"", pConVar->GetName(), pValue );
		// Texts are compared, not numbers, so a value of "1.000000" with a default of "1" still
		// shows the default.
		if ( K_stricmp_fast( pValue, pConVar->GetDefault() ) != 0 )
			line.Append( " ( def. \"%s\" )", pConVar->GetDefault() );
		if ( pConVar->HasMin() )
			line.Append( " min. %f", pConVar->GetMinValue() );
		if ( pConVar->HasMax() )
			line.Append( " max. %f", pConVar->GetMaxValue() );
	}

	int64_t flags = pVar->GetFlagBits();
	for ( const ConVarFlagName_t &row : s_FlagNames )
	{
		if ( flags & row.m_nFlag )
			line.Append( " %s", row.m_pszName );
	}

	const char *pHelp = pVar->GetHelp();
	if ( pHelp && *pHelp )
		ConMsg( "%-120s - %s\n", line.Text(), pHelp );
	else
		ConMsg( "%-120s\n", line.Text() );
}

// The caller owns the result and frees it with delete[]. Null and empty input both give an
// allocated empty string, not a null pointer.
char *CopyConsoleString( const char *pFrom )
{
	if ( !pFrom || !*pFrom )
	{
		char *pEmpty = new char[1];
		pEmpty[0] = 0;
		return pEmpty;
	}
	size_t nSize = strlen( pFrom ) + 1;
	char *pCopy = new char[nSize];
	memcpy( pCopy, pFrom, nSize );
	return pCopy;
}

// ---- layout ----

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
struct ConVarLayoutCheck
{
	// These checks fix the member offsets and the sizes: a change in the header that shifts a
	// checked member or alters a total stops the build here.
	static_assert( offsetof( ConCommandBase, m_pNext ) == 8 );
	static_assert( offsetof( ConCommandBase, m_bRegistered ) == 16 );
	static_assert( offsetof( ConCommandBase, m_pszName ) == 24 );
	static_assert( offsetof( ConCommandBase, m_pszHelpString ) == 32 );
	static_assert( offsetof( ConCommandBase, m_nFlags ) == 40 );
	static_assert( sizeof( ConCommandBase ) == 48 );

	// 16 bytes have room for one pointer and the kind, so the callback forms share a slot and
	// m_nKind must match the one that was filled.
	static_assert( sizeof( ConCommand::CommandCallback_t ) == 16 );
	static_assert( offsetof( ConCommand, m_fnCompletionCallback ) == 48 );
	static_assert( offsetof( ConCommand, m_nCompletionFlags ) == 56 );
	static_assert( offsetof( ConCommand, m_CommandCallbacks ) == 64 );
	static_assert( offsetof( ConCommand, m_pParent ) == 88 );
	static_assert( sizeof( ConCommand ) == 96 );

	static_assert( offsetof( ConVar, m_pParent ) == 56 );
	static_assert( offsetof( ConVar, m_pszDefaultValue ) == 64 );
	static_assert( offsetof( ConVar, m_pszString ) == 72 );
	static_assert( offsetof( ConVar, m_StringLength ) == 80 );
	static_assert( offsetof( ConVar, m_fValue ) == 84 );
	static_assert( offsetof( ConVar, m_nValue ) == 88 );
	static_assert( offsetof( ConVar, m_bHasMin ) == 92 );
	static_assert( offsetof( ConVar, m_fMinVal ) == 96 );
	static_assert( offsetof( ConVar, m_bHasMax ) == 100 );
	static_assert( offsetof( ConVar, m_fMaxVal ) == 104 );
	static_assert( offsetof( ConVar, m_fnChangeCallbacks ) == 112 );
	static_assert( sizeof( ConVar ) == 136 );
};
#pragma GCC diagnostic pop
