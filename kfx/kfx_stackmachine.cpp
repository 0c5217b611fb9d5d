/*
 * Builds and runs small integer programs held as byte code. A derived builder emits opcodes whose
 * jumps carry label numbers, places the labels, then calls ResolveLabels once to turn those
 * numbers into code offsets before CopyByteCode hands the bytes on. RunStackMachine walks such
 * code with a value stack, call stack and variables local to the run; it passes operators to the
 * evaluator and opcodes above SM_NEG to the handler. Variable names are hashed to tokens, and one
 * flag decides whether those are also registered.
 */
#include "kfx/kfx_stackmachine.h"

#include <climits>
#include <cstring>

#include "plin0/platform.h"
#include "plin0/stringtoken.h"
#include "plin1/murmurhash2.h"

namespace
{
constexpr uint32_t kTokenSeed = 0x31415926u;
constexpr uint32_t kUnplaced = 0xFFFFFFFFu;

// The flag is zero until this initializer runs, so tokens made by static initializers that run
// earlier are hashed but not registered.
bool g_bUpdateStringTokenDatabase = KfxReadStringTokenFlag();

uint16_t LoadU16( const uint8_t *p )
{
	return uint16_t( p[0] | p[1] << 8 );
}

int32_t LoadI32( const uint8_t *p )
{
	// Each byte is widened to unsigned first, so a top byte of 0x80 or more does not shift into
	// the sign bit of an int; FE FF FF FF reads as -2.
	return int32_t( uint32_t( p[0] ) | uint32_t( p[1] ) << 8 | uint32_t( p[2] ) << 16 | uint32_t( p[3] ) << 24 );
}

struct OperatorText_t
{
	const char *m_pszText;
	uint8_t m_nOpcode;
};
// "-" gives only subtraction; SM_NEG has no text and must be emitted by its opcode.
const OperatorText_t kOperators[] = {
	{ "||", SM_OR }, { "&&", SM_AND }, { "!", SM_NOT }, { "==", SM_EQ }, { "!=", SM_NE }, { ">", SM_GT }, { ">=", SM_GE },
	{ "<", SM_LT }, { "<=", SM_LE }, { "+", SM_ADD }, { "-", SM_SUB }, { "*", SM_MUL }, { "/", SM_DIV }, { "%", SM_MOD },
};
} // namespace

bool KfxReadStringTokenFlag()
{
	g_bUpdateStringTokenDatabase = Plat_GetEnv( "UPDATE_STRING_TOKEN_DATABASE" ) != nullptr;
	return g_bUpdateStringTokenDatabase;
}

bool KfxUpdateStringTokenDatabase()
{
	return g_bUpdateStringTokenDatabase;
}

uint32_t KfxMakeStringToken( const char *pszName )
{
	if ( !pszName || !*pszName )
		return 0;
	const uint32_t nToken = MurmurHash2LowerCase( pszName, kTokenSeed );
	if ( g_bUpdateStringTokenDatabase )
		RegisterStringToken( nToken, pszName, 0, 1 );
	return nToken;
}

// ---------------------------------------------------------------------------

bool CIntOpEvaluator::Evaluate( uint8_t nOpcode, int *pStack, int &nCount )
{
	if ( nOpcode == SM_NOT || nOpcode == SM_NEG )
	{
		if ( nCount < 1 )
			return false;
		int &top = pStack[nCount - 1];
		// Negating through unsigned wraps instead of overflowing: INT_MIN stays INT_MIN.
		top = nOpcode == SM_NOT ? ( top == 0 ) : int( 0u - uint32_t( top ) );
		return true;
	}
	// SM_NOT and SM_NEG have returned by now, so this range check leaves only SM_DIV and SM_MOD
	// for the default case below. A failure leaves the stack and its count as they were.
	if ( nOpcode < SM_OR || nOpcode > SM_MOD || nCount < 2 )
		return false;
	const int a = pStack[nCount - 2];
	const int b = pStack[nCount - 1];
	int r;
	switch ( nOpcode )
	{
	case SM_OR: r = a != 0 || b != 0; break;
	case SM_AND: r = a != 0 && b != 0; break;
	case SM_EQ: r = a == b; break;
	case SM_NE: r = a != b; break;
	case SM_GT: r = a > b; break;
	case SM_GE: r = a >= b; break;
	case SM_LT: r = a < b; break;
	case SM_LE: r = a <= b; break;
	// Add, subtract and multiply go through unsigned arithmetic and wrap: INT_MAX + 1 gives
	// INT_MIN.
	case SM_ADD: r = int( uint32_t( a ) + uint32_t( b ) ); break;
	case SM_SUB: r = int( uint32_t( a ) - uint32_t( b ) ); break;
	case SM_MUL: r = int( uint32_t( a ) * uint32_t( b ) ); break;
	default:
		// Division and remainder by zero, and INT_MIN / -1, have no result: the run fails.
		if ( b == 0 || ( a == INT_MIN && b == -1 ) )
			return false;
		r = nOpcode == SM_DIV ? a / b : a % b;
		break;
	}
	pStack[nCount - 2] = r;
	--nCount;
	return true;
}

