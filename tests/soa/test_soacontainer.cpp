// Storage of the container: layout, definitions before and after allocation,
// release, and the argument checks of the storage operations.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "soa/fastsweeptables.h"
#include "soa_test_helpers.h"
#include "soa/soaalignedblock.h"
#include "soa/soacontainer.h"

namespace
{

// Tests compare this count with an earlier reading, not with zero, so blocks that were already
// live do not disturb them.
int64_t LiveBlocks()
{
	return PlinTest_GetAllocStats().nLiveBlocks;
}

} // namespace

TEST( SOAContainerLayout, MixedAttributesShareOneDataBlock )
{
	CSOAContainer c;
	c.SetAttributeType( 0, SOA_ATTR_FLOAT, true );
	c.SetAttributeType( 1, SOA_ATTR_VECTOR, true );
	c.SetAttributeType( 2, SOA_ATTR_FLOAT, false );
	c.AllocateStorage( 5, 3, 1 );

	// Rows are padded to whole groups of four: 5 columns become 8, or two quads.
	EXPECT_EQ( c.m_nPaddedCols, 8 );
	EXPECT_EQ( c.m_nQuadsPerRow, 2 );
	// Padding counts towards the size: 8 x 3 cells take 96 bytes as floats and 288 as vectors, 384
	// together.
	EXPECT_EQ( c.PerElementDataSize(), 384u );
	// A constant is stored once for each of four lanes, so a float takes 16 bytes.
	EXPECT_EQ( c.ConstantDataSize(), 16u );
	EXPECT_EQ( c.m_pAttrData[0], c.m_pDataBlock );
	// The vectors begin right after the 96 bytes of the float attribute.
	EXPECT_EQ( c.m_pAttrData[1] - c.m_pAttrData[0], 96 );
	EXPECT_EQ( c.m_nRowStride[0], 32u );
	EXPECT_EQ( c.m_nRowStride[1], 96u );
	EXPECT_EQ( c.m_nSliceStride[1], 288u );
	EXPECT_EQ( c.m_nElementStride[1], 12u );
	EXPECT_EQ( c.m_pAttrData[2], c.m_pConstantBlock );
	// With all strides zero, each cell's address resolves to the one constant, so readers need no
	// special case for it.
	EXPECT_EQ( c.m_nElementStride[2] + c.m_nRowStride[2] + c.m_nSliceStride[2], 0u );
	// Bits 0 and 1 are the per-element attributes; the constant, attribute 2, has no bit.
	EXPECT_EQ( c.m_nPerElementMask, 3u );
	EXPECT_EQ( reinterpret_cast<uintptr_t>( c.m_pDataBlock ) % 16, 0u );
	EXPECT_EQ( reinterpret_cast<uintptr_t>( c.m_pConstantBlock ) % 16, 0u );
	EXPECT_EQ( AttrBytes( c, 2 ), std::vector<uint8_t>( 16, 0 ) );
	EXPECT_FALSE( c.IsThreaded() );
	EXPECT_EQ( c.AttributeDataSize( 0 ), 96u );
	EXPECT_EQ( c.AttributeDataSize( 1 ), 288u );
	EXPECT_EQ( c.AttributeDataSize( 2 ), 16u );
	EXPECT_EQ( c.AttributeDataSize( 3 ), 0u );
}

TEST( SOAContainerLayout, VariadicConstructorDefinesPerElementAttributes )
{
	// After the three sizes come pairs of attribute and type. The list must end with -1, since a
	// variadic function cannot tell how many arguments it was given.
	CSOAContainer c( 3, 2, 2, 4, SOA_ATTR_64BIT, 1, SOA_ATTR_INT32, -1 );
	EXPECT_EQ( c.m_nPerElementMask, ( 1u << 4 ) | ( 1u << 1 ) );
	// Ascending attribute order inside the block.
	EXPECT_EQ( c.m_pAttrData[1], c.m_pDataBlock );
	// The int32 attribute fills 4 bytes x 4 columns x 2 rows x 2 slices = 64 bytes, although it
	// was listed second.
	EXPECT_EQ( c.m_pAttrData[4] - c.m_pAttrData[1], 4 * 4 * 2 * 2 );
	EXPECT_EQ( c.m_nRowStride[4], 32u );
	EXPECT_EQ( c.m_nSliceStride[4], 64u );
	EXPECT_EQ( c.PerElementDataSize(), 64u + 128u );
}

