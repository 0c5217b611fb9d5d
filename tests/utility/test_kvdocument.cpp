// Key-value documents that own an allocation context: what the factories build
// lives in the context, the context current before comes back, and releasing
// the context leaves no allocation behind, also after a failed load.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keyvalues.h"
#include "keyvaluesarenadoc.h"
#include "kvtree_describe.h"
#include "plin0_testing.h"
#include "utlbuffer.h"

using kvtest::Describe;

namespace
{
int64_t LiveBlocks()
{
	return PlinTest_GetAllocStats().nLiveBlocks;
}

// A tree written in the checked binary form; its names exist as symbols from
// here on, so reading it back makes no new symbols.
void WriteSample( CUtlBuffer &buf, std::string *pDescription )
{
	KeyValues *pTree = new KeyValues( "doc" );
	pTree->SetString( "title", "a title longer than eight bytes" );
	pTree->SetInt( "count", 3 );
	pTree->FindKey( "nested/deeper", true )->SetFloat( "f", 0.5f );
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
	EXPECT_EQ( LiveBlocks() - nBefore, 1 );
	delete pDoc;
	EXPECT_EQ( LiveBlocks(), nBefore );
}

TEST( KeyValuesArenaDoc, FailedLoadKeepsItsNodeInTheContext )
{
	CUtlBuffer good;
	std::string description;
	WriteSample( good, &description );
	std::vector<unsigned char> damaged( static_cast<const unsigned char *>( good.Base() ),
		static_cast<const unsigned char *>( good.Base() ) + good.TellPut() );
	damaged.back() ^= 1;   // the CRC no longer matches
	CUtlBuffer cut( good.Base(), good.TellPut() - 3, CUtlBuffer::READ_ONLY );   // nor here

	PlinTest_CaptureLog( true );
	for ( int nCase = 0; nCase < 2; ++nCase )
	{
		CUtlBuffer bad( damaged.data(), int( damaged.size() ), CUtlBuffer::READ_ONLY );
		PlinTest_TakeLog();   // captured lines are blocks too
		int64_t nBefore = LiveBlocks();
		KeyValuesArenaDoc *pDoc = KeyValuesArenaDoc::CreateFromBinary( nCase == 0 ? bad : cut );
		ASSERT_NE( pDoc, nullptr );
		EXPECT_EQ( pDoc->GetRoot(), nullptr );
		EXPECT_NE( pDoc->GetContext(), nullptr );
		pDoc->Release();
		delete pDoc;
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

	for ( bool bOwnContext : { false, true } )
	{
		HKeyValuesContext hOwn = bOwnContext ? pSystem->CreateContext() : nullptr;
		HKeyValuesContext hOutside = pSystem->SetCurrentContext( hOwn );
		buf.SeekGet( CUtlBuffer::SEEK_HEAD, 0 );
		KeyValuesArenaDoc *pDoc = KeyValuesArenaDoc::CreateFromBinary( buf );
		ASSERT_NE( pDoc->GetRoot(), nullptr );
		EXPECT_NE( pDoc->GetContext(), hOwn );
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
	HKeyValuesContext hContext = pDoc->GetContext();
	ASSERT_NE( pRoot, nullptr );
	pDoc->Clear();
	EXPECT_EQ( pDoc->GetRoot(), nullptr );
	EXPECT_EQ( pDoc->GetContext(), nullptr );
	delete pDoc;
	// The tree is still there for whoever took it over.
	EXPECT_EQ( Describe( pRoot ), description );
	EXPECT_GT( LiveBlocks(), nBefore );
	KeyValuesSystem()->ReleaseContext( hContext );
	EXPECT_EQ( LiveBlocks(), nBefore );
}
