// Console variables and commands: values and their conversions, callbacks,
// registration with the console, deferred changes and command dispatch.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plin1/convar.h"
#include "host/cvar.h"
#include "plin1/icvar.h"
#include "host/kanvahost.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/plin1_interfaces.h"
#include "plin1/utlstring.h"
#include "tests/common/virtualslot.h"

namespace
{
//-----------------------------------------------------------------------------
// Helpers
//-----------------------------------------------------------------------------


int CountContaining( const std::vector<PlinTestLogLine_t> &lines, const std::string &text )
{
	// Counts matching lines, not occurrences: a line that holds the text twice still adds one.
	int n = 0;
	for ( const PlinTestLogLine_t &line : lines )
		n += line.text.find( text ) != std::string::npos;
	return n;
}

// Red goes in the lowest byte, so 1, 2, 3, 4 gives 0x04030201, or 67305985. The shifts are done
// unsigned because an alpha of 255 reaches the sign bit; 1, 2, 3, 255 comes out as -16580095.
int32_t Packed( uint8_t r, uint8_t g, uint8_t b, uint8_t a )
{
	return int32_t( uint32_t( r ) | uint32_t( g ) << 8 | uint32_t( b ) << 16 | uint32_t( a ) << 24 );
}

// A console that records which of its slots the module calls.
struct CvarCall_t
{
	// The slot numbers are the ones that the layout test below expects of ICvar, so a recorded 12
	// means RegisterConCommand.
	int m_nSlot;
	// Kept for comparing addresses; the recorder does not read through it later.
	const void *m_pObject;
	std::string m_Text;
	int m_nValue;
	float m_flValue;
};

// Stands in for a console without doing its work: calls are logged in order and answers come from
// the two public fields or a constant. Because queued values are only logged, a deferred change
// stays unapplied here.
class CRecordingCvar final : public ICvar
{
public:
	int32_t AllocateModuleIdentifier() override
	{
		Record( 11 );
		// A fixed identifier that the registration test looks for again in slots 35 and 14 and in
		// the registered objects.
		return 7;
	}
	// The name is stored as the call's text, which is where RegisteredNames finds it.
	void RegisterConCommand( ConCommandBase *p ) override { Record( 12, p, p->GetName() ); }
	void UnregisterConCommand( ConCommandBase *p ) override { Record( 13, p ); }
	void ReleaseModuleIdentifier( int32_t nId ) override { Record( 14, nullptr, "", nId ); }
	ConVar *FindVar( const char *pName ) override
	{
		Record( 18, nullptr, pName ? pName : "" );
		return m_pFound;
	}
	void CallGlobalChangeCallbacks( ConVar *pVar, const char *pOld, float flOld ) override
	{
		Record( 24, pVar, pOld, 0, flOld );
	}
	void ApplyPendingValues() override { Record( 34 ); }
	void UnregisterModuleConCommands( int32_t nId ) override { Record( 35, nullptr, "", nId ); }
	// With m_bAllowDeferred false, a variable with a deferred flag has to queue its change instead
	// of storing it.
	bool CanSetDeferredValues() override
	{
		Record( 38 );
		return m_bAllowDeferred;
	}
	void QueueDeferredStringValue( ConVar *pVar, const char *pValue ) override { Record( 39, pVar, pValue ); }
	void QueueDeferredIntValue( ConVar *pVar, int nValue ) override { Record( 40, pVar, "", nValue ); }
	void QueueDeferredFloatValue( ConVar *pVar, float flValue ) override { Record( 41, pVar, "", 0, flValue ); }
	void ProcessQueuedValues() override { Record( 43 ); }

	std::vector<int> Slots() const
	{
		std::vector<int> slots;
		for ( const CvarCall_t &call : m_Calls )
			slots.push_back( call.m_nSlot );
		return slots;
	}
	// Keeps the order of the calls, so the tests can check which object was handed over first.
	std::vector<std::string> RegisteredNames() const
	{
		std::vector<std::string> names;
		for ( const CvarCall_t &call : m_Calls )
		{
			if ( call.m_nSlot == 12 )
				names.push_back( call.m_Text );
		}
		return names;
	}

	// Tests clear this directly between phases, so that later checks see just the calls of the
	// step at hand.
	std::vector<CvarCall_t> m_Calls;
	bool m_bAllowDeferred = true;
	ConVar *m_pFound = nullptr;

private:
	// A null text is stored as an empty one, since a std::string may not be built from null.
	// Setting a deferred variable to null ends up here.
	void Record( int nSlot, const void *p = nullptr, const char *pText = "", int n = 0, float f = 0.0f )
	{
		m_Calls.push_back( { nSlot, p, pText ? pText : "", n, f } );
	}
};

// Registers the module for a scope; declare it after the objects it covers.
struct ScopedModuleRegistration
{
	explicit ScopedModuleRegistration( int64_t nFlagsToAdd = 0 ) { RegisterModuleConCommands( nFlagsToAdd ); }
	// Locals are destroyed in reverse order, so this runs while the objects declared before it
	// still exist and the console can let go of them.
	~ScopedModuleRegistration() { UnregisterModuleConCommands(); }
};

// What change callbacks saw.
struct ChangeSeen_t
{
	std::string m_Name;
	std::string m_OldText;
	float m_flOld;
	// Read back from the variable inside the callback, so it shows that the new value is stored
	// before callbacks run.
	std::string m_NewText;
};
// Two lists let a test tell which of two installed callbacks ran. SetUp empties them because they
// outlive each test.
std::vector<ChangeSeen_t> g_ChangesA, g_ChangesB;

void RecordChange( std::vector<ChangeSeen_t> &changes, IConVar *pVar, const char *pOld, float flOld )
{
	// The callback is handed just the old value; the new one is fetched through a reference bound
	// to the same variable.
	ConVarRef ref( pVar );
	changes.push_back( { pVar->GetName(), pOld, flOld, ref.GetString() } );
}
// ChangeA and ChangeB are separate functions because a variable refuses to install the same
// callback twice.
void ChangeA( IConVar *pVar, const char *pOld, float flOld ) { RecordChange( g_ChangesA, pVar, pOld, flOld ); }
void ChangeB( IConVar *pVar, const char *pOld, float flOld ) { RecordChange( g_ChangesB, pVar, pOld, flOld ); }

// Gives each test its own host console in place of the global one, and captures the log so
// warnings can be counted. GoogleTest builds a new fixture object per test, so registered objects
// and queued values do not carry over, but the file's static variables do.
class ConsoleTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		m_pSavedCVar = g_pCVar;
		g_pCVar = &m_Console;
		g_ChangesA.clear();
		g_ChangesB.clear();
		PlinTest_CaptureLog( true );
	}
	void TearDown() override
	{
		// Must come before the global console pointer is put back, so that the objects are let go
		// by the console that holds them. It does nothing if the test has already unregistered.
		UnregisterModuleConCommands();
		g_pCVar = m_pSavedCVar;
		PlinTest_CaptureLog( false );
	}

	CHostCvar m_Console;
	// Unused until a test points g_pCVar at it; SetUp installs m_Console.
	CRecordingCvar m_Recorder;
	ICvar *m_pSavedCVar = nullptr;
};

// Objects made at load, waiting on the module's pending list.
int g_nStaticCommandRuns = 0;
// The count runs on across tests, so a test compares it with the value it read beforehand.
void StaticCommand()
{
	++g_nStaticCommandRuns;
}
// Constructed before any fixture exists, so it waits on the pending list and is handed to
// whichever console a test registers with. It keeps its value between tests; one that changes it
// must reset it.
ConVar test_static_var( "test_static_var", "7", FCVAR_ARCHIVE, "A variable made at load" );
ConCommand test_static_cmd( "test_static_cmd", StaticCommand, "A command made at load" );
// The unlinked flag keeps this one from being handed to a console, which the registration tests
// check by looking for its name.
ConVar test_static_unlinked( "test_static_unlinked", "1", FCVAR_UNLINKED );
} // namespace

//-----------------------------------------------------------------------------
// Binary layout
//-----------------------------------------------------------------------------

namespace
{
// Deriving from ConVar is what makes this table possible: C++ lets a derived class form pointers
// to protected members only through its own name. Nothing is constructed, as Get is static.
struct ConVarProtectedSlots : ConVar
{
	static std::vector<std::pair<const char *, int>> Get()
	{
		// The two Create overloads need a cast to pick one by its signature; the first lands in
		// slot 12 and the longer one in slot 29.
		return {
			{ "ConCommandBase::Create", VirtualSlotOf( static_cast<void ( ConCommandBase::* )( const char *, const char *, int64_t )>( &ConVarProtectedSlots::Create ) ) },
			{ "ApplyStringValue", VirtualSlotOf( &ConVarProtectedSlots::ApplyStringValue ) },
			{ "ApplyFloatValue", VirtualSlotOf( &ConVarProtectedSlots::ApplyFloatValue ) },
			{ "ApplyIntValue", VirtualSlotOf( &ConVarProtectedSlots::ApplyIntValue ) },
			{ "ApplyColorValue", VirtualSlotOf( &ConVarProtectedSlots::ApplyColorValue ) },
			{ "ApplyBounds", VirtualSlotOf( &ConVarProtectedSlots::ApplyBounds ) },
			{ "StoreStringValue", VirtualSlotOf( &ConVarProtectedSlots::StoreStringValue ) },
			{ "ConVar::Create", VirtualSlotOf( static_cast<void ( ConVar::* )( const char *, const char *, int64_t, const char *, bool, float, bool, float, FnChangeCallback_t )>( &ConVarProtectedSlots::Create ) ) },
		};
	}
};
} // namespace

