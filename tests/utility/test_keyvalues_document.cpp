// Key-value documents that own an allocation context: what the factories build
// lives in the context, the context current before comes back, and releasing
// the context leaves no allocation behind, also after a failed load.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plin1/keyvalues.h"
#include "plin1/keyvalues_arenadoc.h"
#include "keyvalues_text_test_support.h"
#include "tests/common/keyvalues_describe.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/utlbuffer.h"

using kvtest::Describe;

namespace
{
// Blocks that were there before a test began are in this number too, so the tests take a baseline
// first and compare only the difference.
int64_t LiveBlocks()
{
	return PlinTest_GetAllocStats().nLiveBlocks;
}

// A tree written in the checked binary form; its names exist as symbols from
// here on, so reading it back makes no new symbols.
void WriteSample( CUtlBuffer &buf, std::string *pDescription )
{
	KeyValues *pTree = new KeyValues( "doc" );
	// These 31 characters do not fit into the node, so the value gets a block of its own, the
	// single out-of-line string in the block count of the first test.
	pTree->SetString( "title", "a title longer than eight bytes" );
	pTree->SetInt( "count", 3 );
	// The path makes two nodes, nested and deeper, and SetFloat adds f below them. With doc, title
	// and count the tree has six nodes, the number the block count relies on.
	pTree->FindKey( "nested/deeper", true )->SetFloat( "f", 0.5f );
	// gtest's fatal assertions compile only in a function returning void, which is why the
	// description goes back through a pointer.
	ASSERT_TRUE( pTree->WriteAsBinaryChecked( buf ) );
	*pDescription = Describe( pTree );
	pTree->DeleteThis();
}
} // namespace

TEST( KeyValuesArenaDoc, BinaryDocumentLivesInItsContext )
{
	CUtlBuffer buf;
	std::string description;
	WriteSample( buf, &description );

	// Taken after WriteSample, so the memory of the buffer and of the description is already in
	// the baseline.
	int64_t nBefore = LiveBlocks();
	KeyValuesArenaDoc *pDoc = KeyValuesArenaDoc::CreateFromBinary( buf );
	ASSERT_NE( pDoc, nullptr );
	ASSERT_NE( pDoc->GetRoot(), nullptr );
	ASSERT_NE( pDoc->GetContext(), nullptr );
	EXPECT_EQ( Describe( pDoc->GetRoot() ), description );
	// Six nodes and one out-of-line string, beside the document and its context.
	EXPECT_EQ( LiveBlocks() - nBefore, 6 + 1 + 2 );

	// Releasing the context frees the tree without a node being destroyed.
	pDoc->Release();
	EXPECT_EQ( pDoc->GetRoot(), nullptr );
	EXPECT_EQ( pDoc->GetContext(), nullptr );
	// Of the nine blocks only the document object is left; the six nodes, the string and the
	// context went with the release.
	EXPECT_EQ( LiveBlocks() - nBefore, 1 );
	delete pDoc;
	EXPECT_EQ( LiveBlocks(), nBefore );
}

// Both rounds give the loader bytes it must refuse, one with a flipped bit and one three bytes
// short. A failed load still returns a document, with a context but no root, and the caller has to
// delete it as usual.
TEST( KeyValuesArenaDoc, FailedLoadKeepsItsNodeInTheContext )
{
	CUtlBuffer good;
	std::string description;
	WriteSample( good, &description );
	// A copy of the written bytes, so that the damage does not reach the good buffer, from which
	// the shortened one is made.
	std::vector<unsigned char> damaged( static_cast<const unsigned char *>( good.Base() ),
		static_cast<const unsigned char *>( good.Base() ) + good.TellPut() );
	damaged.back() ^= 1;   // the CRC no longer matches
	CUtlBuffer cut( good.Base(), good.TellPut() - 3, CUtlBuffer::READ_ONLY );   // nor here

	PlinTest_CaptureLog( true );
	for ( int nCase = 0; nCase < 2; ++nCase )
	{
		CUtlBuffer bad( damaged.data(), int( damaged.size() ), CUtlBuffer::READ_ONLY );
		PlinTest_TakeLog();   // captured lines are blocks too
		// The baseline comes after the round's buffer is made and the log emptied, so that only
		// the document's own blocks can change it.
		int64_t nBefore = LiveBlocks();
		KeyValuesArenaDoc *pDoc = KeyValuesArenaDoc::CreateFromBinary( nCase == 0 ? bad : cut );
		ASSERT_NE( pDoc, nullptr );
		EXPECT_EQ( pDoc->GetRoot(), nullptr );
		EXPECT_NE( pDoc->GetContext(), nullptr );
		pDoc->Release();
		delete pDoc;
		// The log is emptied before the blocks are compared, and only a bool is kept of it, since
		// captured lines would otherwise show up as a leak.
		bool bLogged = !PlinTest_TakeLog().empty();
		EXPECT_TRUE( bLogged );
		EXPECT_EQ( LiveBlocks(), nBefore );
	}
	PlinTest_TakeLog();
	PlinTest_CaptureLog( false );
}