TEST( SOAContainerLayout, UndefinedAttributeReadsZerosWithNoStrides )
{
	CSOAContainer c( 4, 4, 1, 0, SOA_ATTR_FLOAT, -1 );
	// An undefined attribute still has a readable address. Its strides are zero, so a read at any
	// cell stays within the same zeros, checked here for 48 bytes, the size of a constant vector.
	ASSERT_NE( c.m_pAttrData[9], nullptr );
	EXPECT_EQ( c.m_nElementStride[9] + c.m_nRowStride[9] + c.m_nSliceStride[9], 0u );
	for ( int i = 0; i < 48; ++i )
		EXPECT_EQ( c.m_pAttrData[9][i], 0 );
}

// The quad kernels read the padding cells, so results may not depend on what the
// allocator left in them: the block of a new allocation is cleared.
TEST( SOAContainerLayout, DataBlockStartsCleared )
{
	// A first block may happen to be zero already. Later rounds ask for the same size again and
	// may be handed the bytes dirtied below.
	for ( int round = 0; round < 3; ++round )
	{
		CSOAContainer c( 5, 7, 3, 0, SOA_ATTR_FLOAT, 2, SOA_ATTR_VECTOR, -1 );
		for ( uint64_t i = 0; i < c.PerElementDataSize(); ++i )
			ASSERT_EQ( c.m_pDataBlock[i], 0 ) << "byte " << i << " round " << round;
		// Dirty every byte, padding included, before the block goes back.
		memset( c.m_pDataBlock, 0xA5, c.PerElementDataSize() );
	}
}

TEST( SOAContainerLayout, ThreadingFlagFollowsCellsPerSlice )
{
	struct Case_t
	{
		int cols, rows;
		bool threaded;
	};
	// The flag needs more than 256 cells in a slice: 16 x 16 = 256 stays serial and 257 x 1 does
	// not. Slices do not count, or 16 x 16 x 2 would be threaded.
	for ( const Case_t &t : { Case_t{ 16, 16, false }, Case_t{ 257, 1, true }, Case_t{ 1, 256, false }, Case_t{ 8, 33, true },
			  Case_t{ 0, 1000, false } } )
	{
		CSOAContainer c( t.cols, t.rows, 2, 0, SOA_ATTR_FLOAT, -1 );
		EXPECT_EQ( c.IsThreaded(), t.threaded ) << t.cols << " x " << t.rows;
		// 0 turns threading off and -1 goes back to the choice by size, so the flag must end as it
		// began.
		c.SetThreadMode( 0 );
		c.SetThreadMode( -1 );
		EXPECT_EQ( c.IsThreaded(), t.threaded ) << t.cols << " x " << t.rows;
	}
	CSOAContainer c( 4, 4, 1, 0, SOA_ATTR_FLOAT, -1 );
	// Other values are stored as given, so code must test the flag for non-zero and not compare it
	// with 1.
	c.SetThreadMode( 5 );
	EXPECT_EQ( c.m_bThreaded, 5 );
}

TEST( SOAContainerQueries, DataAttributeWalkAndLastConstant )
{
	CSOAContainer none( 4, 1, 1, -1 );
	// With no per-element attribute the walk starts on the invalid index -1, and the highest
	// attribute without data is 31.
	EXPECT_EQ( none.FindFirstDataAttr().m_nAttribute, -1 );
	EXPECT_EQ( none.FindLastNonDataAttr(), 31 );

	CSOAContainer c( 4, 1, 1, 3, SOA_ATTR_FLOAT, 7, SOA_ATTR_FLOAT, 31, SOA_ATTR_FLOAT, -1 );
	std::vector<int> seen;
	// The walk goes up through the per-element attributes and skips the gaps. Attribute 31 tests
	// the top bit of the mask, where a signed shift could go wrong.
	for ( SOADataAttrIterator_t it = c.FindFirstDataAttr(); it.IsValid(); ++it )
	{
		EXPECT_EQ( it.m_pContainer, &c );
		seen.push_back( it.m_nAttribute );
	}
	EXPECT_EQ( seen, ( std::vector<int>{ 3, 7, 31 } ) );
	// Attribute 30 was never defined, so "non-data" covers undefined attributes as well as
	// constants.
	EXPECT_EQ( c.FindLastNonDataAttr(), 30 );

	// This container is never allocated: both queries work from the definitions alone.
	CSOAContainer all;
	for ( int a = 0; a < 32; ++a )
		all.SetAttributeType( a, SOA_ATTR_FLOAT, true );
	EXPECT_EQ( all.FindLastNonDataAttr(), -1 );
	EXPECT_EQ( all.FindFirstDataAttr().m_nAttribute, 0 );
}