// Calls across the module boundary go by position in the virtual table, so adding, removing or
// reordering a virtual method shifts those after it and breaks callers. ConCommand and ConVar both
// start their own methods at 14 because each extends the same base separately.
TEST( ConVarLayout, VirtualSlotsAreTheConsolesNumbers )
{
	// ConVar has two tables, one from its base and one from IConVar, which is why its text setter
	// is slot 16 in one and slot 0 in the other.
	const struct
	{
		const char *m_pName;
		int m_nExpected;
		int m_nSlot;
	} slots[] = {
		{ "IsCommandKind", 2, VirtualSlotOf( &ConCommandBase::IsCommandKind ) },
		{ "Reserved3", 3, VirtualSlotOf( &ConCommandBase::Reserved3 ) },
		{ "HasAnyFlag", 4, VirtualSlotOf( &ConCommandBase::HasAnyFlag ) },
		{ "SetFlagBits", 5, VirtualSlotOf( &ConCommandBase::SetFlagBits ) },
		{ "ClearFlagBits", 6, VirtualSlotOf( &ConCommandBase::ClearFlagBits ) },
		{ "GetFlagBits", 7, VirtualSlotOf( &ConCommandBase::GetFlagBits ) },
		{ "GetName", 8, VirtualSlotOf( &ConCommandBase::GetName ) },
		{ "GetHelp", 9, VirtualSlotOf( &ConCommandBase::GetHelp ) },
		{ "HasBeenRegistered", 10, VirtualSlotOf( &ConCommandBase::HasBeenRegistered ) },
		{ "GetModuleIdentifier", 11, VirtualSlotOf( &ConCommandBase::GetModuleIdentifier ) },
		{ "Init", 13, VirtualSlotOf( &ConCommandBase::Init ) },
		{ "SuggestCompletions", 14, VirtualSlotOf( &ConCommand::SuggestCompletions ) },
		{ "HasCompletion", 15, VirtualSlotOf( &ConCommand::HasCompletion ) },
		{ "RunCommand", 16, VirtualSlotOf( &ConCommand::RunCommand ) },
		{ "ConVar::GetName", 8, VirtualSlotOf( &ConVar::GetName ) },
		{ "GetBaseVariableName", 14, VirtualSlotOf( &ConVar::GetBaseVariableName ) },
		{ "GetSplitScreenSlot", 15, VirtualSlotOf( &ConVar::GetSplitScreenSlot ) },
		{ "SetValue(text)", 16, VirtualSlotOf( static_cast<void ( ConVar::* )( const char * )>( &ConVar::SetValue ) ) },
		{ "SetValue(float)", 17, VirtualSlotOf( static_cast<void ( ConVar::* )( float )>( &ConVar::SetValue ) ) },
		{ "SetValue(int)", 18, VirtualSlotOf( static_cast<void ( ConVar::* )( int )>( &ConVar::SetValue ) ) },
		{ "SetValue(colour)", 19, VirtualSlotOf( static_cast<void ( ConVar::* )( Color )>( &ConVar::SetValue ) ) },
		{ "GetFloat", 20, VirtualSlotOf( &ConVar::GetFloat ) },
		{ "GetInt", 21, VirtualSlotOf( &ConVar::GetInt ) },
		{ "GetBool", 22, VirtualSlotOf( &ConVar::GetBool ) },
		{ "IConVar::SetValue(text)", 0, VirtualSlotOf( static_cast<void ( IConVar::* )( const char * )>( &IConVar::SetValue ) ) },
		{ "IConVar::SetValue(float)", 1, VirtualSlotOf( static_cast<void ( IConVar::* )( float )>( &IConVar::SetValue ) ) },
		{ "IConVar::SetValue(int)", 2, VirtualSlotOf( static_cast<void ( IConVar::* )( int )>( &IConVar::SetValue ) ) },
		{ "IConVar::SetValue(colour)", 3, VirtualSlotOf( static_cast<void ( IConVar::* )( Color )>( &IConVar::SetValue ) ) },
		{ "IConVar::GetName", 4, VirtualSlotOf( &IConVar::GetName ) },
		{ "IConVar::GetBaseVariableName", 5, VirtualSlotOf( &IConVar::GetBaseVariableName ) },
		{ "IConVar::HasAnyFlag", 6, VirtualSlotOf( &IConVar::HasAnyFlag ) },
		{ "IConVar::GetSplitScreenSlot", 7, VirtualSlotOf( &IConVar::GetSplitScreenSlot ) },
		{ "IConVar::SetFlagBits", 8, VirtualSlotOf( &IConVar::SetFlagBits ) },
		{ "ICommandCallback", 0, VirtualSlotOf( &ICommandCallback::CommandCallback ) },
		{ "ICommandCompletionCallback", 0, VirtualSlotOf( &ICommandCompletionCallback::CommandCompletionCallback ) },
		{ "IConCommandBaseAccessor", 0, VirtualSlotOf( &IConCommandBaseAccessor::RegisterConCommandBase ) },
		{ "ICvar::AllocateModuleIdentifier", 11, VirtualSlotOf( &ICvar::AllocateModuleIdentifier ) },
		{ "ICvar::RegisterConCommand", 12, VirtualSlotOf( &ICvar::RegisterConCommand ) },
		{ "ICvar::UnregisterConCommand", 13, VirtualSlotOf( &ICvar::UnregisterConCommand ) },
		{ "ICvar::ReleaseModuleIdentifier", 14, VirtualSlotOf( &ICvar::ReleaseModuleIdentifier ) },
		{ "ICvar::FindVar", 18, VirtualSlotOf( &ICvar::FindVar ) },
		{ "ICvar::CallGlobalChangeCallbacks", 24, VirtualSlotOf( &ICvar::CallGlobalChangeCallbacks ) },
		{ "ICvar::ApplyPendingValues", 34, VirtualSlotOf( &ICvar::ApplyPendingValues ) },
		{ "ICvar::UnregisterModuleConCommands", 35, VirtualSlotOf( &ICvar::UnregisterModuleConCommands ) },
		{ "ICvar::CanSetDeferredValues", 38, VirtualSlotOf( &ICvar::CanSetDeferredValues ) },
		{ "ICvar::QueueDeferredStringValue", 39, VirtualSlotOf( &ICvar::QueueDeferredStringValue ) },
		{ "ICvar::QueueDeferredIntValue", 40, VirtualSlotOf( &ICvar::QueueDeferredIntValue ) },
		{ "ICvar::QueueDeferredFloatValue", 41, VirtualSlotOf( &ICvar::QueueDeferredFloatValue ) },
		{ "ICvar::ProcessQueuedValues", 43, VirtualSlotOf( &ICvar::ProcessQueuedValues ) },
	};
	for ( const auto &row : slots )
		EXPECT_EQ( row.m_nSlot, row.m_nExpected ) << row.m_pName;

	// Rows are matched by position with those from ConVarProtectedSlots::Get, so both lists must
	// keep the same order.
	const std::pair<const char *, int> protectedSlots[] = {
		{ "ConCommandBase::Create", 12 },
		{ "ApplyStringValue", 23 },
		{ "ApplyFloatValue", 24 },
		{ "ApplyIntValue", 25 },
		{ "ApplyColorValue", 26 },
		{ "ApplyBounds", 27 },
		{ "StoreStringValue", 28 },
		{ "ConVar::Create", 29 },
	};
	std::vector<std::pair<const char *, int>> actual = ConVarProtectedSlots::Get();
	// Asserted rather than expected, because the loop indexes the shorter table with the length of
	// the other.
	ASSERT_EQ( actual.size(), ARRAYSIZE( protectedSlots ) );
	for ( size_t i = 0; i < actual.size(); ++i )
		EXPECT_EQ( actual[i].second, protectedSlots[i].second ) << protectedSlots[i].first;
}

TEST( ConVarLayout, VariableInterfaceFollowsTheBaseFields )
{
	ConVar var( "test_layout", "1", FCVAR_UNLINKED );
	const char *pVar = reinterpret_cast<const char *>( &var );
	// Casting to the second base moves the pointer to that subobject, and the char pointers make
	// the difference a byte count. Adding a field to the first base would move it.
	EXPECT_EQ( reinterpret_cast<const char *>( static_cast<IConVar *>( &var ) ) - pVar, 48 );
}

//-----------------------------------------------------------------------------
// Values
//-----------------------------------------------------------------------------

