// Fuzzes the stack machine's interpreter on arbitrary code: every run stays inside
// the code and its arrays, whatever it answers. Client opcodes push their opcode.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kfx/kfx_stackmachine.h"

namespace
{
class CPushOpcode final : public IOpCodeHandler<int>
{
public:
	bool Handle( uint8_t nOpcode, int &, int *pStack, int &nCount ) override
	{
		if ( nOpcode > 200 || nCount >= STACK_MACHINE_MAX_VALUES )
			return false;
		pStack[nCount++] = nOpcode;
		return true;
	}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *pData, size_t nSize )
{
	if ( nSize > 1 << 16 )
		return 0;
	// Code with a backward jump can loop for ever (byte code carries no step limit),
	// so jumps, calls and branches are left to the unit tests.
	for ( size_t i = 0; i < nSize; ++i )
	{
		if ( pData[i] >= 2 && pData[i] <= 4 )
			return 0;
	}
	std::vector<uint8_t> code( pData, pData + nSize );
	CPushOpcode handler;
	int nResult = 0;
	RunStackMachine( code.data(), int( code.size() ), CIntOpEvaluator::Shared(), handler, &nResult );
	return 0;
}
