// The integer stack machine: a table of byte-code programs with their results and
// the failures that keep a run inside its arrays; the builder's labels, operators
// and variables; the string-token flag.
#include <gtest/gtest.h>

#include <vector>

#include "kfx/kfx_stackmachine.h"
#include "platform/testing/plin0_testing.h"
#include "plin0/stringtoken.h"
#include "tests/common/virtualslot.h"

namespace
{
using Bytes = std::vector<uint8_t>;

// Client opcode 30 pushes a 1; anything else is refused.
class CPushOne final : public IOpCodeHandler<int>
{
public:
	// Claims one opcode for the client side and writes straight into the machine's own array, so
	// it must keep nCount in step with what it stores. Returning false makes the run fail, which
	// the opcode 31 row relies on.
	bool Handle( uint8_t nOpcode, int &, int *pStack, int &nCount ) override
	{
		// The capacity check belongs here because the store below would otherwise write past the
		// last slot when the stack is full.
		if ( nOpcode != 30 || nCount >= STACK_MACHINE_MAX_VALUES )
			return false;
		pStack[nCount++] = 1;
		return true;
	}
};

// Runs code with integer operators and a fresh handler. An empty vector arrives as size 0 and is
// expected to fail.
bool RunCode( const Bytes &code, int *pResult )
{
	CPushOne handler;
	return RunStackMachine( code.data(), int( code.size() ), CIntOpEvaluator::Shared(), handler, pResult );
}

// Builds the five-byte push of a literal: opcode 7, then the value with its low byte first. Jump
// targets in the tests count on this length.
Bytes Push( int32_t n )
{
	// Going through unsigned makes the shifts plain bit moves for negative values: -7 becomes F9
	// FF FF FF.
	const uint32_t u = uint32_t( n );
	return { 7, uint8_t( u ), uint8_t( u >> 8 ), uint8_t( u >> 16 ), uint8_t( u >> 24 ) };
}

// Joins fragments into a separate vector, so a caller may pass the variable it assigns the result
// to, as the loops for deep and calls do.
Bytes Cat( std::initializer_list<Bytes> parts )
{
	Bytes out;
	for ( const Bytes &b : parts )
		out.insert( out.end(), b.begin(), b.end() );
	return out;
}

class CTestBuilder final : public CUtlStackMachineBuilder
{
public:
	int EmitSymbol( const char * ) override { return 0; }
	int EmitReserved4() override { return 0; }
	int EmitReserved5() override { return 0; }
	// Gives the same bytes as Push, which lets the builder's output be compared with hand-made
	// code.
	int EmitInt( int32_t n ) override { return EmitLiteral( &n, 4 ); }
	int EmitFloat( float ) override { return 0; }
	int EmitBool( int ) override { return 0; }
	int EmitReserved9() override { return 0; }
	void ReportError( const char * ) override {}
	Bytes Bytecode()
	{
		const auto *p = static_cast<const uint8_t *>( Code().Base() );
		return Bytes( p, p + Code().TellMaxPut() );
	}
};
} // namespace