TEST( ConVarCreate, DefaultTextGivesEveryForm )
{
	// Three or four integers from 0 to 255 make a colour, with alpha 255 when the fourth is
	// missing. The float form is then the packed integer converted to float, not the first
	// component: "1 2 3" does not give 1.0.
	const struct
	{
		const char *m_pDefault;
		float m_flValue;
		int m_nValue;
	} cases[] = {
		{ "1 2 3", float( Packed( 1, 2, 3, 255 ) ), Packed( 1, 2, 3, 255 ) },
		{ "0x10 0x20 0x30 0x40", float( Packed( 0x10, 0x20, 0x30, 0x40 ) ), Packed( 0x10, 0x20, 0x30, 0x40 ) },
		{ "255 255 255 0", float( Packed( 255, 255, 255, 0 ) ), Packed( 255, 255, 255, 0 ) },
		{ "1 2", 1.0f, 1 },          // two numbers are not a colour
		{ "1 2 256", 1.0f, 1 },      // components stay within 0-255
		{ "1 -2 3", 1.0f, 1 },
		{ "3.7", 3.7f, 3 },
		{ "-2.5", -2.5f, -2 },
		{ "1e3", 1000.0f, 1 },       // the integer is read on its own, as decimal
		{ "abc", 0.0f, 0 },
		{ "", 0.0f, 0 },
		{ nullptr, 0.0f, 0 },
	};
	for ( const auto &c : cases )
	{
		ConVar var( "test_create", c.m_pDefault, FCVAR_NONE );
		// The name used in failure messages; a null pointer cannot be streamed as text.
		const char *pText = c.m_pDefault ? c.m_pDefault : "null";
		EXPECT_EQ( var.GetFloat(), c.m_flValue ) << pText;
		EXPECT_EQ( var.GetInt(), c.m_nValue ) << pText;
		// A null default reads back as an empty text, so callers of GetString and GetDefault get a
		// usable pointer.
		EXPECT_STREQ( var.GetString(), c.m_pDefault ? c.m_pDefault : "" ) << pText;
		EXPECT_STREQ( var.GetDefault(), c.m_pDefault ? c.m_pDefault : "" ) << pText;
	}

	// Bounds are not applied to the default.
	ConVar bounded( "test_create_bounded", "9", FCVAR_NONE, "", true, 0.0f, true, 4.0f );
	EXPECT_EQ( bounded.GetFloat(), 9.0f );
}

TEST( ConVarCreate, InfiniteDefaultBecomesTheLargestFloatWithOneWarning )
{
	PlinTest_CaptureLog( true );
	// 1e39 is above the largest float, about 3.4e38, so it turns infinite on conversion and joins
	// the other three.
	for ( const char *pDefault : { "inf", "-inf", "nan", "1e39" } )
	{
		ConVar var( "test_infinite", pDefault, FCVAR_NONE );
		// The sign is not kept: "-inf" becomes the largest positive float too, and so does "nan".
		EXPECT_EQ( var.GetFloat(), FLT_MAX ) << pDefault;
		std::vector<PlinTestLogLine_t> log = PlinTest_TakeLog();
		// The log is taken in each round, so one line here means one warning per variable.
		ASSERT_EQ( log.size(), 1u ) << pDefault;
		EXPECT_EQ( log[0].text, "ConVar(test_infinite) defined with infinite float value (" + std::string( pDefault ) + ")\n" );
	}
	PlinTest_CaptureLog( false );
}

TEST( ConVarSet, TextIsConvertedAndClamped )
{
	// With bounds of 0 to 4, a number out of range is replaced and its text rewritten with six
	// decimals, so "5" is stored as "4.000000". A number in range keeps its spelling, as "2.5" and
	// "4" do. "junk" reads as 0, which is in range, so the word itself stays as the text.
	const struct
	{
		const char *m_pText;
		float m_flValue;
		int m_nValue;
		const char *m_pStored;
		int m_nWarnings;
	} cases[] = {
		{ "5", 4.0f, 4, "4.000000", 0 },
		{ "-1", 0.0f, 0, "0.000000", 0 },
		{ "2.5", 2.5f, 2, "2.5", 0 },
		{ "4", 4.0f, 4, "4", 0 },
		{ "inf", 4.0f, 4, "4.000000", 1 },
		{ "junk", 0.0f, 0, "junk", 0 },
		{ "", 0.0f, 0, "", 0 },
		{ nullptr, 0.0f, 0, "", 0 },
		// A colour sets the integer and float forms as a colour default does, unclamped.
		{ "1 2 3", float( Packed( 1, 2, 3, 255 ) ), Packed( 1, 2, 3, 255 ), "1 2 3", 0 },
	};
	PlinTest_CaptureLog( true );
	for ( const auto &c : cases )
	{
		// A new variable for each case, so no case depends on the value left by the one before.
		ConVar var( "test_bounded", "1", FCVAR_NONE, "", true, 0.0f, true, 4.0f );
		const char *pText = c.m_pText ? c.m_pText : "null";
		var.SetValue( c.m_pText );
		EXPECT_EQ( var.GetFloat(), c.m_flValue ) << pText;
		EXPECT_EQ( var.GetInt(), c.m_nValue ) << pText;
		EXPECT_STREQ( var.GetString(), c.m_pStored ) << pText;
		std::vector<PlinTestLogLine_t> log = PlinTest_TakeLog();
		EXPECT_EQ( CountContaining( log, "Warning:  test_bounded = 'inf' is infinite, clamping value.\n" ), c.m_nWarnings ) << pText;
		// The total is checked as well, so a warning with other wording would also fail the case.
		EXPECT_EQ( int( log.size() ), c.m_nWarnings ) << pText;
	}
	PlinTest_CaptureLog( false );
}

TEST( ConVarSet, IntAndFloatAreClamped )
{
	// The setter decides the text: an integer clamped to 4 is stored as "4", a float clamped to 4
	// as "4.000000".
	const struct
	{
		bool m_bInt;
		float m_flSet;
		float m_flValue;
		int m_nValue;
		const char *m_pStored;
	} cases[] = {
		{ true, 5, 4.0f, 4, "4" },
		{ true, -3, 0.0f, 0, "0" },
		{ true, 2, 2.0f, 2, "2" },
		{ false, 5.5f, 4.0f, 4, "4.000000" },
		{ false, 2.25f, 2.25f, 2, "2.250000" },
		{ false, -7.0f, 0.0f, 0, "0.000000" },
	};
	for ( const auto &c : cases )
	{
		ConVar var( "test_bounded", "1", FCVAR_NONE, "", true, 0.0f, true, 4.0f );
		// One float field serves both setters; the integers in the table are small enough to pass
		// through it exactly.
		if ( c.m_bInt )
			var.SetValue( int( c.m_flSet ) );
		else
			var.SetValue( c.m_flSet );
		EXPECT_EQ( var.GetFloat(), c.m_flValue ) << c.m_flSet;
		EXPECT_EQ( var.GetInt(), c.m_nValue ) << c.m_flSet;
		EXPECT_STREQ( var.GetString(), c.m_pStored ) << c.m_flSet;
	}
}

TEST( ConVarSet, ValuesBeyondTheIntRangeSaturate )
{
	ConVar var( "test_wide", "0", FCVAR_NONE );
	// 3e9 is above INT_MAX, which is 2147483647. Converting such a float to int directly is
	// undefined in C++, so the variable has to limit it first.
	var.SetValue( "3e9" );
	EXPECT_EQ( var.GetInt(), INT_MAX );
	var.SetValue( -3e9f );
	EXPECT_EQ( var.GetInt(), INT_MIN );
	// NaN stays in the float form, but the integer form needs a definite value and becomes 0.
	var.SetValue( std::nanf( "" ) );
	EXPECT_TRUE( std::isnan( var.GetFloat() ) );
	EXPECT_EQ( var.GetInt(), 0 );
	// The text is first replaced by FLT_MAX, which in turn saturates the integer form.
	var.SetValue( "inf" );   // the largest float
	EXPECT_EQ( var.GetInt(), INT_MAX );
}

TEST( ConVarSet, LargeFloatsKeepTheirWholeText )
{
	// Written out with six decimals, -FLT_MAX takes 47 characters: a sign, 39 digits, the point
	// and the decimals. A buffer without room for these and the terminator would cut the text.
	for ( float f : { 1e30f, -FLT_MAX, FLT_MAX } )
	{
		ConVar var( "test_large", "0", FCVAR_NONE );
		var.SetValue( f );
		// Reading the text back must give exactly the same float; a cut text would give a smaller
		// one.
		EXPECT_EQ( strtof( var.GetString(), nullptr ), f ) << var.GetString();
	}
	// Only the upper bound is in force. This covers the text written after clamping, which is also
	// long: 1e25 has 26 digits before the point.
	ConVar clamped( "test_large_clamped", "0", FCVAR_NONE, "", false, 0.0f, true, 1e25f );
	clamped.SetValue( "1e30" );
	EXPECT_EQ( strtof( clamped.GetString(), nullptr ), 1e25f ) << clamped.GetString();
}