bool CIntOpEvaluator::PopBool( int *pStack, int &nCount )
{
	if ( nCount < 1 )
		return false;
	return pStack[--nCount] != 0;
}

CIntOpEvaluator &CIntOpEvaluator::Shared()
{
	static CIntOpEvaluator s_Evaluator;
	return s_Evaluator;
}

// ---------------------------------------------------------------------------

CUtlStackMachineBuilder::CUtlStackMachineBuilder() : m_Code( 0, 0, 0 )
{
}

CUtlStackMachineBuilder::~CUtlStackMachineBuilder() = default;

void CUtlStackMachineBuilder::EmitByte( uint8_t b )
{
	m_Code.Put( &b, 1 );
}

void CUtlStackMachineBuilder::EmitU16( uint16_t n )
{
	const uint8_t bytes[2] = { uint8_t( n ), uint8_t( n >> 8 ) };
	m_Code.Put( bytes, 2 );
}

void CUtlStackMachineBuilder::EmitI32( int32_t n )
{
	const uint32_t u = uint32_t( n );
	const uint8_t bytes[4] = { uint8_t( u ), uint8_t( u >> 8 ), uint8_t( u >> 16 ), uint8_t( u >> 24 ) };
	m_Code.Put( bytes, 4 );
}

int CUtlStackMachineBuilder::NewLabel()
{
	return m_Labels.AddToTail( kUnplaced );
}

// Binds the label to the offset of the next byte to be emitted. Setting it again moves it; an
// unknown number is ignored.
void CUtlStackMachineBuilder::SetLabel( int nLabel )
{
	if ( nLabel >= 0 && nLabel < m_Labels.Count() )
		m_Labels[nLabel] = uint32_t( m_Code.TellPut() );
}

void CUtlStackMachineBuilder::AddLabelReference()
{
	m_LabelReferences.AddToTail( uint32_t( m_Code.TellPut() ) );
}

void CUtlStackMachineBuilder::EmitLabelOperand( int nLabel )
{
	// Must come before the operand is written, because the reference is the operand's own
	// position. A jump to label 3 at the start of the code is the bytes 2, 3, 0 with reference 1;
	// with label 3 at offset 10, resolving makes them 2, 10, 0.
	AddLabelReference();
	EmitU16( uint16_t( nLabel ) );
}

void CUtlStackMachineBuilder::EmitJump( int nLabel )
{
	EmitByte( SM_JUMP );
	EmitLabelOperand( nLabel );
}

void CUtlStackMachineBuilder::EmitBranch( int nFirstLabel, int nSecondLabel )
{
	EmitByte( SM_BRANCH );
	EmitLabelOperand( nFirstLabel );
	EmitLabelOperand( nSecondLabel );
}

// The bytes are copied as given, without reordering. RunStackMachine reads four little-endian
// bytes after SM_PUSH_LITERAL, so code meant for it needs nCount to be 4.
bool CUtlStackMachineBuilder::EmitLiteral( const void *pBytes, int nCount )
{
	EmitByte( SM_PUSH_LITERAL );
	if ( nCount > 0 )
		m_Code.Put( pBytes, nCount );
	return true;
}

bool CUtlStackMachineBuilder::EmitOperatorByText( const char *pszText )
{
	if ( !pszText )
		return false;
	for ( const OperatorText_t &op : kOperators )
	{
		if ( strcmp( op.m_pszText, pszText ) == 0 )
		{
			EmitByte( op.m_nOpcode );
			return true;
		}
	}
	return false;
}

// Slots are numbered from 0 in order of first use and keyed by token, so names differing only in
// letter case share a slot.
uint32_t CUtlStackMachineBuilder::GetOrAddVariable( const char *pszName )
{
	const uint32_t nToken = KfxMakeStringToken( pszName );
	auto it = m_Variables.find( nToken );
	if ( it != m_Variables.end() )
		return it->second;
	const uint32_t nSlot = uint32_t( m_Variables.size() );
	m_Variables.emplace( nToken, nSlot );
	return nSlot;
}

bool CUtlStackMachineBuilder::HasVariable( const char *pszName ) const
{
	// Hashes directly instead of calling KfxMakeStringToken, so a mere query does not register the
	// name.
	const uint32_t nToken = ( pszName && *pszName ) ? MurmurHash2LowerCase( pszName, kTokenSeed ) : 0;
	return m_Variables.count( nToken ) != 0;
}

void CUtlStackMachineBuilder::EmitStoreVariable( const char *pszName )
{
	EmitByte( SM_STORE );
	EmitByte( uint8_t( GetOrAddVariable( pszName ) ) );
}

void CUtlStackMachineBuilder::EmitLoadVariable( const char *pszName )
{
	EmitByte( SM_LOAD );
	EmitByte( uint8_t( GetOrAddVariable( pszName ) ) );
}