TEST( SOAContainerQueries, TypeSizes )
{
	EXPECT_EQ( CSOAContainer::AttributeTypeSize( SOA_ATTR_FLOAT ), 4u );
	EXPECT_EQ( CSOAContainer::AttributeTypeSize( SOA_ATTR_VECTOR ), 12u );
	EXPECT_EQ( CSOAContainer::AttributeTypeSize( SOA_ATTR_INT32 ), 4u );
	EXPECT_EQ( CSOAContainer::AttributeTypeSize( SOA_ATTR_64BIT ), 8u );
	EXPECT_EQ( CSOAContainer::AttributeTypeSize( SOA_ATTR_UNDEFINED ), 0u );
	// 4 is not a known type, and the lookup gives 0 for it as it does for the undefined type.
	EXPECT_EQ( CSOAContainer::AttributeTypeSize( 4 ), 0u );
}

TEST( SOAContainerDefinition, BeforeAllocationOnlyTypeAndMaskChange )
{
	CSOAContainer c;
	c.SetAttributeType( 5, SOA_ATTR_FLOAT, true );
	EXPECT_EQ( c.m_nPerElementMask, 1u << 5 );
	// Before allocation an attribute can switch freely between per-element and constant, and the
	// mask bit follows.
	c.SetAttributeType( 5, SOA_ATTR_FLOAT, false );
	EXPECT_EQ( c.m_nPerElementMask, 0u );
	c.SetAttributeType( 5, SOA_ATTR_FLOAT, true );
	// An undefined type clears the bit even though the call asks for per-element data.
	c.SetAttributeType( 5, SOA_ATTR_UNDEFINED, true );
	EXPECT_EQ( c.m_nPerElementMask, 0u );
	EXPECT_EQ( c.m_nAttrType[5], SOA_ATTR_UNDEFINED );
	EXPECT_EQ( c.m_pDataBlock, nullptr );
}

// With constants only there is no data block, so the container counts as not
// allocated: a later definition has no storage until the next allocation.
TEST( SOAContainerDefinition, ConstantsOnlyContainerDefersNewAttributes )
{
	CSOAContainer c;
	c.SetAttributeType( 0, SOA_ATTR_FLOAT, false );
	c.AllocateStorage( 8, 8, 1 );
	EXPECT_EQ( c.m_pDataBlock, nullptr );
	ASSERT_NE( c.m_pConstantBlock, nullptr );

	c.SetAttributeType( 1, SOA_ATTR_FLOAT, true );
	EXPECT_EQ( c.m_nPerElementMask, 2u );
	EXPECT_EQ( c.m_pOwnBuffer[1], nullptr );
	// The mask bit alone does not mean that data exists, so code that touches cells has to ask
	// HasPerElementData.
	EXPECT_FALSE( c.HasPerElementData( 1 ) );
	// The constant that changes type no longer fits its 16 bytes: no storage either.
	c.SetAttributeType( 0, SOA_ATTR_VECTOR, false );
	EXPECT_EQ( c.m_pAttrData[0], nullptr );
	{
		// Both fills find no storage and assert, once each.
		AssertWatch w;
		c.FillVectorAttr( 0, Vector{ 1, 2, 3 } );
		c.FillAttrWithGradient( 1, 0, 1, 0, 1 );
		EXPECT_EQ( w.Count(), 2 );
	}

	c.AllocateStorage( 8, 8, 1 );
	EXPECT_TRUE( c.HasPerElementData( 1 ) );
	EXPECT_EQ( c.m_pAttrData[1], c.m_pDataBlock );
	// The only constant is now a vector: three components x four lanes x 4 bytes = 48.
	EXPECT_EQ( c.ConstantDataSize(), 48u );
}