// A colour text is integers separated by white space; numbers joined by signs or
// other characters are an ordinary value and meet the variable's bounds.
TEST( ConVarSet, ColourTextNeedsWhiteSpaceBetweenItsIntegers )
{
	// Components follow the C prefixes, so 0x10 and 020 are both 16. Where the text is no colour,
	// the leading number counts and meets the bounds of 0 to 4: "72+7+7+7" reads 72 and is stored
	// as "4.000000", while "1,2,3" reads 1 and keeps its text.
	const struct
	{
		const char *m_pText;
		bool m_bColour;
		int32_t m_nColour;   // when a colour
		float m_flValue;     // when not: the bounded float
		const char *m_pStored;
	} cases[] = {
		{ "1 2 3", true, Packed( 1, 2, 3, 255 ), 0, "1 2 3" },
		{ "0x10 020 3 4", true, Packed( 16, 16, 3, 4 ), 0, "0x10 020 3 4" },
		{ " \t1\n2  3 ", true, Packed( 1, 2, 3, 255 ), 0, " \t1\n2  3 " },
		{ "+1 2 3", true, Packed( 1, 2, 3, 255 ), 0, "+1 2 3" },
		{ "1 2 3 4 5", true, Packed( 1, 2, 3, 4 ), 0, "1 2 3 4 5" },    // at most four are read
		{ "1 2 3 abc", true, Packed( 1, 2, 3, 255 ), 0, "1 2 3 abc" },  // reading stops at a word
		{ "09+6", false, 0, 4.0f, "4.000000" },
		{ "72+7+7+7", false, 0, 4.0f, "4.000000" },
		{ "0-0-0", false, 0, 0.0f, "0-0-0" },
		{ "1+2 3 4", false, 0, 1.0f, "1+2 3 4" },
		{ "1 2 3.5", false, 0, 1.0f, "1 2 3.5" },
		{ "1 2 3x", false, 0, 1.0f, "1 2 3x" },
		{ "1,2,3", false, 0, 1.0f, "1,2,3" },
		{ "0x 1 2", false, 0, 0.0f, "0x 1 2" },
	};
	for ( const auto &c : cases )
	{
		// The bounds show which path was taken, since a colour passes them untouched and an
		// ordinary number does not.
		ConVar var( "test_bounded", "1", FCVAR_NONE, "", true, 0.0f, true, 4.0f );
		var.SetValue( c.m_pText );
		EXPECT_EQ( var.GetInt(), c.m_bColour ? c.m_nColour : int( c.m_flValue ) ) << c.m_pText;
		EXPECT_EQ( var.GetFloat(), c.m_bColour ? float( c.m_nColour ) : c.m_flValue ) << c.m_pText;
		EXPECT_STREQ( var.GetString(), c.m_pStored ) << c.m_pText;

		// A default is read the same way (and is never bounded).
		ConVar byDefault( "test_colour_default", c.m_pText, FCVAR_NONE );
		// For a text that is no colour, the default's integer form is read in base 10 and left
		// unbounded: "09+6" gives 9 here but 4 through the setter.
		EXPECT_EQ( byDefault.GetInt(), c.m_bColour ? c.m_nColour : int( strtol( c.m_pText, nullptr, 10 ) ) ) << c.m_pText;
	}
}

TEST( ConVarSet, ColourSetterPacksRedFirst )
{
	ConVar var( "test_colour", "0 0 0", FCVAR_NONE );
	var.SetValue( Color( 1, 2, 3, 4 ) );
	EXPECT_EQ( var.GetInt(), Packed( 1, 2, 3, 4 ) );
	// The packed value 67305985 needs more digits than a float holds, so it is compared with the
	// same conversion and not with the integer.
	EXPECT_EQ( var.GetFloat(), float( Packed( 1, 2, 3, 4 ) ) );
	// The colour setter stores the packed integer in decimal, not the components. A later reading
	// of this text as a setting would see one number, not a colour.
	EXPECT_STREQ( var.GetString(), "67305985" );
	EXPECT_EQ( var.GetColor().GetRawColor(), Color( 1, 2, 3, 4 ).GetRawColor() );
}

TEST( ConVarSet, FlagsAndDefaults )
{
	ConVar var( "test_flags", "3", FCVAR_ARCHIVE | FCVAR_CHEAT, "help" );
	EXPECT_FALSE( var.IsCommandKind() );
	// One matching bit is enough: FCVAR_CHEAT is set and FCVAR_USER is not.
	EXPECT_TRUE( var.HasAnyFlag( FCVAR_CHEAT | FCVAR_USER ) );
	EXPECT_FALSE( var.HasAnyFlag( FCVAR_USER ) );
	var.SetFlagBits( FCVAR_USER );
	var.ClearFlagBits( FCVAR_CHEAT );
	EXPECT_EQ( var.GetFlagBits(), FCVAR_ARCHIVE | FCVAR_USER );
	// The interface has its own slot for this method, so it is checked that both routes see the
	// same flags.
	EXPECT_TRUE( static_cast<IConVar &>( var ).HasAnyFlag( FCVAR_USER ) );
	EXPECT_STREQ( var.GetHelp(), "help" );
	EXPECT_STREQ( static_cast<IConVar &>( var ).GetBaseVariableName(), "test_flags" );
	EXPECT_EQ( var.GetSplitScreenSlot(), 0 );

	var.SetValue( 8 );
	// Restores the text as well as the numbers, which is why "3" is expected back after 8.
	var.ResetToDefault();
	EXPECT_EQ( var.GetInt(), 3 );
	EXPECT_STREQ( var.GetString(), "3" );
	EXPECT_TRUE( var.GetBool() );
	var.SetValue( 0.0f );
	EXPECT_FALSE( var.GetBool() );
	var.SetValue( 0.5f );
	EXPECT_FALSE( var.GetBool() );   // the integer form decides
	// Any integer form other than zero counts as true, negative ones included.
	var.SetValue( -1 );
	EXPECT_TRUE( var.GetBool() );

	float flBound = -1.0f;
	ConVar bounded( "test_flags_bounded", "1", FCVAR_NONE, "", true, -2.0f, false, 9.0f );
	EXPECT_TRUE( bounded.GetMinimum( &flBound ) );
	EXPECT_EQ( flBound, -2.0f );
	EXPECT_FALSE( bounded.GetMaximum( &flBound ) );
	// The bound is written even though the answer is false, because it is not in force. Callers
	// must go by the answer and not by whether the number changed.
	EXPECT_EQ( flBound, 9.0f );

	// A null name and a missing help text both read back as empty texts.
	ConVar nameless( nullptr, "1", FCVAR_NONE );
	EXPECT_STREQ( nameless.GetName(), "" );
	EXPECT_STREQ( nameless.GetHelp(), "" );
}

TEST( ConVarSet, SplitScreenCopyNamesItsBase )
{
	ConVar base( "test_ss", "1", FCVAR_SS );
	// The copy for slot 1 has a name of its own ending in 2, but reports the base variable's name,
	// so a caller can get from the copy back to the setting it belongs to.
	CSplitScreenAddedConVar second( 1, "test_ss2", &base, "1", FCVAR_SS_ADDED );
	EXPECT_STREQ( second.GetName(), "test_ss2" );
	EXPECT_STREQ( second.GetBaseVariableName(), "test_ss" );
	EXPECT_EQ( static_cast<IConVar &>( second ).GetSplitScreenSlot(), 1 );
}

//-----------------------------------------------------------------------------
// Change callbacks
//-----------------------------------------------------------------------------

TEST_F( ConsoleTest, ChangeCallbacksSeeTheOldValues )
{
	std::vector<std::string> globalOld;
	// Runs for changes to any variable that reports to this console; here it must fire once for
	// each change that the variable's own callbacks see.
	m_Console.AddGlobalChangeCallback( [&]( ConVar *, const char *pOld, float ) { globalOld.push_back( pOld ); } );

	// One callback comes through the constructor and the other through InstallChangeCallback; both
	// must run for the same change.
	ConVar var( "test_cb", "1", FCVAR_NONE, "", ChangeA );
	var.InstallChangeCallback( ChangeB, false );
	var.SetValue( "2.5" );
	ASSERT_EQ( g_ChangesA.size(), 1u );
	ASSERT_EQ( g_ChangesB.size(), 1u );
	EXPECT_EQ( g_ChangesA[0].m_Name, "test_cb" );
	EXPECT_EQ( g_ChangesA[0].m_OldText, "1" );
	EXPECT_EQ( g_ChangesA[0].m_flOld, 1.0f );
	EXPECT_EQ( g_ChangesA[0].m_NewText, "2.5" );
	EXPECT_EQ( globalOld, std::vector<std::string>{ "1" } );

	// An unchanged float or integer runs nothing; a text always stores.
	const struct
	{
		// The steps act on one variable in turn, so each depends on the value left before it.
		// Integer 3 after float 3.0 changes neither form and runs nothing, whereas the text "4"
		// runs the callbacks although the value is already 4.
		const char *m_pWhat;
		void ( *m_pfnSet )( ConVar & );
		size_t m_nNewCalls;
	} steps[] = {
		{ "float 3", []( ConVar &v ) { v.SetValue( 3.0f ); }, 1 },
		{ "float 3 again", []( ConVar &v ) { v.SetValue( 3.0f ); }, 0 },
		{ "int 3 (equal to both forms)", []( ConVar &v ) { v.SetValue( 3 ); }, 0 },
		{ "int 4", []( ConVar &v ) { v.SetValue( 4 ); }, 1 },
		{ "int 4 again", []( ConVar &v ) { v.SetValue( 4 ); }, 0 },
		{ "text 4", []( ConVar &v ) { v.SetValue( "4" ); }, 1 },
	};
	for ( const auto &step : steps )
	{
		size_t nBefore = g_ChangesA.size();
		step.m_pfnSet( var );
		// Compares the growth of the list, since it already holds the entry from the change above.
		EXPECT_EQ( g_ChangesA.size() - nBefore, step.m_nNewCalls ) << step.m_pWhat;
	}
	EXPECT_EQ( g_ChangesA.size(), g_ChangesB.size() );
	EXPECT_EQ( globalOld.size(), g_ChangesA.size() );
}