TEST( KeyValuesArenaDoc, PreviousContextIsCurrentAgain )
{
	CUtlBuffer buf;
	std::string description;
	WriteSample( buf, &description );
	IKeyValuesSystem *pSystem = KeyValuesSystem();

	// The first round loads with no context current, the second with one the test made. The
	// factory has to bring back either, null included.
	for ( bool bOwnContext : { false, true } )
	{
		HKeyValuesContext hOwn = bOwnContext ? pSystem->CreateContext() : nullptr;
		// SetCurrentContext hands back the context it replaces; it is kept here to be put back at
		// the end of the round.
		HKeyValuesContext hOutside = pSystem->SetCurrentContext( hOwn );
		// The load of the first round moved the read position, so the second one has to start
		// again from the head.
		buf.SeekGet( CUtlBuffer::SEEK_HEAD, 0 );
		KeyValuesArenaDoc *pDoc = KeyValuesArenaDoc::CreateFromBinary( buf );
		ASSERT_NE( pDoc->GetRoot(), nullptr );
		EXPECT_NE( pDoc->GetContext(), hOwn );
		// One call does two things: the value returned shows what the factory left current, and
		// the context from before the round is set again.
		EXPECT_EQ( pSystem->SetCurrentContext( hOutside ), hOwn );
		delete pDoc;   // releases the document's context
		if ( hOwn )
			pSystem->ReleaseContext( hOwn );
	}
}

TEST( KeyValuesArenaDoc, ClearForgetsWithoutReleasing )
{
	CUtlBuffer buf;
	std::string description;
	WriteSample( buf, &description );
	int64_t nBefore = LiveBlocks();
	KeyValuesArenaDoc *pDoc = KeyValuesArenaDoc::CreateFromBinary( buf );
	KeyValues *pRoot = pDoc->GetRoot();
	// Root and context must be fetched before Clear, because the document answers null for both
	// afterwards.
	HKeyValuesContext hContext = pDoc->GetContext();
	ASSERT_NE( pRoot, nullptr );
	pDoc->Clear();
	EXPECT_EQ( pDoc->GetRoot(), nullptr );
	EXPECT_EQ( pDoc->GetContext(), nullptr );
	delete pDoc;
	// The tree is still there for whoever took it over.
	EXPECT_EQ( Describe( pRoot ), description );
	EXPECT_GT( LiveBlocks(), nBefore );
	// After Clear the test owns the context, and releasing it is what frees the tree.
	KeyValuesSystem()->ReleaseContext( hContext );
	EXPECT_EQ( LiveBlocks(), nBefore );
}

//-----------------------------------------------------------------------------
// Every factory
//-----------------------------------------------------------------------------

namespace
{
// Sets up one source for each factory: files below a temporary tree, a text buffer, a binary
// buffer and two trees to copy from. The log is captured throughout, as the missing and the broken
// file are expected to fail.
class KVArenaDocs : public kvtest::TempTree
{
protected:
	void SetUp() override
	{
		TempTree::SetUp();
		PlinTest_CaptureLog( true );
		WriteFile( "mod/doc.txt", "doc { a 1 text \"a text longer than eight\" blk { x 2 } }" );
		WriteFile( "mod/broken.txt", "doc { a 1 " );
		m_pSource = new KeyValues( "t" );
		m_pSource->SetInt( "v", 1 );
		m_pSource->SetInt( "w", 2 );
		m_pPatch = new KeyValues( "p" );
		m_pPatch->SetInt( "v", 5 );
		// The binary buffer holds the same tree that the copy factories read, so both must
		// describe as v 1 and w 2.
		m_pSource->WriteAsBinaryChecked( m_Binary );
	}
	void TearDown() override
	{
		m_pSource->DeleteThis();
		m_pPatch->DeleteThis();
		PlinTest_TakeLog();
		PlinTest_CaptureLog( false );
		TempTree::TearDown();
	}