TEST( SOAContainerDefinition, RedefiningAllocatedPerElementAttribute )
{
	CSOAContainer c( 4, 4, 1, 0, SOA_ATTR_FLOAT, -1 );
	uint8_t *pData = c.m_pAttrData[0];
	PlinTest_CaptureLog( true, true );
	// Repeating the same definition is accepted silently; only a different type is an error.
	c.SetAttributeType( 0, SOA_ATTR_FLOAT, true );
	EXPECT_EQ( PlinTest_TakeLogText(), "" );
	c.SetAttributeType( 0, SOA_ATTR_VECTOR, true );
	std::vector<PlinTestLogLine_t> log = PlinTest_TakeLog();
	PlinTest_CaptureLog( false );
	ASSERT_EQ( log.size(), 1u );
	EXPECT_EQ( log[0].text, "CSOAContainer::SetAttributeType - ERROR, trying to change type of previously-defined attribute 0!\n" );
	// The refused call leaves type, pointer and stride alone, so data already written keeps its
	// meaning.
	EXPECT_EQ( c.m_nAttrType[0], SOA_ATTR_FLOAT );
	EXPECT_EQ( c.m_pAttrData[0], pData );
	EXPECT_EQ( c.m_nElementStride[0], 4u );
}

TEST( SOAContainerDefinition, AttributesAddedAfterAllocationGetOwnBuffers )
{
	int64_t nBefore = LiveBlocks();
	{
		CSOAContainer c( 5, 3, 2, 0, SOA_ATTR_FLOAT, -1 );
		int64_t nAllocated = LiveBlocks();

		// The data block exists by now, so the new constant gets a zeroed buffer of its own: 48
		// bytes for a vector, and no mask bit.
		c.SetAttributeType( 1, SOA_ATTR_VECTOR, false );
		ASSERT_NE( c.m_pOwnBuffer[1], nullptr );
		EXPECT_EQ( c.m_pAttrData[1], c.m_pOwnBuffer[1] );
		EXPECT_EQ( AttrBytes( c, 1 ), std::vector<uint8_t>( 48, 0 ) );
		EXPECT_EQ( c.m_nPerElementMask & 2u, 0u );

		c.SetAttributeType( 2, SOA_ATTR_FLOAT, true );
		ASSERT_NE( c.m_pOwnBuffer[2], nullptr );
		// A late attribute follows the same layout rules: 8 padded columns x 4 bytes = 32 for a
		// row, x 3 rows = 96 for a slice, x 2 slices = 192.
		EXPECT_EQ( c.m_nRowStride[2], 32u );
		EXPECT_EQ( c.m_nSliceStride[2], 96u );
		EXPECT_EQ( c.AttributeDataSize( 2 ), 192u );
		EXPECT_TRUE( c.HasPerElementData( 2 ) );
		EXPECT_EQ( AttrBytes( c, 2 ), std::vector<uint8_t>( 192, 0 ) );
		EXPECT_EQ( LiveBlocks(), nAllocated + 2 );

		// A constant defined again gets a fresh zeroed buffer and the old one is released.
		c.FillVectorAttr( 1, Vector{ 1, 2, 3 } );
		// Unlike a per-element attribute, an allocated constant may change type. The vector's 48
		// bytes give way to 16, and the block count stays the same because one buffer replaces
		// another.
		c.SetAttributeType( 1, SOA_ATTR_FLOAT, false );
		EXPECT_EQ( LiveBlocks(), nAllocated + 2 );
		EXPECT_EQ( AttrBytes( c, 1 ), std::vector<uint8_t>( 16, 0 ) );

		c.FreeStorage();
		EXPECT_EQ( LiveBlocks(), nBefore );
		EXPECT_EQ( c.m_pOwnBuffer[1], nullptr );
		EXPECT_EQ( c.m_pOwnBuffer[2], nullptr );
	}
	// The destructor runs after FreeStorage and must find nothing left to release, or the count
	// would drop below its start.
	EXPECT_EQ( LiveBlocks(), nBefore );
}