TEST_F( ConsoleTest, NeverAsStringKeepsItsTextAndRunsNoCallback )
{
	int nGlobal = 0;
	m_Console.AddGlobalChangeCallback( [&]( ConVar *, const char *, float ) { ++nGlobal; } );
	// This flag leaves the numbers settable but freezes the text at the default and silences both
	// kinds of callback, whichever setter is used.
	ConVar var( "test_nas", "1", FCVAR_NEVER_AS_STRING, "", ChangeA );
	var.SetValue( 5 );
	var.SetValue( 2.5f );
	var.SetValue( "7" );
	EXPECT_EQ( var.GetInt(), 7 );
	EXPECT_EQ( var.GetFloat(), 7.0f );
	// The text no longer tells the value, so code that shows such a variable has to read its
	// numbers.
	EXPECT_STREQ( var.GetString(), "1" );
	EXPECT_TRUE( g_ChangesA.empty() );
	EXPECT_EQ( nGlobal, 0 );
}

TEST_F( ConsoleTest, InstallChangeCallbackRefusesNullAndDuplicates )
{
	ConVar var( "test_install", "6", FCVAR_NONE );
	// With true as the second argument the callback runs during installation, and the current
	// value is passed as the old one because nothing has changed.
	var.InstallChangeCallback( ChangeA, true );
	ASSERT_EQ( g_ChangesA.size(), 1u );   // called at once with the current value
	EXPECT_EQ( g_ChangesA[0].m_OldText, "6" );
	EXPECT_EQ( g_ChangesA[0].m_flOld, 6.0f );

	// A refused callback is not run either, even though an immediate call is requested: the count
	// of changes seen stays at 1.
	var.InstallChangeCallback( ChangeA, true );
	var.InstallChangeCallback( nullptr, true );
	EXPECT_EQ( var.GetChangeCallbackCount(), 1 );
	EXPECT_EQ( g_ChangesA.size(), 1u );
	std::vector<PlinTestLogLine_t> log = PlinTest_TakeLog();
	EXPECT_EQ( CountContaining( log, "InstallChangeCallback ignoring duplicate change callback!!!\n" ), 1 );
	EXPECT_EQ( CountContaining( log, "InstallChangeCallback called with NULL callback, ignoring!!!\n" ), 1 );

	var.InstallChangeCallback( ChangeB, false );
	var.RemoveChangeCallback( ChangeA );
	var.SetValue( "1" );
	// After the removal the change reaches ChangeB alone, so both lists end with one entry.
	EXPECT_EQ( g_ChangesA.size(), 1u );
	EXPECT_EQ( g_ChangesB.size(), 1u );
}

namespace
{
// Set just for the length of the test below; the callback changes the variable through it.
ConVar *g_pReentrantVar = nullptr;
std::vector<std::string> g_ReentrantOld;
void ChangeAgain( IConVar *, const char *pOld, float )
{
	g_ReentrantOld.push_back( pOld );
	// Holds only in the outermost call, after its first entry, so the nested change does not start
	// another one and the recursion ends.
	if ( g_ReentrantOld.size() == 1 )
		g_pReentrantVar->SetValue( std::string( 300, 'x' ).c_str() );
	// The outer call's old text must still be readable after the nested change.
	g_ReentrantOld.push_back( pOld );
}
} // namespace

TEST( ConVarCallbacks, ACallbackMayChangeTheVariableAgain )
{
	// The lengths go from 200 to 6 to 300 characters, so the nested change stores a text longer
	// than any before it while the outer call still uses the old one.
	std::string longDefault( 200, 'd' );
	ConVar var( "test_reentrant", longDefault.c_str(), FCVAR_NONE, "", ChangeAgain );
	g_pReentrantVar = &var;
	g_ReentrantOld.clear();
	var.SetValue( "medium" );
	// The outer call adds the default, its nested change adds "medium" twice, and the outer call
	// then adds the default again. A buffer shared by both calls would spoil the last entry.
	EXPECT_EQ( g_ReentrantOld, ( std::vector<std::string>{ longDefault, "medium", "medium", longDefault } ) );
	// The nested change is the last to store, so its text remains once the outer setter returns.
	EXPECT_EQ( std::string( var.GetString() ), std::string( 300, 'x' ) );
	g_pReentrantVar = nullptr;
}

//-----------------------------------------------------------------------------
// Registration
//-----------------------------------------------------------------------------

TEST_F( ConsoleTest, RegistrationCallsTheConsoleSlotsInOrder )
{
	ConVar a( "test_order_a", "1" );
	ConCommand b( "test_order_b", StaticCommand );
	// Switched after the objects are made, so they are already waiting when the recorder takes
	// over.
	g_pCVar = &m_Recorder;

	RegisterModuleConCommands( FCVAR_NOTIFY );
	std::vector<int> slots = m_Recorder.Slots();
	// The least possible is one identifier request, these two objects, and the two closing calls.
	ASSERT_GE( slots.size(), 5u );
	EXPECT_EQ( slots.front(), 11 );
	// Pending values are applied only after the objects have been handed over, and queued values
	// last of all. Settings that wait for an object need it to be registered first.
	EXPECT_EQ( slots[slots.size() - 2], 34 );
	EXPECT_EQ( slots.back(), 43 );
	for ( size_t i = 1; i + 2 < slots.size(); ++i )
		EXPECT_EQ( slots[i], 12 ) << i;

	// The object constructed last comes first; objects made at load follow.
	std::vector<std::string> names = m_Recorder.RegisteredNames();
	ASSERT_GE( names.size(), 4u );
	EXPECT_EQ( names[0], "test_order_b" );
	EXPECT_EQ( names[1], "test_order_a" );
	EXPECT_NE( std::find( names.begin(), names.end(), "test_static_var" ), names.end() );
	EXPECT_EQ( std::find( names.begin(), names.end(), "test_static_unlinked" ), names.end() );
	// The flags passed to the registration are added to the objects handed over, commands as well
	// as variables.
	EXPECT_TRUE( a.HasAnyFlag( FCVAR_NOTIFY ) );
	EXPECT_TRUE( b.HasAnyFlag( FCVAR_NOTIFY ) );
	EXPECT_EQ( a.GetModuleIdentifier(), 7 );

	// Registering again while registered does nothing.
	m_Recorder.m_Calls.clear();
	RegisterModuleConCommands();
	EXPECT_TRUE( m_Recorder.m_Calls.empty() );

	UnregisterModuleConCommands();
	// The objects are let go first, by identifier, and only then is the identifier released; in
	// the other order the console would be asked to remove objects of an identifier it no longer
	// knows.
	ASSERT_EQ( m_Recorder.m_Calls.size(), 2u );
	EXPECT_EQ( m_Recorder.m_Calls[0].m_nSlot, 35 );
	EXPECT_EQ( m_Recorder.m_Calls[0].m_nValue, 7 );
	EXPECT_EQ( m_Recorder.m_Calls[1].m_nSlot, 14 );
	EXPECT_EQ( m_Recorder.m_Calls[1].m_nValue, 7 );
	// -1 marks an object that belongs to no registered module.
	EXPECT_EQ( a.GetModuleIdentifier(), -1 );

	// A second unregistration, and anything without a console, does nothing.
	m_Recorder.m_Calls.clear();
	UnregisterModuleConCommands();
	// Without a console, registering and unregistering return quietly. Module code may therefore
	// run before the console is available.
	g_pCVar = nullptr;
	RegisterModuleConCommands();
	UnregisterConCommand( &a );
	EXPECT_TRUE( m_Recorder.m_Calls.empty() );
	EXPECT_EQ( a.GetModuleIdentifier(), -1 );
}

TEST_F( ConsoleTest, TheHostConsoleHoldsTheModulesObjects )
{
	{
		ScopedModuleRegistration registration;
		// Asked for in capitals on purpose: the console compares names without regard to case.
		EXPECT_EQ( m_Console.FindVar( "TEST_STATIC_VAR" ), &test_static_var );
		EXPECT_EQ( m_Console.FindCommand( "test_static_cmd" ), &test_static_cmd );
		// Variables and commands share one set of names, but FindVar answers null for a name that
		// belongs to a command.
		EXPECT_EQ( m_Console.FindVar( "test_static_cmd" ), nullptr );
		EXPECT_EQ( m_Console.FindCommandBase( "test_static_unlinked" ), nullptr );
		EXPECT_TRUE( test_static_var.HasBeenRegistered() );
		int32_t nId = test_static_var.GetModuleIdentifier();
		EXPECT_EQ( m_Console.ModuleIdentifierOf( &test_static_var ), nId );
		EXPECT_TRUE( m_Console.IsLiveModuleIdentifier( nId ) );
	}
	EXPECT_EQ( m_Console.FindVar( "test_static_var" ), nullptr );
	EXPECT_FALSE( test_static_var.HasBeenRegistered() );
	// The whole list is checked, so an object that the tests above did not name cannot stay behind
	// with the console.
	EXPECT_TRUE( m_Console.RegisteredObjects().empty() );

	// A later registration (another Init after a Shutdown) hands them over again.
	ScopedModuleRegistration again;
	EXPECT_EQ( m_Console.FindVar( "test_static_var" ), &test_static_var );
	EXPECT_EQ( m_Console.FindCommand( "test_static_cmd" ), &test_static_cmd );
}

