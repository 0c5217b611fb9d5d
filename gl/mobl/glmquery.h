// CGLMQuery: one asynchronous GPU query (occlusion count, fence, timestamp or elapsed
// time). It records the global draw counter and the context's frame counter at start and
// stop, so that an occlusion query over no draws or across a present is refused.
// Render thread only.
#pragma once

#include <cstdint>

class GLMContext;

enum EGLMQueryKind
{
	kGLMQueryOcclusion = 0,
	kGLMQueryFence = 1,
	kGLMQueryTimestamp = 2,
	kGLMQueryElapsedTime = 3,
};

class CGLMQuery
{
public:
	CGLMQuery( GLMContext *pContext, uint32_t nKind );
	CGLMQuery( const CGLMQuery & ) = delete;
	CGLMQuery &operator=( const CGLMQuery & ) = delete;

	static void Delete( CGLMQuery *pQuery );
	void CreateGLObject();
	int Start();
	int Stop();
	bool IsStarted() const { return m_bStarted; }
	bool IsStopped() const { return m_bStopped; }
	// 1: the result is there (written to pOut, 4 or 8 bytes); 0: not yet; 2: refused.
	int GetData( void *pOut, int nSize, bool bFlush );

	GLMContext *m_pContext;
	uint32_t m_nName;
	void *m_pFence;   // GLsync
	uint8_t m_bStarted, m_bStopped, m_bDone, m_bGLObjectCreated;
	uint32_t m_nKind;
	uint32_t m_nStartDrawCounter, m_nStopDrawCounter;
	uint32_t m_nStartFrame, m_nStopFrame;

private:
	~CGLMQuery() = default;
	void DeleteGLObject();
	void Issue();
	void End();
	bool Poll();
	void Complete( void *pOut, int nSize );
};