// Release keeps the definitions but nothing that points into freed memory.
TEST( SOAContainerRelease, FreeStorageClearsDataPointersAndKeepsDefinitions )
{
	CSOAContainer c( 6, 2, 1, 0, SOA_ATTR_FLOAT, -1 );
	c.SetAttributeType( 3, SOA_ATTR_FLOAT, false );
	// The repeat replaces a constant that already has its own buffer, so FreeStorage is tested
	// after such a replacement.
	c.SetAttributeType( 3, SOA_ATTR_FLOAT, false );
	c.FreeStorage();
	EXPECT_EQ( c.m_pDataBlock, nullptr );
	EXPECT_EQ( c.m_pConstantBlock, nullptr );
	EXPECT_EQ( c.m_pAttrData[0], nullptr );
	EXPECT_EQ( c.m_pAttrData[3], nullptr );
	EXPECT_EQ( c.m_nAttrType[0], SOA_ATTR_FLOAT );
	EXPECT_EQ( c.m_nAttrType[3], SOA_ATTR_FLOAT );
	EXPECT_EQ( c.m_nPerElementMask, 1u );
	// The dimensions survive as well, and only the storage is gone.
	EXPECT_EQ( c.m_nCols, 6 );
	{
		AssertWatch w;
		// Without storage the fill asserts and the sum asserts and returns 0; neither follows a
		// stale pointer.
		c.FillVectorAttr( 0, Vector{ 1, 1, 1 } );
		EXPECT_EQ( c.SumAttrValue( 0 ), 0.0f );
		EXPECT_EQ( w.Count(), 2 );
	}
	c.AllocateStorage( 6, 2, 1 );
	EXPECT_TRUE( c.HasPerElementData( 0 ) );
	// Attribute 3 had its own buffer before; a full allocation moves it into the shared constant
	// block.
	EXPECT_EQ( c.m_pAttrData[3], c.m_pConstantBlock );
}

TEST( SOAContainerRelease, SecondAllocationReleasesTheFirst )
{
	int64_t nBefore = LiveBlocks();
	CSOAContainer c( 8, 8, 1, 0, SOA_ATTR_FLOAT, -1 );
	c.SetAttributeType( 1, SOA_ATTR_FLOAT, false );
	c.SetAttributeType( 2, SOA_ATTR_FLOAT, true );
	// One data block and two separate buffers. The constructor defined no constants, so there is
	// no constant block yet.
	EXPECT_EQ( LiveBlocks(), nBefore + 3 );
	c.AllocateStorage( 16, 4, 2 );
	// Data block (three per-element attributes now) and constant block.
	EXPECT_EQ( LiveBlocks(), nBefore + 2 );
	EXPECT_EQ( c.m_pOwnBuffer[2], nullptr );
	// Attribute 2 now follows attribute 0 in the block, 16 x 4 x 2 cells of 4 bytes = 512 bytes
	// further on.
	EXPECT_EQ( c.m_pAttrData[2] - c.m_pAttrData[0], 16 * 4 * 2 * 4 );
	EXPECT_EQ( c.m_pAttrData[1], c.m_pConstantBlock );
	c.ResetContainer();
	EXPECT_EQ( LiveBlocks(), nBefore );
}

// The attributes laid out in a block keep pointing into it, so a block that is
// already there is neither replaced nor released under them.
TEST( SOAContainerRelease, BlocksAreNotAllocatedTwice )
{
	CSOAContainer c;
	c.SetAttributeType( 0, SOA_ATTR_FLOAT, true );
	c.SetAttributeType( 1, SOA_ATTR_FLOAT, false );
	c.AllocateStorage( 6, 3, 1 );
	FillFloatPattern( c, 0 );
	c.FillAttr( 1, 2.5f );
	uint8_t *pData = c.m_pDataBlock, *pConst = c.m_pConstantBlock;
	std::vector<uint8_t> data = AttrBytes( c, 0 );
	{
		AssertWatch w;
		// Called directly, each allocator finds its block present, asserts and leaves it in place.
		c.AllocateDataBlock();
		c.AllocateConstantBlock();
		EXPECT_EQ( w.Count(), 2 );
	}
	EXPECT_EQ( c.m_pDataBlock, pData );
	EXPECT_EQ( c.m_pConstantBlock, pConst );
	EXPECT_EQ( c.m_pAttrData[0], pData );
	EXPECT_EQ( AttrBytes( c, 0 ), data );
	// Reading the value back shows that the constant block kept its contents too.
	EXPECT_EQ( c.AverageAttrValue( 1 ), 2.5f );
}