// Operands are overwritten in place, so a second call would take offsets for label numbers. A
// failure part-way leaves the earlier references already patched.
bool CUtlStackMachineBuilder::ResolveLabels()
{
	auto *pCode = static_cast<uint8_t *>( m_Code.Base() );
	for ( uint32_t nRef : m_LabelReferences )
	{
		if ( int64_t( nRef ) + 2 > m_Code.TellMaxPut() )
			return false;
		const uint16_t nLabel = LoadU16( pCode + nRef );
		// A label that does not exist, was never placed, or lies beyond the 16-bit
		// range of jump targets fails.
		if ( nLabel >= m_Labels.Count() || m_Labels[nLabel] == kUnplaced || m_Labels[nLabel] > 0xFFFFu )
			return false;
		const uint32_t nOffset = m_Labels[nLabel];
		pCode[nRef] = uint8_t( nOffset );
		pCode[nRef + 1] = uint8_t( nOffset >> 8 );
		m_Code.SeekGet( CUtlBuffer::SEEK_HEAD, int( nRef ) );
		// This leaves the put position behind the last patched operand, not at the end of the
		// code, so all emitting must be done before. CopyByteCode is unaffected, as it goes by
		// TellMaxPut.
		m_Code.SeekPut( CUtlBuffer::SEEK_HEAD, int( nRef + 2 ) );
	}
	return true;
}

void CUtlStackMachineBuilder::CopyByteCode( CUtlBuffer &out )
{
	const int n = m_Code.TellMaxPut();
	if ( n > 0 )
		out.Put( m_Code.Base(), n );
}

// ---------------------------------------------------------------------------

bool RunStackMachine( const uint8_t *pCode, int nCodeSize, IOpEvaluator<int> &evaluator, IOpCodeHandler<int> &handler, int *pResult )
{
	int stack[STACK_MACHINE_MAX_VALUES];
	int nCount = 0;
	int calls[STACK_MACHINE_MAX_CALLS];
	int nCalls = 0;
	// A slot loaded before it is stored reads 0. Slot operands are single bytes, so 256 entries
	// cover every value.
	int variables[STACK_MACHINE_MAX_VARIABLES] = {};
	int p = 0;
	if ( !pCode || nCodeSize < 0 )
		return false;
	auto Has = [&]( int nBytes ) { return nCodeSize - p >= nBytes; };
	while ( p < nCodeSize )
	{
		const uint8_t op = pCode[p];
		if ( op == SM_END )
			break;
		switch ( op )
		{
		case SM_NOP:
			++p;
			break;
		case SM_JUMP:
		case SM_CALL:
		{
			if ( !Has( 3 ) )
				return false;
			// A target equal to the code size is refused, although running off the end is a normal
			// stop.
			const int nTarget = LoadU16( pCode + p + 1 );
			if ( nTarget >= nCodeSize )
				return false;
			if ( op == SM_CALL )
			{
				if ( nCalls == STACK_MACHINE_MAX_CALLS )
					return false;
				calls[nCalls++] = p + 3;
			}
			p = nTarget;
			break;
		}
		case SM_BRANCH:
		{
			if ( !Has( 5 ) || nCount < 1 )
				return false;
			// The count was checked above, so false means a popped zero, not an empty stack. Only
			// the chosen target is range-checked.
			const int nTarget = evaluator.PopBool( stack, nCount ) ? LoadU16( pCode + p + 1 ) : LoadU16( pCode + p + 3 );
			if ( nTarget >= nCodeSize )
				return false;
			p = nTarget;
			break;
		}
		case SM_RETURN:
			if ( nCalls == 0 )
				return false;
			p = calls[--nCalls];
			break;
		case SM_PUSH_LITERAL_AT_4:
		case SM_PUSH_LITERAL:
		{
			// The literal is the last four bytes of either form: at p + 1 in the 5-byte one, at p
			// + 4 in the 8-byte one, whose three bytes in between are skipped.
			const int nSize = op == SM_PUSH_LITERAL ? 5 : 8;
			if ( !Has( nSize ) || nCount == STACK_MACHINE_MAX_VALUES )
				return false;
			stack[nCount++] = LoadI32( pCode + p + nSize - 4 );
			p += nSize;
			break;
		}
		case SM_STORE:
			if ( !Has( 2 ) || nCount < 1 )
				return false;
			variables[pCode[p + 1]] = stack[--nCount];
			p += 2;
			break;
		case SM_LOAD:
			if ( !Has( 2 ) || nCount == STACK_MACHINE_MAX_VALUES )
				return false;
			stack[nCount++] = variables[pCode[p + 1]];
			p += 2;
			break;
		default:
			if ( op <= SM_NEG )
			{
				++p;
				if ( !evaluator.Evaluate( op, stack, nCount ) )
					return false;
			}
			else
			{
				// Stepping past the opcode first lets the handler find its operands at p. It may
				// move p freely; a position at or past the end of the code stops the run as SM_END
				// does.
				++p;
				if ( !handler.Handle( op, p, stack, nCount ) )
					return false;
				if ( nCount < 0 || nCount > STACK_MACHINE_MAX_VALUES || p < 0 )
					return false;
			}
			break;
		}
	}
	if ( nCount != 1 )
		return false;
	*pResult = stack[0];
	return true;
}
