// The backend's render thread and the dispatcher that walks a submitted list's records
// in order and hands each to its handler. The dispatcher itself handles the structural
// records (end, next chunk), plain byte copies and no-ops, counts draws and presents,
// and steps over every record by the size the command table gives for its opcode;
// the handlers of the other records do the GL work.
#pragma once

#include <cstdint>
#include "rendercore/commandstream.h"
#include "rendercore/renderthreadbase.h"

class CRenderThreadGL;

// A record's handler, on the render thread. Records are trusted; the keep flag says
// whether the list will run again (references and blocks it carries stay then).
typedef void ( *RenderCommandHandler_t )( CRenderThreadGL *pThread, const uint8_t *pRecord, uint8_t bKeep );

class CRenderThreadGL : public CRenderThreadBase
{
public:
	explicit CRenderThreadGL( CRenderDeviceBase *pDevice );
	virtual ~CRenderThreadGL();

	// Runs the list's records up to RENDER_CMD_END. With keep clear each chunk goes
	// back to the chunk free list as it is left; with keep set the list stays intact.
	void DispatchCommands( CCommandStream *pList, uint8_t bKeep );

	void SetHandler( uint32_t nOpcode, RenderCommandHandler_t pfnHandler );
	uint32_t GetDrawCount() const { return m_nDrawCount; }

private:
	uint32_t m_nDrawCount;   // draws since the last present
	RenderCommandHandler_t m_Handlers[RENDER_CMD_COUNT];
};

// The executor of the render thread: hands the list to the device's CRenderThreadGL.
void ExecuteCommandBufferGL( CRenderDeviceBase *pDevice, CCommandStream *pList, uint8_t bKeep );

// After each record: its address and opcode, for inspection after a crash.
extern const void *g_pLastRenderCommand;
extern uint32_t g_nLastRenderCommandOpcode;