TEST( KfxStackMachine, ProgramsRunToTheirResults )
{
	struct Case
	{
		const char *what;
		Bytes code;
		bool ok;
		int result;
	};
	// Fills the stack exactly, with 32 values, so that one more push is the first to overflow.
	Bytes deep;
	for ( int i = 0; i < 32; ++i )
		deep = Cat( { deep, Push( i ) } );
	// Each call is three bytes long and targets the instruction right after it, so no call returns
	// and all stay pending. The last target is 3 * 32 + 3 = 99, which still fits the low operand
	// byte.
	Bytes calls;
	for ( int i = 0; i < 33; ++i )
		calls = Cat( { calls, Bytes{ 3, uint8_t( 3 * i + 3 ), 0 } } );
	// Targets are absolute byte offsets, low byte first. In the branch rows the push takes 0 to 4
	// and the branch 5 to 9, so offset 10 pushes 8 and offset 16 pushes 9. In "store and load",
	// the store must pop its value and the unwritten slot 7 must read as 0, giving 11 + 0; a
	// leftover value would fail the run, since exactly one may remain at the end.
	const Case cases[] = {
		{ "5 >= 3, END", Cat( { Push( 5 ), Push( 3 ), { 16, 0 } } ), true, 1 },
		{ "5 >= 3 without END", Cat( { Push( 5 ), Push( 3 ), { 16 } } ), true, 1 },
		{ "two values left", Cat( { Push( 1 ), Push( 2 ), { 0 } } ), false, 0 },
		{ "7 % 2", Cat( { Push( 7 ), Push( 2 ), { 23, 0 } } ), true, 1 },
		{ "-7 / 2", Cat( { Push( -7 ), Push( 2 ), { 22, 0 } } ), true, -3 },
		{ "-7 % 2", Cat( { Push( -7 ), Push( 2 ), { 23 } } ), true, -1 },
		{ "NOT 0", Cat( { Push( 0 ), { 12, 0 } } ), true, 1 },
		{ "NEG INT_MIN wraps", Cat( { Push( INT32_MIN ), { 24 } } ), true, INT32_MIN },
		{ "ADD wraps", Cat( { Push( INT32_MAX ), Push( 1 ), { 19 } } ), true, INT32_MIN },
		{ "client opcode", Bytes{ 30, 0 }, true, 1 },
		{ "literal at 4", Bytes{ 6, 9, 9, 9, 42, 0, 0, 0 }, true, 42 },
		{ "store and load", Cat( { Push( 11 ), { 8, 200, 9, 200, 9, 7, 19 } } ), true, 11 },
		{ "jump over a push", Cat( { { 2, 8, 0 }, Push( 5 ), Push( 6 ) } ), true, 6 },
		{ "call and return", Cat( { { 3, 4, 0, 0, 30, 5 } } ), true, 1 },
		{ "branch true takes the first", Cat( { Push( 1 ), { 4, 10, 0, 16, 0 }, Push( 8 ), { 0 }, Push( 9 ) } ), true, 8 },
		{ "branch false takes the second", Cat( { Push( 0 ), { 4, 10, 0, 16, 0 }, Push( 8 ), { 0 }, Push( 9 ) } ), true, 9 },
		// Every way out of the arrays fails the run.
		{ "33rd value", Cat( { deep, Push( 1 ) } ), false, 0 },
		{ "33rd pending call", calls, false, 0 },
		{ "pop from an empty stack", Bytes{ 12 }, false, 0 },
		{ "binary operator on one value", Cat( { Push( 1 ), { 19 } } ), false, 0 },
		{ "store from an empty stack", Bytes{ 8, 0 }, false, 0 },
		{ "branch on an empty stack", Bytes{ 4, 0, 0, 0, 0 }, false, 0 },
		{ "return with no call", Cat( { Push( 1 ), { 5 } } ), false, 0 },
		{ "jump beyond the code", Cat( { Push( 1 ), { 2, 200, 0 } } ), false, 0 },
		{ "literal cut off", Bytes{ 7, 1, 0 }, false, 0 },
		{ "jump operand cut off", Bytes{ 2, 0 }, false, 0 },
		{ "store slot cut off", Cat( { Push( 1 ), { 8 } } ), false, 0 },
		{ "division by zero", Cat( { Push( 1 ), Push( 0 ), { 22 } } ), false, 0 },
		{ "remainder by zero", Cat( { Push( 1 ), Push( 0 ), { 23 } } ), false, 0 },
		{ "INT_MIN / -1", Cat( { Push( INT32_MIN ), Push( -1 ), { 22 } } ), false, 0 },
		{ "INT_MIN % -1", Cat( { Push( INT32_MIN ), Push( -1 ), { 23 } } ), false, 0 },
		{ "refused client opcode", Bytes{ 31 }, false, 0 },
		{ "empty code", Bytes{}, false, 0 },
	};
	for ( const Case &c : cases )
	{
		// No row expects 12345, so finding it afterwards shows that a failed run left the caller's
		// result untouched.
		int nResult = 12345;
		EXPECT_EQ( RunCode( c.code, &nResult ), c.ok ) << c.what;
		EXPECT_EQ( nResult, c.ok ? c.result : 12345 ) << c.what;
	}
}

