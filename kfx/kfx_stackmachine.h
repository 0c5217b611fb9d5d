// A byte-code machine over 32-bit signed integers: a builder that emits literals,
// operators, variables, jumps with labels and client opcodes, and an interpreter
// that runs the code with an operator evaluator and a handler for client opcodes.
//
// Code is little-endian on every host: u16 operands and i32 literals are stored
// least significant byte first and read the same way. Jump targets are offsets from
// the start of the code, so labels must lie in its first 65,536 bytes. A run keeps
// 32 values, 32 pending calls and 256 variable slots; anything that would leave
// them (or read an operand past the code) fails the run.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "plin1/utlbuffer.h"
#include "plin1/utlvector.h"

enum StackMachineOpcode_t : uint8_t
{
	SM_END = 0,
	SM_NOP = 1,
	SM_JUMP = 2,
	SM_CALL = 3,
	SM_BRANCH = 4,   // pops a value: non-zero continues at the first target, zero at the second
	SM_RETURN = 5,
	SM_PUSH_LITERAL_AT_4 = 6,
	SM_PUSH_LITERAL = 7,
	SM_STORE = 8,
	SM_LOAD = 9,
	SM_OR = 10,
	SM_AND = 11,
	SM_NOT = 12,
	SM_EQ = 13,
	SM_NE = 14,
	SM_GT = 15,
	SM_GE = 16,
	SM_LT = 17,
	SM_LE = 18,
	SM_ADD = 19,
	SM_SUB = 20,
	SM_MUL = 21,
	SM_DIV = 22,
	SM_MOD = 23,
	SM_NEG = 24,
	SM_FIRST_CLIENT_OPCODE = 25,
};

#define STACK_MACHINE_MAX_VALUES 32
#define STACK_MACHINE_MAX_CALLS 32
#define STACK_MACHINE_MAX_VARIABLES 256

// The library-wide flag: names hashed into tokens are registered with the
// platform's string-token database. Read once at load from whether
// "UPDATE_STRING_TOKEN_DATABASE" exists; the read can be repeated.
bool KfxUpdateStringTokenDatabase();
bool KfxReadStringTokenFlag();
// MurmurHash2LowerCase with seed 0x31415926 (0 for a null or empty name), registered
// with the database when the flag is set.
uint32_t KfxMakeStringToken( const char *pszName );

template <class T>
class IOpEvaluator
{
public:
	// Binary operators replace the two top values, unary ones the top. False for an
	// unknown opcode, too few values, or a result that has none (division by zero).
	virtual bool Evaluate( uint8_t nOpcode, T *pStack, int &nCount ) = 0;   // 0
	virtual bool PopBool( T *pStack, int &nCount ) = 0;                     // 1
};

template <class T>
class IOpCodeHandler
{
public:
	// Reads its operands at nPosition (advancing it) and pushes its results; the
	// handler knows the code it reads and its size.
	virtual bool Handle( uint8_t nOpcode, int &nPosition, T *pStack, int &nCount ) = 0;   // 0
};

class CIntOpEvaluator final : public IOpEvaluator<int>
{
public:
	bool Evaluate( uint8_t nOpcode, int *pStack, int &nCount ) override;
	bool PopBool( int *pStack, int &nCount ) override;
	static CIntOpEvaluator &Shared();
};

class CUtlStackMachineBuilder
{
public:
	CUtlStackMachineBuilder();
	virtual ~CUtlStackMachineBuilder();                      // 0, 1
	virtual bool ResolveLabels();                            // 2
	virtual int EmitSymbol( const char *pszName ) = 0;       // 3
	virtual int EmitReserved4() = 0;                         // 4
	virtual int EmitReserved5() = 0;                         // 5
	virtual int EmitInt( int32_t n ) = 0;                    // 6
	virtual int EmitFloat( float f ) = 0;                    // 7
	virtual int EmitBool( int nValue ) = 0;                  // 8
	virtual int EmitReserved9() = 0;                         // 9
	virtual void ReportError( const char *pszText ) = 0;     // 10

	int NewLabel();
	void SetLabel( int nLabel );
	void AddLabelReference();
	void EmitJump( int nLabel );
	void EmitBranch( int nFirstLabel, int nSecondLabel );
	bool EmitLiteral( const void *pBytes, int nCount );
	bool EmitOperatorByText( const char *pszText );
	void EmitStoreVariable( const char *pszName );
	void EmitLoadVariable( const char *pszName );
	uint32_t GetOrAddVariable( const char *pszName );
	bool HasVariable( const char *pszName ) const;
	void CopyByteCode( CUtlBuffer &out );
	CUtlBuffer &Code() { return m_Code; }

	CUtlStackMachineBuilder( const CUtlStackMachineBuilder & ) = delete;
	CUtlStackMachineBuilder &operator=( const CUtlStackMachineBuilder & ) = delete;

protected:
	void EmitByte( uint8_t b );
	void EmitU16( uint16_t n );
	void EmitI32( int32_t n );
	void EmitLabelOperand( int nLabel );

	CUtlBuffer m_Code;
	CUtlVector<uint32_t> m_Labels;
	CUtlVector<uint32_t> m_LabelReferences;
	std::unordered_map<uint32_t, uint32_t> m_Variables;
};

// Runs nCodeSize bytes of code; true with *pResult when the run stops (END or the
// end of the code) with exactly one value on the stack.
bool RunStackMachine( const uint8_t *pCode, int nCodeSize, IOpEvaluator<int> &evaluator, IOpCodeHandler<int> &handler, int *pResult );
