// The platform profiler: a tree of named scope nodes per profile, each counting the times it
// was entered and the time spent inside. One thread (the one that enabled the profile) records;
// code on other threads tests IsEnabled and IsProfilerThread and runs unprofiled. The profile
// is off until someone enables it.
#pragma once

#include <cstdint>
#include "plin0/plin0_api.h"
#include "plin0/threadtools.h"

class PLIN0_API CKProfNode
{
public:
	CKProfNode( const char *pszName, const char *pszBudgetGroup, CKProfNode *pParent );
	~CKProfNode();
	CKProfNode( const CKProfNode & ) = delete;
	CKProfNode &operator=( const CKProfNode & ) = delete;

	// The child of that name (names compare by pointer first, then by text), made on first use.
	CKProfNode *GetSubNode( const char *pszName, int nDetailLevel, const char *pszBudgetGroup );
	void EnterScope();
	// Answers true when the outermost entry of this node was left.
	bool ExitScope();

	const char *GetName() const { return m_pszName; }
	const char *GetBudgetGroup() const { return m_pszBudgetGroup; }
	CKProfNode *GetParent() const { return m_pParent; }
	CKProfNode *GetChild() const { return m_pChild; }
	CKProfNode *GetSibling() const { return m_pSibling; }
	int GetTotalCalls() const { return m_nTotalCalls; }
	int64_t GetTotalTimeNs() const { return m_nTotalTimeNs; }

private:
	const char *m_pszName;
	const char *m_pszBudgetGroup;
	CKProfNode *m_pParent;
	CKProfNode *m_pChild = nullptr;
	CKProfNode *m_pSibling = nullptr;
	int m_nRecursions = 0;
	int m_nTotalCalls = 0;
	int64_t m_nStartNs = 0;
	int64_t m_nTotalTimeNs = 0;
};

class PLIN0_API CKProfile
{
public:
	CKProfile();
	~CKProfile();

	// Enable makes the calling thread the profiler's thread.
	void Enable();
	void Disable();
	bool IsEnabled() const { return m_bEnabled.load( std::memory_order_acquire ); }
	bool IsProfilerThread() const { return m_nThreadId.load( std::memory_order_acquire ) == ThreadGetCurrentId(); }

	CKProfNode *GetRoot() { return &m_Root; }
	CKProfNode *GetCurrentNode() { return m_pCurrentNode; }
	// Enters the child of the current node of that name; ExitScope goes back to its parent.
	void EnterScope( const char *pszName, int nDetailLevel, const char *pszBudgetGroup );
	void ExitScope();
	// Frees every node below the root (profiler thread only, outside every scope).
	void Reset();

private:
	std::atomic<bool> m_bEnabled{ false };
	std::atomic<ThreadId_t> m_nThreadId{ 0 };
	CKProfNode m_Root;
	CKProfNode *m_pCurrentNode;
};

extern PLIN0_API CKProfile g_KProfCurrentProfile;

// Runs the enclosing block inside a scope of g_KProfCurrentProfile when the profile is on
// and this is its thread; otherwise costs two loads.
class CKProfScope
{
public:
	CKProfScope( const char *pszName, const char *pszBudgetGroup )
		: m_bOn( g_KProfCurrentProfile.IsEnabled() && g_KProfCurrentProfile.IsProfilerThread() )
	{
		if ( m_bOn )
			g_KProfCurrentProfile.EnterScope( pszName, 0, pszBudgetGroup );
	}
	~CKProfScope()
	{
		if ( m_bOn )
			g_KProfCurrentProfile.ExitScope();
	}
	CKProfScope( const CKProfScope & ) = delete;
	CKProfScope &operator=( const CKProfScope & ) = delete;

private:
	bool m_bOn;
};
