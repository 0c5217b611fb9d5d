// VoidFnPtrLookup_Plin0: symbols of shared libraries opened by name. The libraries stay
// open until exit, in a list ordered by last use; one lock guards it, as any thread of
// the host may look a symbol up.
#include "gl/mobl/glentrypoints.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "gl/mobl/glentrypoints_testing.h"

namespace
{
// One opened library, owned by the list: the name is the node's own heap copy and the handle holds
// one dlopen reference, both given back in the list's destructor. A node exists only for a library
// that did open, so the handle is never null.
struct LibraryNode_t
{
	char *m_pszName;
	LibraryNode_t *m_pNext;
	void *m_hLibrary;
};

// Singly linked list with the most recently used library at the head. Lookup and Names take the
// mutex themselves; the private helpers do not, so they must not try to lock it again. Nodes are
// added and reordered but not removed before the destructor runs.
class CLibraryList
{
public:
	~CLibraryList()
	{
		// Takes nodes off the head until none is left, so an empty list does nothing.
		while ( LibraryNode_t *pNode = m_pHead )
		{
			// The head moves on first, because the node that holds the link is deleted below.
			m_pHead = pNode->m_pNext;
			// The log line reads the name and the handle, so it has to come before both are
			// released.
			printf( "CMoblDynamicFunction: Closing library '%s' (%p)\n", pNode->m_pszName, pNode->m_hLibrary );
			dlclose( pNode->m_hLibrary );
			delete[] pNode->m_pszName;
			delete pNode;
		}
	}

	// Returns the symbol's address, or pFallback when the library can't be opened or has no such
	// symbol. Both names must be non-null, which VoidFnPtrLookup_Plin0 checks before it calls.
	void *Lookup( const char *pszLibrary, const char *pszSymbol, void *pFallback )
	{
		// Held through the search, dlopen and the insert, so two threads that ask for the same new
		// library can't both miss it and add it twice. Even a lookup that finds its library needs
		// the lock, since it may relink the list.
		std::lock_guard<std::mutex> lock( m_Mutex );
		LibraryNode_t *pNode = FindAndMoveToFront( pszLibrary );
		if ( !pNode )
		{
			// RTLD_NOW resolves the library's undefined functions at once, so a missing dependency
			// shows up here as a null handle rather than at a later call.
			void *hLibrary = dlopen( pszLibrary, RTLD_NOW );
			// Logged before the null check, so a failed load leaves a trace too.
			printf( "CMoblDynamicFunction: Loading library '%s' (%p)\n", pszLibrary, hLibrary );
			// A failure is not remembered: no node is added, and the next lookup of this name
			// tries dlopen again.
			if ( !hLibrary )
				return pFallback;
			// The initializers follow the order of the struct's fields, so the old head becomes
			// the new node's successor. The name is copied because the caller's string need not
			// outlive this call.
			pNode = new LibraryNode_t{ CopyName( pszLibrary ), m_pHead, hLibrary };
			m_pHead = pNode;
		}
		// A symbol that isn't found leaves the library open and at the front of the list; only the
		// returned address falls back.
		void *pAddress = dlsym( pNode->m_hLibrary, pszSymbol );
		printf( "CMoblDynamicFunction: Lookup of '%s' in '%s': %p\n", pszSymbol, pszLibrary, pAddress );
		return pAddress ? pAddress : pFallback;
	}

	// Writes at most nMax names, most recently used first, and returns how many libraries are
	// open, which may be more than nMax. With three open and nMax 2, two pointers are written and
	// 3 is returned; with nMax 0 ppNames is not touched, so a first call can ask for the count
	// alone. The pointers belong to the list and stay valid until it is destroyed.
	int Names( const char **ppNames, int nMax )
	{
		std::lock_guard<std::mutex> lock( m_Mutex );
		int n = 0;
		// The walk goes on past nMax because n is also the total that is returned.
		for ( LibraryNode_t *pNode = m_pHead; pNode; pNode = pNode->m_pNext, ++n )
		{
			if ( n < nMax )
				ppNames[n] = pNode->m_pszName;
		}
		return n;
	}

private:
	// Returns the node for the name, now at the head, or null if it isn't listed. The caller must
	// hold m_Mutex. With A, B, C in the list, finding C makes B's link null, points C at A and
	// sets the head to C, giving C, A, B.
	LibraryNode_t *FindAndMoveToFront( const char *pszLibrary )
	{
		// ppLink points at the link that leads to the current node, either m_pHead or the previous
		// node's m_pNext, so a node can be unlinked without keeping a separate previous pointer.
		for ( LibraryNode_t **ppLink = &m_pHead; *ppLink; ppLink = &( *ppLink )->m_pNext )
		{
			LibraryNode_t *pNode = *ppLink;
			// Names are compared exactly, so two spellings of one library get a node each. That
			// stays balanced, since dlopen counts its references and each node closes its own.
			if ( strcmp( pNode->m_pszName, pszLibrary ) != 0 )
				continue;
			// A node already in front needs no relinking.
			if ( pNode != m_pHead )
			{
				*ppLink = pNode->m_pNext;
				// Must come after the unlinking above, which still needs the node's old successor.
				pNode->m_pNext = m_pHead;
				m_pHead = pNode;
			}
			return pNode;
		}
		return nullptr;
	}

	// Returns a new[] copy that the node owns and the destructor frees with delete[].
	static char *CopyName( const char *pszName )
	{
		// The extra byte is for the terminating zero, which memcpy copies along: a name of 5
		// characters takes 6 bytes.
		size_t nLen = strlen( pszName ) + 1;
		char *pCopy = new char[nLen];
		memcpy( pCopy, pszName, nLen );
		return pCopy;
	}

	// Guards m_pHead and the links of the nodes.
	std::mutex m_Mutex;
	// Most recently used library, or null while none has been opened.
	LibraryNode_t *m_pHead = nullptr;
};

// Sole access to the one list that both public functions share.
CLibraryList &Libraries()
{
	// Built on the first call, which C++ makes safe between threads, so it can be used even during
	// static initialization elsewhere. Its destructor runs at normal program exit and closes the
	// libraries.
	static CLibraryList s_List;
	return s_List;
}
} // namespace

// A null library or symbol name returns the fallback at once, without the lock, a log line or a
// dlopen. The null check matters because dlopen takes a null name to mean the main program, and
// the list compares and copies names with strcmp and strlen.
void *VoidFnPtrLookup_Plin0( const char *pszLibrary, const char *pszSymbol, void *pFallback )
{
	if ( !pszLibrary || !pszSymbol )
		return pFallback;
	return Libraries().Lookup( pszLibrary, pszSymbol, pFallback );
}

// Reports the open libraries in order of last use; looking a symbol up in one of them changes that
// order for the next call.
int GetDynamicFunctionLibraries( const char **ppNames, int nMax )
{
	return Libraries().Names( ppNames, nMax );
}