TEST( KfxStackMachine, BuilderResolvesLabelsAndNamesVariables )
{
	// Pins positions in the virtual table; adding or reordering virtual methods ahead of these
	// would shift them and break callers that rely on the layout.
	EXPECT_EQ( VirtualSlotOf( &CUtlStackMachineBuilder::ResolveLabels ), 2 );
	EXPECT_EQ( VirtualSlotOf( &CUtlStackMachineBuilder::EmitInt ), 6 );
	EXPECT_EQ( VirtualSlotOf( &CUtlStackMachineBuilder::ReportError ), 10 );

	CTestBuilder b;
	const int nLabel = b.NewLabel();
	// The label has no position yet, so the operand can only be filled in by ResolveLabels. The
	// jump takes 3 bytes and the skipped push 5, hence target 8.
	b.EmitJump( nLabel );
	b.EmitInt( 5 );
	b.SetLabel( nLabel );
	b.EmitInt( 6 );
	ASSERT_TRUE( b.ResolveLabels() );
	EXPECT_EQ( b.Bytecode(), Cat( { { 2, 8, 0 }, Push( 5 ), Push( 6 ) } ) );
	int n = 0;
	EXPECT_TRUE( RunCode( b.Bytecode(), &n ) );
	EXPECT_EQ( n, 6 );

	// Two different failures: a label that was created but never set, and a label number that was
	// never created.
	CTestBuilder unplaced;
	unplaced.EmitJump( unplaced.NewLabel() );
	EXPECT_FALSE( unplaced.ResolveLabels() );
	CTestBuilder missing;
	missing.EmitJump( 3 );
	EXPECT_FALSE( missing.ResolveLabels() );

	// A label placed beyond the 16-bit range of targets fails.
	CTestBuilder far;
	const int nFar = far.NewLabel();
	far.EmitJump( nFar );
	// Puts the label at 3 + 13200 * 5 = 66003, past the largest 16-bit target of 65535.
	for ( int i = 0; i < 13200; ++i )
		far.EmitInt( i );
	far.SetLabel( nFar );
	EXPECT_FALSE( far.ResolveLabels() );

	// A refused operator must leave the buffer empty, so the next accepted one is the first byte
	// in it.
	CTestBuilder ops;
	EXPECT_FALSE( ops.EmitOperatorByText( "=" ) );
	EXPECT_TRUE( ops.Bytecode().empty() );
	EXPECT_TRUE( ops.EmitOperatorByText( "<=" ) );
	EXPECT_EQ( ops.Bytecode(), Bytes{ 18 } );

	// Indices follow the order of first use and names match without regard to case, so "ALPHA"
	// finds index 0 again instead of taking index 2.
	CTestBuilder vars;
	EXPECT_FALSE( vars.HasVariable( "Alpha" ) );
	EXPECT_EQ( vars.GetOrAddVariable( "Alpha" ), 0u );
	EXPECT_EQ( vars.GetOrAddVariable( "beta" ), 1u );
	EXPECT_EQ( vars.GetOrAddVariable( "ALPHA" ), 0u );
	EXPECT_TRUE( vars.HasVariable( "alpha" ) );
}

TEST( KfxStackMachine, StringTokenFlagFollowsTheEnvironment )
{
	const bool bWas = KfxUpdateStringTokenDatabase();
	PlinTest_SetEnv( "UPDATE_STRING_TOKEN_DATABASE", "" );
	EXPECT_TRUE( KfxReadStringTokenFlag() );
	// The call count checked below is absolute, so earlier registrations have to be dropped first.
	StringTokenDatabase_Clear();
	const uint32_t nToken = KfxMakeStringToken( "g_flTint" );
	EXPECT_STREQ( StringTokenDatabase_Find( nToken ), "g_flTint" );
	EXPECT_EQ( KfxMakeStringToken( "" ), 0u );
	EXPECT_EQ( StringTokenDatabase_CallCount(), 1 );

	// With the flag off, making a token no longer reaches the database, so the count stays at 1.
	PlinTest_SetEnv( "UPDATE_STRING_TOKEN_DATABASE", nullptr );
	EXPECT_FALSE( KfxReadStringTokenFlag() );
	KfxMakeStringToken( "other" );
	EXPECT_EQ( StringTokenDatabase_CallCount(), 1 );
	StringTokenDatabase_Clear();
	(void)bWas;
}