	// One way to make a document, with the tree expected from it.
	struct Factory
	{
		const char *m_pszName;
		std::function<KeyValuesArenaDoc *()> m_Make;
		const char *m_pszRoot;   // the tree, null for a failed load
	};
	// Prepares the buffers and lists the factories. The lambdas look up the members when they run,
	// so a list must be used up before the next call replaces the text buffer. In the patched copy
	// v comes after w, with the value of the patch.
	std::vector<Factory> Factories()
	{
		m_pText = std::make_unique<CUtlBuffer>( 0, 0, CUtlBuffer::TEXT_BUFFER );
		m_pText->PutString( "buf { k v }" );
		// An earlier run of the binary factory has moved the read position, so it goes back to the
		// head for each new list.
		m_Binary.SeekGet( CUtlBuffer::SEEK_HEAD, 0 );
		return {
			{ "file", [this] { return KeyValuesArenaDoc::CreateFromFile( false, Base(), "doc.txt", "MOD" ); },
				"doc{a=i1;text=s\"a text longer than eight\";blk{x=i2;};}" },
			{ "missing file", [this] { return KeyValuesArenaDoc::CreateFromFile( false, Base(), "none.txt", "MOD" ); }, nullptr },
			{ "broken file", [this] { return KeyValuesArenaDoc::CreateFromFile( false, Base(), "broken.txt", "MOD" ); }, nullptr },
			{ "text", [] { return KeyValuesArenaDoc::CreateFromString( true, "res", "s { q \"x\\ty\" }" ); }, "s{q=s\"x\ty\";}" },
			{ "buffer", [this] { return KeyValuesArenaDoc::CreateFromBuffer( false, "res", *m_pText ); }, "buf{k=s\"v\";}" },
			{ "binary", [this] { return KeyValuesArenaDoc::CreateFromBinary( m_Binary ); }, "t{v=i1;w=i2;}" },
			{ "copy", [this] { return KeyValuesArenaDoc::CreateCopyAndPatch( m_pSource, nullptr, 1 ); }, "t{v=i1;w=i2;}" },
			{ "copy and patch", [this] { return KeyValuesArenaDoc::CreateCopyAndPatch( m_pSource, m_pPatch, 1 ); }, "t{w=i2;v=i5;}" },
			{ "copy of nothing", [] { return KeyValuesArenaDoc::CreateCopyAndPatch( nullptr, nullptr, 1 ); }, nullptr },
		};
	}

	KeyValues *m_pSource = nullptr;
	KeyValues *m_pPatch = nullptr;
	CUtlBuffer m_Binary;
	std::unique_ptr<CUtlBuffer> m_pText;
};
} // namespace

TEST_F( KVArenaDocs, EachFactoryBuildsInItsContextAndReleasesEverything )
{
	IKeyValuesSystem *pSystem = KeyValuesSystem();
	// Warm up: symbols and the loaders' own lasting state are made once.
	for ( const Factory &f : Factories() )
		delete f.m_Make();

	// The list is asked for again because the warm-up has already read the text and binary
	// buffers.
	for ( const Factory &f : Factories() )
	{
		// A context of the test's own is current during the load, so a factory that built into the
		// current context instead of its own would be noticed.
		HKeyValuesContext hOutside = pSystem->CreateContext();
		HKeyValuesContext hBefore = pSystem->SetCurrentContext( hOutside );
		PlinTest_TakeLog();
		int64_t nBefore = LiveBlocks();

		KeyValuesArenaDoc *pDoc = f.m_Make();
		ASSERT_NE( pDoc, nullptr ) << f.m_pszName;
		EXPECT_NE( pDoc->GetContext(), nullptr ) << f.m_pszName;
		EXPECT_NE( pDoc->GetContext(), hOutside ) << f.m_pszName;
		if ( f.m_pszRoot )
		{
			ASSERT_NE( pDoc->GetRoot(), nullptr ) << f.m_pszName;
			EXPECT_EQ( kvtest::DescribeNode( pDoc->GetRoot() ), f.m_pszRoot ) << f.m_pszName;
		}
		else
			EXPECT_EQ( pDoc->GetRoot(), nullptr ) << f.m_pszName;
		// The outside context is current again.
		EXPECT_EQ( pSystem->SetCurrentContext( hOutside ), hOutside ) << f.m_pszName;

		pDoc->Release();
		delete pDoc;
		// Failed loads leave captured lines behind; they must go before the blocks are compared.
		PlinTest_TakeLog();
		EXPECT_EQ( LiveBlocks(), nBefore ) << f.m_pszName;

		// The outside context is part of the baseline, so it is released only after the
		// comparison, and only once it is no longer current.
		EXPECT_EQ( pSystem->SetCurrentContext( hBefore ), hOutside );
		pSystem->ReleaseContext( hOutside );
	}
	// The sources were only read.
	EXPECT_EQ( Describe( m_pSource ), "t{v=i1;w=i2;};" );
}

TEST_F( KVArenaDocs, EscapeBitGoesToTheRoot )
{
	// Loads the same file with the flag off and on, so a root that ignored the flag would fail one
	// of the two rounds.
	for ( bool bEscapes : { false, true } )
	{
		KeyValuesArenaDoc *pDoc = KeyValuesArenaDoc::CreateFromFile( bEscapes, Base(), "doc.txt", "MOD" );
		ASSERT_NE( pDoc->GetRoot(), nullptr );
		EXPECT_EQ( pDoc->GetRoot()->UsesEscapeSequences(), bEscapes );
		delete pDoc;
	}
}