TEST( SOAContainerRelease, ResetReturnsToEmpty )
{
	CSOAContainer c( 300, 2, 1, 0, SOA_ATTR_FLOAT, 4, SOA_ATTR_VECTOR, -1 );
	// 300 x 2 = 600 cells in a slice is above the limit of 256, so the flag is set and the reset
	// has something to clear.
	EXPECT_TRUE( c.IsThreaded() );
	c.ResetContainer();
	EXPECT_EQ( c.m_nCols + c.m_nRows + c.m_nSlices + c.m_nPaddedCols + c.m_nQuadsPerRow, 0 );
	EXPECT_EQ( c.m_nPerElementMask, 0u );
	EXPECT_EQ( c.m_bThreaded, 0 );
	EXPECT_EQ( c.m_pDataBlock, nullptr );
	// Unlike FreeStorage, a reset drops the definitions too, so the container can be set up anew
	// with other types.
	for ( int a = 0; a < 32; ++a )
	{
		EXPECT_EQ( c.m_nAttrType[a], SOA_ATTR_UNDEFINED );
		EXPECT_EQ( c.m_pOwnBuffer[a], nullptr );
	}
}

TEST( SOAContainerCopy, CopyAttrToAttrAndTypesFromAnother )
{
	CSOAContainer c( 5, 2, 1, 0, SOA_ATTR_FLOAT, 1, SOA_ATTR_FLOAT, -1 );
	FillFloatPattern( c, 0 );
	c.CopyAttrToAttr( 0, 1 );
	EXPECT_EQ( AttrBytes( c, 0 ), AttrBytes( c, 1 ) );

	CSOAContainer other;
	other.SetAttributeType( 1, SOA_ATTR_INT32, true );
	other.SetAttributeType( 6, SOA_ATTR_VECTOR, false );
	other.SetAttributeType( 7, SOA_ATTR_64BIT, true );
	other.AllocateStorage( 2, 2, 1 );
	// Storage goes first, because a definition added while the data block exists would be given a
	// buffer at once.
	c.FreeStorage();
	c.CopyAttrTypesFrom( other );
	EXPECT_EQ( c.m_nAttrType[1], SOA_ATTR_FLOAT );   // already defined: kept
	EXPECT_EQ( c.m_nAttrType[6], SOA_ATTR_VECTOR );
	EXPECT_EQ( c.m_nAttrType[7], SOA_ATTR_64BIT );
	// Attributes 0 and 1 keep their bits and 7 gains one; 6 arrives as a constant and has none.
	// The other container's 2 x 2 size plays no part.
	EXPECT_EQ( c.m_nPerElementMask, ( 1u << 0 ) | ( 1u << 1 ) | ( 1u << 7 ) );
}

// Attribute indices outside 0..31 would write past the 32-entry arrays; unknown
// types past the size table; a destination smaller than its source would be overrun.
TEST( SOAContainerChecks, BadIndicesTypesAndSizesAreRefused )
{
	CSOAContainer c( 4, 4, 1, 0, SOA_ATTR_FLOAT, 1, SOA_ATTR_VECTOR, -1 );
	c.SetAttributeType( 2, SOA_ATTR_FLOAT, false );
	FillVectorPattern( c, 1 );
	// A twin that is never written, whose attribute 0 shows what the untouched floats must look
	// like at the end.
	CSOAContainer before( 4, 4, 1, 0, SOA_ATTR_FLOAT, 1, SOA_ATTR_VECTOR, -1 );
	uint32_t nMask = c.m_nPerElementMask;
	std::vector<uint8_t> vec = AttrBytes( c, 1 );

	AssertWatch w;
	c.SetAttributeType( 32, SOA_ATTR_FLOAT, true );
	c.SetAttributeType( -1, SOA_ATTR_FLOAT, true );
	c.SetAttributeType( 100000, SOA_ATTR_FLOAT, false );
	EXPECT_EQ( w.Count(), 3 );
	EXPECT_NE( w.Last().find( "attribute index 100000 is outside 0..31" ), std::string::npos ) << w.Last();
	c.SetAttributeType( 3, 4, true );
	c.SetAttributeType( 3, -2, true );
	EXPECT_EQ( w.Count(), 5 );
	EXPECT_EQ( c.m_nAttrType[3], SOA_ATTR_UNDEFINED );
	// The size query asserts on a bad index as well, so with the four copies below the count goes
	// from 5 to 10.
	EXPECT_EQ( c.AttributeDataSize( 32 ), 0u );
	c.CopyAttrToAttr( 0, 32 );
	c.CopyAttrToAttr( -3, 0 );
	c.CopyAttrToAttr( 1, 0 );   // 192 bytes of vectors into 64 bytes of floats
	c.CopyAttrToAttr( 1, 2 );   // into a 16-byte constant
	EXPECT_EQ( w.Count(), 10 );
	// Refused calls must have no partial effect: the mask and all three attributes are compared
	// with their earlier state.
	EXPECT_EQ( c.m_nPerElementMask, nMask );
	EXPECT_EQ( AttrBytes( c, 1 ), vec );
	EXPECT_EQ( AttrBytes( c, 0 ), AttrBytes( before, 0 ) );
	EXPECT_EQ( AttrBytes( c, 2 ), std::vector<uint8_t>( 16, 0 ) );

	CSOAContainer neg;
	neg.SetAttributeType( 0, SOA_ATTR_FLOAT, true );
	// Two negative sizes multiply to a positive 16, so testing only the product would let them
	// through. The refusal leaves an empty grid.
	neg.AllocateStorage( -4, -4, 1 );
	EXPECT_EQ( w.Count(), 11 );
	EXPECT_EQ( neg.m_nCols, 0 );
	EXPECT_EQ( neg.PerElementDataSize(), 0u );
	// A column count whose padding to whole quads leaves the int range.
	neg.AllocateStorage( INT_MAX - 1, 1, 1 );
	// INT_MAX - 1 = 2147483646 rounds up to 2147483648, one more than an int can hold.
	EXPECT_EQ( w.Count(), 12 );
	EXPECT_EQ( neg.m_nCols, 0 );
	EXPECT_EQ( neg.m_nPaddedCols, 0 );
}