TEST_F( ConsoleTest, ObjectsMadeAfterRegistrationRegisterAtOnceOrWait )
{
	{
		ScopedModuleRegistration registration;
		// The module is registered at this point, so the constructor hands the variable over
		// itself and no pending list is involved.
		ConVar late( "test_late", "1" );
		EXPECT_EQ( m_Console.FindVar( "test_late" ), &late );
		UnregisterConCommand( &late );   // as an owner does before it ends
		EXPECT_EQ( m_Console.FindVar( "test_late" ), nullptr );
		EXPECT_FALSE( late.HasBeenRegistered() );
	}

	// Made after the scope above has unregistered the module, so it has to wait for the next
	// registration.
	ConVar waiting( "test_waiting", "1" );
	EXPECT_EQ( m_Console.FindVar( "test_waiting" ), nullptr );
	ScopedModuleRegistration registration;
	EXPECT_EQ( m_Console.FindVar( "test_waiting" ), &waiting );
}

TEST_F( ConsoleTest, ObjectsThatEndBeforeRegistrationLeaveThePendingList )
{
	{
		// Both end at the closing brace while still on the pending list. Their destructors must
		// take them off it, or the registration below would walk into destroyed objects.
		ConVar gone( "test_gone_var", "1" );
		ConCommand goneCommand( "test_gone_cmd", StaticCommand );
	}
	ConVar stays( "test_stays", "1" );
	g_pCVar = &m_Recorder;
	RegisterModuleConCommands();
	std::vector<std::string> names = m_Recorder.RegisteredNames();
	EXPECT_EQ( names.front(), "test_stays" );
	EXPECT_EQ( std::find( names.begin(), names.end(), "test_gone_var" ), names.end() );
	EXPECT_EQ( std::find( names.begin(), names.end(), "test_gone_cmd" ), names.end() );
	// Done here and not left to TearDown, which runs after the local variable has already been
	// destroyed.
	UnregisterModuleConCommands();
}

TEST_F( ConsoleTest, TheHostConsoleIsServedByItsVersionName )
{
	m_Console.Install();
	// Starts at a value that is neither expected result, so a 0 below shows that it was written.
	int rc = -1;
	EXPECT_EQ( KanvaHost::CreateInterface( CVAR_INTERFACE_VERSION, &rc ), static_cast<ICvar *>( &m_Console ) );
	EXPECT_EQ( rc, 0 );
	m_Console.Uninstall();
	// Once uninstalled, the console is no longer served: the answer is null and the return code
	// becomes 1.
	EXPECT_EQ( KanvaHost::CreateInterface( "KEngineCvar007", &rc ), nullptr );
	EXPECT_EQ( rc, 1 );
}

TEST_F( ConsoleTest, TheHostConsoleRefusesASecondObjectOfTheSameName )
{
	ConVar first( "test_twice", "1" );
	// Differs from the first name in case alone, which still counts as the same name.
	ConVar second( "TEST_TWICE", "2" );
	ScopedModuleRegistration registration;
	EXPECT_EQ( m_Console.FindVar( "test_twice" ), &second );   // constructed last, registered first
	// The refused object stays unregistered, so changing it has no effect on the one that the
	// console finds.
	EXPECT_FALSE( first.HasBeenRegistered() );
	// The message carries the refused object's spelling, in lower case, and the search respects
	// case, so this also shows which of the two lost.
	EXPECT_EQ( CountContaining( PlinTest_TakeLog(), "\"test_twice\" is already registered" ), 1 );
}

//-----------------------------------------------------------------------------
// Deferred changes
//-----------------------------------------------------------------------------

TEST_F( ConsoleTest, DeferredChangesGoThroughTheConsole )
{
	g_pCVar = &m_Recorder;
	m_Recorder.m_bAllowDeferred = false;
	// Any of the three flags defers any kind of setter; the setter alone chooses the queue. A
	// colour goes in as its packed integer through slot 40, and a null text goes in through slot
	// 39.
	const struct
	{
		int64_t m_nFlag;
		void ( *m_pfnSet )( ConVar & );
		int m_nSlot;
		const char *m_pText;
		int m_nValue;
		float m_flValue;
	} cases[] = {
		{ FCVAR_DEFERRED_A, []( ConVar &v ) { v.SetValue( "5" ); }, 39, "5", 0, 0.0f },
		{ FCVAR_DEFERRED_B, []( ConVar &v ) { v.SetValue( 6 ); }, 40, "", 6, 0.0f },
		{ FCVAR_DEFERRED_C, []( ConVar &v ) { v.SetValue( 7.5f ); }, 41, "", 0, 7.5f },
		{ FCVAR_DEFERRED_A, []( ConVar &v ) { v.SetValue( Color( 1, 2, 3, 4 ) ); }, 40, "", Packed( 1, 2, 3, 4 ), 0.0f },
		{ FCVAR_DEFERRED_B, []( ConVar &v ) { v.SetValue( nullptr ); }, 39, "", 0, 0.0f },
	};
	for ( const auto &c : cases )
	{
		ConVar var( "test_deferred", "1", c.m_nFlag, "", ChangeA );
		// Cleared after the variable is made, so that just the setter's own calls are counted.
		m_Recorder.m_Calls.clear();
		c.m_pfnSet( var );
		// Exactly two calls: the question whether the change may happen now, and the queueing that
		// follows the refusal.
		ASSERT_EQ( m_Recorder.m_Calls.size(), 2u ) << c.m_nSlot;
		EXPECT_EQ( m_Recorder.m_Calls[0].m_nSlot, 38 );
		const CvarCall_t &queued = m_Recorder.m_Calls[1];
		EXPECT_EQ( queued.m_nSlot, c.m_nSlot );
		EXPECT_EQ( queued.m_pObject, &var );
		EXPECT_EQ( queued.m_Text, c.m_pText );
		EXPECT_EQ( queued.m_nValue, c.m_nValue );
		EXPECT_EQ( queued.m_flValue, c.m_flValue );
		// The variable keeps its value until the console sets it, so code that reads it straight
		// after setting it sees the old one.
		EXPECT_EQ( var.GetInt(), 1 );
		EXPECT_STREQ( var.GetString(), "1" );
	}
	EXPECT_TRUE( g_ChangesA.empty() );

	// Allowed now, or not deferred at all: the value changes at once.
	m_Recorder.m_bAllowDeferred = true;
	ConVar allowed( "test_deferred_allowed", "1", FCVAR_DEFERRED_C );
	allowed.SetValue( 3 );
	EXPECT_EQ( allowed.GetInt(), 3 );
	m_Recorder.m_bAllowDeferred = false;
	m_Recorder.m_Calls.clear();
	ConVar plain( "test_not_deferred", "1" );
	plain.SetValue( 3 );
	EXPECT_EQ( plain.GetInt(), 3 );
	// A variable without a deferred flag does not ask slot 38; the one call it may make is the one
	// for global change callbacks.
	for ( const CvarCall_t &call : m_Recorder.m_Calls )
		EXPECT_EQ( call.m_nSlot, 24 );
}

TEST_F( ConsoleTest, TheHostConsoleAppliesQueuedValuesWhenAllowed )
{
	ConVar var( "test_host_deferred", "1", FCVAR_DEFERRED_B, "", ChangeA );
	ScopedModuleRegistration registration;
	m_Console.SetDeferredChangesAllowed( false );
	// One text, one integer and one float, to check that the three kinds of queued value keep
	// their common order.
	var.SetValue( "2" );
	var.SetValue( 3 );
	var.SetValue( 4.5f );
	EXPECT_EQ( m_Console.QueuedValueCount(), 3u );
	EXPECT_EQ( var.GetInt(), 1 );
	m_Console.ProcessQueuedValues();   // still not allowed
	EXPECT_EQ( m_Console.QueuedValueCount(), 3u );

	m_Console.SetDeferredChangesAllowed( true );
	m_Console.ProcessQueuedValues();
	EXPECT_EQ( m_Console.QueuedValueCount(), 0u );
	// The values are applied in the order they were set, so the last one wins, and each runs the
	// callbacks with its own intermediate value.
	EXPECT_EQ( var.GetFloat(), 4.5f );
	ASSERT_EQ( g_ChangesA.size(), 3u );
	EXPECT_EQ( g_ChangesA[0].m_NewText, "2" );
	EXPECT_EQ( g_ChangesA[1].m_NewText, "3" );
	EXPECT_EQ( g_ChangesA[2].m_NewText, "4.500000" );

	// Values of a variable the console let go are dropped with it.
	m_Console.SetDeferredChangesAllowed( false );
	var.SetValue( "9" );
	// Queued entries refer to the variable, so they have to go when it does; otherwise a later
	// ProcessQueuedValues would set an object that may be gone.
	UnregisterConCommand( &var );
	EXPECT_EQ( m_Console.QueuedValueCount(), 0u );
}

//-----------------------------------------------------------------------------
// Commands and the host console's command lines
//-----------------------------------------------------------------------------

