// A thread-safe set of interned strings: interning answers the one stored copy,
// so equal strings share one pointer. Copies live until Clear or destruction.
#pragma once

#include <cstdint>
#include "plin0/threadtools.h"
#include "plin1/utlsortedtree.h"

class CUtlStringSet
{
public:
	explicit CUtlStringSet( bool caseSensitive );
	~CUtlStringSet();
	CUtlStringSet( const CUtlStringSet & ) = delete;
	CUtlStringSet &operator=( const CUtlStringSet & ) = delete;

	// The stored copy, or null. Null texts are neither stored nor found.
	const char *Lookup( const char *pString );
	const char *Intern( const char *pString );
	uint16_t Count() const { return uint16_t( m_Tree.Count() ); }
	// Takes no lock: no other thread may use the set meanwhile.
	void Clear();

	static bool LessCaseSensitive( const char *const &a, const char *const &b );
	static bool LessCaseless( const char *const &a, const char *const &b );

private:
	CThreadFastMutex m_Mutex;
	CUtlSortedTree<const char *> m_Tree;
};