TEST( SOAAlignedBlock, RawPointerSitsBelowTheBlock )
{
	for ( size_t n : { size_t( 1 ), size_t( 16 ), size_t( 100 ), size_t( 4096 ) } )
	{
		uint8_t *p = SOA_AllocAlignedBlock( n );
		EXPECT_EQ( reinterpret_cast<uintptr_t>( p ) % 16, 0u );
		uint8_t *pRaw;
		// The 8 bytes just below the block hold the pointer the allocator returned, which is the
		// one that must be freed. memcpy reads it without aliasing trouble.
		memcpy( &pRaw, p - 8, sizeof( pRaw ) );
		// The gap is at least the 8 bytes of that pointer, plus up to 15 more to reach a multiple
		// of 16.
		EXPECT_GE( p - pRaw, 8 );
		EXPECT_LE( p - pRaw, 23 );
		// Writing all n bytes before the release shows that the block is full size and that its
		// contents do not overlap the stored pointer.
		memset( p, 0x5A, n );
		SOA_FreeAlignedBlock( p );
	}
	SOA_FreeAlignedBlock( nullptr );
}

TEST( SOAFastSweepTables, SignsAndUpwindOffsetsFollowTheDirectionBits )
{
	for ( int d = 0; d < 8; ++d )
	{
		for ( int a = 0; a < 3; ++a )
		{
			// Bit a of the direction reverses axis a: direction 5, binary 101, has the signs -1,
			// 1, -1.
			int nSign = ( d >> a ) & 1 ? -1 : 1;
			EXPECT_EQ( g_FastSweepDirectionSigns[d][a], nSign ) << d << " " << a;
			// The upwind neighbour is one cell back against the sweep along axis a and level on
			// the other two. For direction 5 and axis 0 the offset is (1, 0, 0).
			for ( int c = 0; c < 3; ++c )
				EXPECT_EQ( g_FastSweepUpwindOffsets[d][a][c], a == c ? -nSign : 0 ) << d << " " << a << " " << c;
		}
	}
}

// The platform allocator is expected to succeed; when it does not, the process ends
// with a logged fatal error instead of writing through a null block.
TEST( SOAContainerDeathTest, FailedAllocationIsFatal )
{
	// In this style GoogleTest runs the test program again for the child process, which avoids
	// forking while other threads may be running.
	GTEST_FLAG_SET( death_test_style, "threadsafe" );
	// The statement runs in the child, so the forced allocation failure cannot reach later tests.
	// 64 x 64 floats are the 16384 bytes in the expected message.
	EXPECT_EXIT(
		{
			CSOAContainer c;
			c.SetAttributeType( 0, SOA_ATTR_FLOAT, true );
			PlinTest_FailAllocationsAfter( 0 );
			c.AllocateStorage( 64, 64, 1 );
		},
		::testing::ExitedWithCode( 1 ), "CSOAContainer: out of memory allocating 16384 bytes" );
}