namespace
{
struct CommandSeen_t
{
	std::string m_Kind;
	std::vector<std::string> m_Args;
	std::string m_ArgS;
	// The target from the command's context, or -1 if the callback was given none. That keeps it
	// apart from the 5 that the test passes.
	int m_nTarget;
};
std::vector<CommandSeen_t> g_CommandsSeen;

// Shared by the callback kinds below, which differ in what they receive; null stands for an
// argument the kind does not get.
void Seen( const char *pKind, const CCommand *pCommand, const CCommandContext *pContext )
{
	CommandSeen_t seen{ pKind, {}, "", pContext ? pContext->GetTarget() : -1 };
	if ( pCommand )
	{
		// Argument 0 is the command's own name, so the list is never empty for a command that was
		// run by a line.
		for ( int i = 0; i < pCommand->ArgC(); ++i )
			seen.m_Args.emplace_back( ( *pCommand )[i] );
		// The rest of the line as typed, quotes included, while the argument list holds the parts
		// with their quotes removed.
		seen.m_ArgS = pCommand->ArgS();
	}
	g_CommandsSeen.push_back( seen );
}
void CommandVoid() { Seen( "void", nullptr, nullptr ); }
void CommandArgs( const CCommand &command ) { Seen( "args", &command, nullptr ); }
void CommandContext( const CCommandContext &context, const CCommand &command ) { Seen( "context", &command, &context ); }

void CompleteTwice( const char *pPartial, CUtlVector<CUtlHeapString> &completions )
{
	// Appends without clearing, so entries already in the list stay in front.
	completions.AddToTail( CUtlHeapString( ( std::string( pPartial ) + "1" ).c_str() ) );
	completions.AddToTail( CUtlHeapString( ( std::string( pPartial ) + "2" ).c_str() ) );
}

// Serves as callback and as completion source, so the test passes the same object in both places.
class CCommandObject final : public ICommandCallback, public ICommandCompletionCallback
{
public:
	void CommandCallback( const CCommandContext &context, const CCommand &command ) override
	{
		Seen( "object", &command, &context );
	}
	int CommandCompletionCallback( const char *pPartial, CUtlVector<CUtlHeapString> & ) override
	{
		m_LastPartial = pPartial;
		// Adds no entries yet answers 3, which lets the test tell the object's own answer from the
		// length of the list.
		return 3;
	}
	std::string m_LastPartial;
};
} // namespace

TEST_F( ConsoleTest, CommandsRunTheirCallbackWithTheArguments )
{
	// Declared before the commands so that it is destroyed after them; objectCommand refers to it.
	CCommandObject object;
	ConCommand voidCommand( "test_cmd_void", CommandVoid, "no arguments" );
	ConCommand argsCommand( "test_cmd_args", CommandArgs );
	ConCommand contextCommand( "test_cmd_context", CommandContext );
	ConCommand objectCommand( "test_cmd_object", &object, "object", 0, &object );
	// The cast picks one constructor, as a bare null would fit more than one kind of callback.
	ConCommand nullCommand( "test_cmd_null", static_cast<FnCommandCallback_t>( nullptr ) );
	ScopedModuleRegistration registration;

	const struct
	{
		// Quotes join words into one argument, so "b c" arrives as one. Braces become arguments of
		// their own, so {1} gives three after the name, although ArgS still shows it as typed. The
		// name is matched without regard to case but passed on as written.
		const char *m_pLine;
		const char *m_pKind;
		std::vector<std::string> m_Args;
		const char *m_pArgS;
		int m_nTarget;
	} cases[] = {
		{ "test_cmd_void ignored args", "void", {}, "", -1 },
		{ "test_cmd_args a \"b c\" 3", "args", { "test_cmd_args", "a", "b c", "3" }, "a \"b c\" 3", -1 },
		{ "TEST_CMD_CONTEXT x", "context", { "TEST_CMD_CONTEXT", "x" }, "x", 5 },
		{ "test_cmd_object {1}", "object", { "test_cmd_object", "{", "1", "}" }, "{1}", 5 },
	};
	for ( const auto &c : cases )
	{
		g_CommandsSeen.clear();
		// Target 5 goes with every line, but only the kinds that receive a context can report it.
		EXPECT_TRUE( m_Console.ExecuteCommandLine( c.m_pLine, CCommandContext( 5 ) ) ) << c.m_pLine;
		ASSERT_EQ( g_CommandsSeen.size(), 1u ) << c.m_pLine;
		EXPECT_EQ( g_CommandsSeen[0].m_Kind, c.m_pKind );
		EXPECT_EQ( g_CommandsSeen[0].m_Args, c.m_Args ) << c.m_pLine;
		EXPECT_EQ( g_CommandsSeen[0].m_ArgS, c.m_pArgS ) << c.m_pLine;
		EXPECT_EQ( g_CommandsSeen[0].m_nTarget, c.m_nTarget ) << c.m_pLine;
	}

	g_CommandsSeen.clear();
	// The command is found, so the line counts as handled even though there is no callback to run.
	EXPECT_TRUE( m_Console.ExecuteCommandLine( "test_cmd_null 1" ) );
	EXPECT_TRUE( g_CommandsSeen.empty() );

	CUtlVector<CUtlHeapString> completions;
	// Puts one entry in the list beforehand, to show that completion adds to what is there: one
	// entry plus two gives the 3 expected below.
	completions.AddToTail( CUtlHeapString( "earlier" ) );
	EXPECT_TRUE( objectCommand.HasCompletion() );
	EXPECT_EQ( objectCommand.SuggestCompletions( "te", completions ), 3 );   // the object's answer
	EXPECT_EQ( object.m_LastPartial, "te" );
	ConCommand functionCompletion( "test_cmd_fn_completion", CommandVoid, nullptr, FCVAR_UNLINKED, CompleteTwice );
	EXPECT_TRUE( functionCompletion.HasCompletion() );
	// A completion function's answer is the number of entries in the list afterwards.
	EXPECT_EQ( functionCompletion.SuggestCompletions( "ab", completions ), 3 );
	EXPECT_STREQ( completions[2].Get(), "ab2" );
	EXPECT_FALSE( voidCommand.HasCompletion() );
	// Without a completion source the answer is 0, not the three entries that the list holds by
	// now.
	EXPECT_EQ( voidCommand.SuggestCompletions( "ab", completions ), 0 );
	EXPECT_STREQ( voidCommand.GetHelp(), "no arguments" );
	EXPECT_TRUE( voidCommand.IsCommandKind() );
}

TEST_F( ConsoleTest, CommandLinesSetPrintAndRefuse )
{
	ConVar var( "test_line_var", "1", FCVAR_NONE, "", ChangeA );
	ScopedModuleRegistration registration;
	// The lines run in turn on one variable, and the last column is its text afterwards. Words
	// after the name are joined into one value, so 1 2 3 sets a colour. An unknown name, an empty
	// line and a comment answer false and leave the value alone.
	const struct
	{
		const char *m_pLine;
		bool m_bResult;
		const char *m_pValue;
	} cases[] = {
		{ "test_line_var 3", true, "3" },
		{ "test_line_var \"a b\"", true, "a b" },
		{ "test_line_var 1 2 3", true, "1 2 3" },
		{ "test_line_var", true, "1 2 3" },   // prints the value
		{ "no_such_thing 1", false, "1 2 3" },
		{ "", false, "1 2 3" },
		{ "// nothing", false, "1 2 3" },
	};
	for ( const auto &c : cases )
	{
		EXPECT_EQ( m_Console.ExecuteCommandLine( c.m_pLine ), c.m_bResult ) << c.m_pLine;
		EXPECT_STREQ( var.GetString(), c.m_pValue ) << c.m_pLine;
	}
	EXPECT_EQ( var.GetInt(), Packed( 1, 2, 3, 255 ) );
	std::vector<PlinTestLogLine_t> log = PlinTest_TakeLog();
	EXPECT_EQ( CountContaining( log, "\"test_line_var\" = \"1 2 3\"" ), 1 );
	EXPECT_EQ( CountContaining( log, "Unknown command \"no_such_thing\"" ), 1 );

	// Three of the seven lines set the variable; printing it or failing to find a name runs no
	// callback.
	ASSERT_EQ( g_ChangesA.size(), 3u );
	EXPECT_EQ( g_ChangesA[1].m_OldText, "3" );
	EXPECT_EQ( g_ChangesA[1].m_flOld, 3.0f );

	EXPECT_TRUE( m_Console.SetValue( "test_line_var", "8" ) );
	EXPECT_EQ( var.GetInt(), 8 );
	EXPECT_FALSE( m_Console.SetValue( "no_such_thing", "8" ) );
}

TEST_F( ConsoleTest, StartupSettingsRunWhenTheModuleRegisters )
{
	// A word starting with + opens a setting, and the words after it are its value until the next
	// + or option. "-module" ends one, but "-1" is a number and belongs to the value. The lone +
	// at the end names nothing, which leaves four.
	const char *argv[] = { "prog", "+test_static_var", "9", "-module", "x.so", "+test_static_cmd", "+test_unknown",
		"-1", "+test_colour_line", "1 2", "3", "+" };
	EXPECT_EQ( m_Console.AddStartupSettings( int( ARRAYSIZE( argv ) ), argv ), 4 );
	// Values are joined back into command lines, so "1 2" regains its quotes to stay one argument
	// when the line is run.
	EXPECT_EQ( m_Console.PendingStartupSettings(),
		( std::vector<std::string>{ "test_static_var 9", "test_static_cmd", "test_unknown -1", "test_colour_line \"1 2\" 3" } ) );

	int nRunsBefore = g_nStaticCommandRuns;
	{
		ScopedModuleRegistration registration;
		EXPECT_STREQ( test_static_var.GetString(), "9" );
		EXPECT_EQ( g_nStaticCommandRuns, nRunsBefore + 1 );
		// Settings whose object was registered have been run and removed; the other two keep
		// waiting, as a later module may bring their names.
		EXPECT_EQ( m_Console.PendingStartupSettings(),
			( std::vector<std::string>{ "test_unknown -1", "test_colour_line \"1 2\" 3" } ) );
	}
	// The variable outlives the test, so without this the value 9 would carry over into tests that
	// run later.
	test_static_var.ResetToDefault();
}

//-----------------------------------------------------------------------------
// References
//-----------------------------------------------------------------------------

TEST_F( ConsoleTest, ReferencesFindRegisteredVariables )
{
	ConVar var( "test_ref", "4", FCVAR_CHEAT );
	ConVar var2( "test_ref2", "5" );
	ScopedModuleRegistration registration;

	ConVarRef ref( "test_ref" );
	EXPECT_TRUE( ref.IsBound() );
	// The reference is bound to the variable itself and holds no copy, so the value set through it
	// below shows in var.
	EXPECT_EQ( ref.GetLinkedConVarState(), &var );
	EXPECT_EQ( ref.GetInt(), 4 );
	EXPECT_TRUE( ref.HasAnyFlag( FCVAR_CHEAT ) );
	ref.SetValue( 6 );
	EXPECT_EQ( var.GetInt(), 6 );
	EXPECT_STREQ( ref.GetString(), "6" );

	ConVarRef fromInterface( static_cast<IConVar *>( &var2 ) );
	EXPECT_TRUE( fromInterface.IsBound() );
	EXPECT_STREQ( fromInterface.GetName(), "test_ref2" );
	// A null interface gives an unbound reference instead of a crash, and callers can test it with
	// IsBound.
	EXPECT_FALSE( ConVarRef( static_cast<IConVar *>( nullptr ) ).IsBound() );

	SplitScreenConVarRef split( "test_ref" );
	EXPECT_TRUE( split.IsBound() );
	EXPECT_EQ( split.GetLinkedConVarState( 0 ), &var );
	// Slot 1 looks for the name with 2 added and finds var2; slots 2 and 3 would need endings 3
	// and 4 and fall back to the base variable.
	EXPECT_EQ( split.GetLinkedConVarState( 1 ), &var2 );
	EXPECT_EQ( split.GetLinkedConVarState( 2 ), &var );   // "test_ref3" is missing
	EXPECT_EQ( split.GetLinkedConVarState( 3 ), &var );
	// Falling back for a missing slot is normal and does not warn; only a missing base name does.
	EXPECT_TRUE( PlinTest_TakeLog().empty() );
}

TEST_F( ConsoleTest, MissingVariablesResolveToAPlaceholderThatIgnoresSetters )
{
	ConVarRef missing( "test_no_such_var" );
	// The second argument silences the warning, so this lookup is not among those counted below.
	ConVarRef quiet( "test_no_such_var", true );
	// The cast chooses the constructor that takes a name over the one that takes an interface. The
	// warning prints <null> in place of the name.
	ConVarRef nullName( static_cast<const char *>( nullptr ) );
	SplitScreenConVarRef split( "test_no_such_var" );
	std::vector<PlinTestLogLine_t> log = PlinTest_TakeLog();
	// With a console every failed lookup warns, unless told to ignore it.
	EXPECT_EQ( CountContaining( log, "ConVarRef test_no_such_var doesn't point to an existing ConVar\n" ), 2 );
	EXPECT_EQ( CountContaining( log, "ConVarRef <null> doesn't point to an existing ConVar\n" ), 1 );
	EXPECT_FALSE( split.IsBound() );

	EXPECT_FALSE( missing.IsBound() );
	EXPECT_STREQ( missing.GetName(), "" );
	// Asks for all 64 bits at once, so this fails if the placeholder has any flag set.
	EXPECT_FALSE( missing.HasAnyFlag( ~int64_t( 0 ) ) );
	missing.SetValue( "5" );
	missing.SetValue( 5 );
	missing.SetValue( 5.0f );
	missing.SetValue( Color( 1, 2, 3 ) );
	// Read through another reference than the one written to, so a value stored in a placeholder
	// shared by both would show up here.
	EXPECT_STREQ( quiet.GetString(), "0" );
	EXPECT_EQ( quiet.GetInt(), 0 );
	EXPECT_EQ( quiet.GetFloat(), 0.0f );
}

TEST( ConVarRefWithoutConsole, OnlyTheFirstMissingReferenceWarns )
{
	// A fresh process: the warning flags start set.
	GTEST_FLAG_SET( death_test_style, "threadsafe" );
	// The child starts the test program anew, because the flags that limit the warnings stay
	// cleared once used. Each kind of reference has its own: of the four lookups, the first
	// ConVarRef and the first SplitScreenConVarRef warn. Exit code 2 separates a failed check from
	// a crash.
	EXPECT_EXIT(
		{
			g_pCVar = nullptr;
			PlinTest_CaptureLog( true );
			ConVarRef first( "test_missing_first" );
			ConVarRef second( "test_missing_second" );
			SplitScreenConVarRef split( "test_missing_split" );
			SplitScreenConVarRef split2( "test_missing_split2" );
			std::vector<PlinTestLogLine_t> log = PlinTest_TakeLog();
			bool bOk = log.size() == 2 && CountContaining( log, "ConVarRef test_missing_first doesn't" ) == 1 &&
				CountContaining( log, "ConVarRef test_missing_split doesn't" ) == 1;
			exit( bOk ? 0 : 2 );
		},
		::testing::ExitedWithCode( 0 ), "" );
}

//-----------------------------------------------------------------------------
// Description printer
//-----------------------------------------------------------------------------

TEST( ConVarDescription, OneLinePerObject )
{
	ConVar described( "test_desc", "5", FCVAR_ARCHIVE | FCVAR_CHEAT | FCVAR_UNLINKED, "Help text", true, 0.0f, true, 10.0f );
	described.SetValue( "7" );
	// "On" and "ON" differ in case alone, which the printer treats as unchanged, so no default is
	// shown for this one.
	ConVar sameAsDefault( "test_desc_same", "On", FCVAR_SS | FCVAR_UNLINKED );
	sameAsDefault.SetValue( "ON" );
	// The text of such a variable stays at "0", so the printer has to use the numbers: 3 prints as
	// a whole number and 2.5 with six decimals.
	ConVar numberOnly( "test_desc_nas", "0", FCVAR_NEVER_AS_STRING | FCVAR_UNLINKED );
	numberOnly.SetValue( 3 );
	ConVar numberFraction( "test_desc_nas_f", "0", FCVAR_NEVER_AS_STRING | FCVAR_UNLINKED );
	numberFraction.SetValue( 2.5f );
	ConCommand command( "test_desc_cmd", StaticCommand, nullptr, FCVAR_GAME | FCVAR_CLIENT | FCVAR_UNLINKED );

	// The description is padded to 120 columns so that help texts line up; without help the
	// padding stays but the dash is left out.
	auto Padded = []( const std::string &line, const char *pHelp ) {
		char szBuffer[512];
		if ( pHelp )
			snprintf( szBuffer, sizeof( szBuffer ), "%-120s - %s\n", line.c_str(), pHelp );
		else
			snprintf( szBuffer, sizeof( szBuffer ), "%-120s\n", line.c_str() );
		return std::string( szBuffer );
	};
	// A variable shows its value, its default if different, the bounds in force and its flags, in
	// that order. A command has no value, which leaves two spaces before its flags.
	const struct
	{
		const ConCommandBase *m_pObject;
		std::string m_Expected;
	} cases[] = {
		{ &described, Padded( "\"test_desc\" = \"7\" ( def. \"5\" ) min. 0.000000 max. 10.000000 archive cheat", "Help text" ) },
		{ &sameAsDefault, Padded( "\"test_desc_same\" = \"ON\" ss", nullptr ) },
		{ &numberOnly, Padded( "\"test_desc_nas\" = \"3\" ( def. \"0\" )", nullptr ) },
		{ &numberFraction, Padded( "\"test_desc_nas_f\" = \"2.500000\" ( def. \"0\" )", nullptr ) },
		{ &command, Padded( "\"test_desc_cmd\"  game client", nullptr ) },
	};
	PlinTest_CaptureLog( true );
	for ( const auto &c : cases )
	{
		ConVar_PrintDescription( c.m_pObject );
		std::vector<PlinTestLogLine_t> log = PlinTest_TakeLog();
		// The parts must arrive as a single log line; writing them separately would allow other
		// output in between.
		ASSERT_EQ( log.size(), 1u );
		EXPECT_EQ( log[0].text, c.m_Expected );
		EXPECT_EQ( log[0].channel, "Console" );
	}
	PlinTest_CaptureLog( false );
}

TEST( ConVarStrings, CopyConsoleString )
{
	// The cast gives the three entries one type, which the list needs for a loop over it.
	for ( const char *pText : { "abc", "", static_cast<const char *>( nullptr ) } )
	{
		// The caller owns the copy and must release it with delete[]. A null text also yields an
		// allocated, empty copy.
		char *pCopy = CopyConsoleString( pText );
		EXPECT_STREQ( pCopy, pText ? pText : "" );
		// Compares addresses, not characters: the copy must be storage of its own, and for a null
		// text it must not be null.
		EXPECT_NE( pCopy, pText );
		delete[] pCopy;
	}
}
