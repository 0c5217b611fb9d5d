// The schema-bound records: self-relative fields that keep referring to their
// target when copied, the per-class instance operations of the bindings, and the
// manipulators of the atomic types (resource arrays refused, vectors edited).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "resourcefile/resourcerecords.h"
#include "resourcefile/schemabinding.h"
#include "resourcefile/schemamanipulators.h"
#include "tests/resourcefile/resourcetest_host.h"

namespace
{
// Returns null for an unknown name, so callers check the result before using it.
CSchemaClassBindingBase *LibraryClassBinding( const char *pszName )
{
	ISchemaBinding *p = FindLibrarySchemaBinding( pszName );
	return p ? p->AsClassBinding() : nullptr;
}

// A sheet with two sequences, laid out in one block as a file holds it.
struct SheetBlock_t
{
	Sheet_t m_Sheet;
	SheetSequence_t m_Sequences[2];
	// Lies in the same block as the sequences, so the offset stored in a sequence's name stays
	// small. "fire" takes 5 of the 8 bytes with its terminator.
	char m_szName[8];
};
} // namespace

TEST( SchemaRecords, CopiedSheetReachesTheSameSequences )
{
	SheetBlock_t block{};
	block.m_Sheet.m_Sequences.Set( block.m_Sequences, 2 );
	block.m_Sequences[1].m_nId = 77;
	strcpy( block.m_szName, "fire" );
	block.m_Sequences[1].m_name.Set( block.m_szName );

	// Copies stay near the block: a self-relative field reaches 2 GiB either way.
	Sheet_t copies[3];
	// The field stores a distance from its own address, so copying the bytes alone would make the
	// copy refer to some other place. Assignment works out a new offset for the destination, and
	// the copy still reaches the original sequences, which it shares rather than owns.
	copies[1] = block.m_Sheet;
	ASSERT_EQ( copies[1].m_Sequences.Count(), 2 );
	EXPECT_EQ( copies[1].m_Sequences.Base(), block.m_Sequences );
	EXPECT_EQ( copies[1].m_Sequences[1].m_nId, 77u );

	SheetSequence_t sequence = block.m_Sequences[1];
	EXPECT_STREQ( sequence.m_name.Get(), "fire" );   // strings are re-based as arrays are

	Sheet_t empty;
	empty.m_Sequences.m_nOffset = 1234;   // offset without elements
	// With a count of zero there is no target to follow, so the copy resets the leftover offset to
	// 0 instead of re-basing it.
	Sheet_t emptyCopy = empty;
	EXPECT_EQ( emptyCopy.m_Sequences.m_nOffset, 0 );
	EXPECT_EQ( emptyCopy.m_Sequences.m_nCount, 0 );

	// Found by fuzzing: a count without an offset is no elements to a reader either.
	Sheet_t countOnly;
	countOnly.m_Sequences.m_nCount = 5;
	EXPECT_EQ( countOnly.m_Sequences.Count(), 0 );
	EXPECT_EQ( countOnly.m_Sequences.Base(), nullptr );
}

TEST( SchemaRecords, PointerCopiesFollowTheirTargetAndNullStaysNull )
{
	struct Block_t
	{
		CResourcePointer<Sheet_t> m_p;
		Sheet_t m_Sheet;
	} block;
	block.m_p.SetPtr( &block.m_Sheet );
	// The offset counts from the pointer field itself. That field is the first member of the
	// block, so here it equals the sheet's position within the block.
	EXPECT_EQ( block.m_p.m_nOffset, int32_t( offsetof( Block_t, m_Sheet ) ) );
	CResourcePointer<Sheet_t> copies[2] = { block.m_p, block.m_p };
	EXPECT_EQ( copies[1].GetPtr(), &block.m_Sheet );
	CResourcePointer<Sheet_t> none;
	// Offset 0 means null and must be copied as 0. Re-basing it like any other offset would turn
	// null into a pointer to the source field.
	copies[0] = none;
	EXPECT_TRUE( copies[0].IsNull() );
	EXPECT_EQ( copies[0].GetPtr(), nullptr );
}

TEST( SchemaRecordsDeathTest, CopyToAFieldTooFarFromTheTargetEndsTheProcess )
{
	// The target is only addressed, never read: a field near the end of the 32-bit
	// range, copied a little further back, cannot refer to it any more.
	alignas( 4 ) uint8_t bytes[16] = {};
	auto *pSource = reinterpret_cast<CResourceString *>( bytes + 8 );
	auto *pDest = reinterpret_cast<CResourceString *>( bytes );
	pSource->m_nOffset = INT32_MAX - 4;
	// The destination lies 8 bytes before the source, so its offset would have to be INT32_MAX - 4
	// + 8 = INT32_MAX + 4, just over the limit.
	EXPECT_EXIT( *pDest = *pSource, ::testing::ExitedWithCode( 1 ), "does not fit 32 bits" );
}

// The bindings work on untyped memory, so the caller pairs the calls: CreateInstance and
// CreateCopy with DestroyInstance, ConstructInPlace with DestructInPlace.
TEST( SchemaRecords, ClassBindingsCreateCopyAndDestroyInstancesByTheirRules )
{
	CSchemaClassBindingBase *pHeader = LibraryClassBinding( "TextureHeader_t" );
	CSchemaClassBindingBase *pSheet = LibraryClassBinding( "Sheet_t" );
	CSchemaClassBindingBase *pSignature = LibraryClassBinding( "VsInputSignature_t" );
	ASSERT_TRUE( pHeader && pSheet && pSignature );
	EXPECT_EQ( pHeader->GetSize(), 1404 );
	EXPECT_EQ( pSignature->GetSize(), 24 );

	auto *pNewHeader = static_cast<TextureHeader_t *>( pHeader->CreateInstance() );
	std::vector<uint8_t> zeros( sizeof( TextureHeader_t ), 0 );
	// Compares all 1404 bytes, so a new header must be zero throughout and not merely in its named
	// fields.
	EXPECT_EQ( memcmp( pNewHeader, zeros.data(), zeros.size() ), 0 );
	pHeader->DestroyInstance( pNewHeader );

	auto *pNewSheet = static_cast<Sheet_t *>( pSheet->CreateInstance() );
	EXPECT_EQ( pNewSheet->m_Sequences.m_nOffset, 0 );
	pSheet->DestroyInstance( pNewSheet );
	// Copies between two places of one block (separate heap blocks may lie further
	// apart than a self-relative field reaches).
	struct Pair_t
	{
		SheetBlock_t m_Source;
		Sheet_t m_Dest;
	} pair{};
	pair.m_Source.m_Sheet.m_Sequences.Set( pair.m_Source.m_Sequences, 2 );
	// The destination must be a live object before CopyInstance, which assigns to it.
	pSheet->ConstructInPlace( &pair.m_Dest );
	pSheet->CopyInstance( &pair.m_Dest, &pair.m_Source.m_Sheet );
	EXPECT_EQ( pair.m_Dest.m_Sequences.Base(), pair.m_Source.m_Sequences );
	EXPECT_EQ( pair.m_Dest.m_Sequences.Count(), 2 );
	pSheet->DestructInPlace( &pair.m_Dest );
	Sheet_t emptySheet;
	// An empty sheet has no target, so this copy from stack to heap cannot run into the 32-bit
	// reach of an offset.
	auto *pSheetCopy = static_cast<Sheet_t *>( pSheet->CreateCopy( &emptySheet ) );
	EXPECT_EQ( pSheetCopy->m_Sequences.m_nOffset, 0 );
	pSheet->DestroyInstance( pSheetCopy );

	VsInputSignature_t signature;
	signature.m_elems.SetCount( 2 );
	strcpy( signature.m_elems[1].m_pName, "position" );
	// Raw bytes aligned for the signature, which holds no object until ConstructInPlace has run.
	alignas( 8 ) uint8_t storage[sizeof( VsInputSignature_t )];
	pSignature->ConstructInPlace( storage );
	auto *pInPlace = reinterpret_cast<VsInputSignature_t *>( storage );
	EXPECT_EQ( pInPlace->m_elems.Count(), 0 );
	pSignature->CopyInstance( pInPlace, &signature );
	ASSERT_EQ( pInPlace->m_elems.Count(), 2 );
	// Unlike a sheet, the signature owns its elements: copying allocates separate ones, and the
	// text in element 1 is copied along.
	EXPECT_NE( pInPlace->m_elems.Base(), signature.m_elems.Base() );
	EXPECT_STREQ( pInPlace->m_elems[1].m_pName, "position" );
	pSignature->DestructInPlace( pInPlace );   // frees the copied elements (the leak checker holds it to that)
}

// Size queries are allowed, but allocating, copying and freeing each end the process with a
// message of their own. AllowsStandAloneValues() returns 0, so a caller can ask before trying.
TEST( SchemaRecordsDeathTest, ResourceArraysHaveNoStandAloneValues )
{
	CAtomicManipulator<CResourceArray<SheetSequence_t>> manipulator;
	EXPECT_EQ( manipulator.GetSize(), 8 );
	EXPECT_EQ( manipulator.AllowsStandAloneValues(), 0 );
	CResourceArray<SheetSequence_t> a, b;
	EXPECT_EXIT( manipulator.Allocate(), ::testing::ExitedWithCode( 1 ),
		"ERROR: CAtomicManipulator::Allocate\\(\\) Cannot allocate CResourceArray" );
	EXPECT_EXIT( manipulator.AllocateAndCopy( &a ), ::testing::ExitedWithCode( 1 ),
		"ERROR: CAtomicManipulator::AllocateAndCopy\\(\\) Cannot allocate CResourceArray" );
	EXPECT_EXIT( manipulator.Copy( &a, &b ), ::testing::ExitedWithCode( 1 ),
		"ERROR: CAtomicManipulator::Copy\\(\\) Cannot copy CResourceArray\\(FIXME: maybe you can\\?\\)" );
	EXPECT_EXIT( manipulator.Deallocate( &a ), ::testing::ExitedWithCode( 1 ),
		"ERROR: CAtomicManipulator::Deallocate\\(\\) Cannot deallocate CResourceArray" );
}

// The manipulators copy the stored number unchanged, whereas assignment between fields re-bases
// it. The 40 therefore survives, but from its new address it no longer refers to the original
// target, so such a copy must not be followed.
TEST( SchemaRecords, StandAloneAtomicValuesKeepTheirStoredOffsets )
{
	CAtomicManipulator<CResourcePointer<Sheet_t>> pointers;
	auto *pNew = static_cast<CResourcePointer<Sheet_t> *>( pointers.Allocate() );
	EXPECT_TRUE( pNew->IsNull() );
	CResourcePointer<Sheet_t> stored;
	stored.m_nOffset = 40;
	pointers.Copy( pNew, &stored );
	EXPECT_EQ( pNew->m_nOffset, 40 );
	auto *pCopy = static_cast<CResourcePointer<Sheet_t> *>( pointers.AllocateAndCopy( &stored ) );
	EXPECT_EQ( pCopy->m_nOffset, 40 );
	pointers.Deallocate( pCopy );
	pointers.Deallocate( pNew );
	CAtomicManipulator<CResourceString> strings;
	auto *pString = static_cast<CResourceString *>( strings.Allocate() );
	EXPECT_EQ( pString->m_nOffset, 0 );
	strings.Deallocate( pString );

	CAtomicManipulator<Vector4D> vectors;
	EXPECT_EQ( vectors.GetSize(), 16 );
	EXPECT_EQ( vectors.GetAlignment(), 4 );
	Vector4D v{ 1, 2, 3, 4 };
	auto *pV = static_cast<Vector4D *>( vectors.AllocateAndCopy( &v ) );
	EXPECT_EQ( pV->w, 4.0f );
	vectors.Deallocate( pV );
}

// Elements are reached only through the untyped container interface, as generic code would do it.
// The semantic index serves as a label that shows where each element went.
TEST( SchemaRecords, VectorManipulatorInsertsZeroedElementsAndKeepsTheRestInOrder )
{
	CSchemaManipulator<CCopyableUtlVector<VsInputSignatureElement_t>> source( "VsInputSignatureElement_t" );
	ISchemaCollectionManipulator *pVector = source.GetCollectionManipulator( 0 );
	ASSERT_NE( pVector, nullptr );
	// Index 0 is the only collection level of a vector, and a type that is no collection, such as
	// Vector2D, has none at all.
	EXPECT_EQ( source.GetCollectionManipulator( 1 ), nullptr );
	EXPECT_EQ( CSchemaManipulator<Vector2D>().GetCollectionManipulator( 0 ), nullptr );

	void *pContainer = pVector->NewContainer();
	EXPECT_EQ( pVector->GetCount( pContainer ), 0 );
	EXPECT_EQ( pVector->GetEnd( pContainer ), pVector->GetBase( pContainer ) );
	pVector->SetCount( pContainer, 3 );
	for ( int i = 0; i < 3; ++i )
		static_cast<VsInputSignatureElement_t *>( pVector->GetElement( pContainer, i ) )->m_nD3DSemanticIndex = uint32_t( 10 + i );

	// Inserting two elements before index 1 turns 10, 11, 12 into 10, 0, 0, 11, 12.
	pVector->InsertBefore( pContainer, 1, 2 );
	ASSERT_EQ( pVector->GetCount( pContainer ), 5 );
	// Fetches the address anew on every call, because inserting may move the vector's memory.
	auto element = [&]( int i ) { return static_cast<VsInputSignatureElement_t *>( pVector->GetElement( pContainer, i ) ); };
	const uint32_t expected[] = { 10, 0, 0, 11, 12 };
	for ( int i = 0; i < 5; ++i )
		EXPECT_EQ( element( i )->m_nD3DSemanticIndex, expected[i] ) << i;
	EXPECT_EQ( element( 1 )->m_pName[0], 0 );
	EXPECT_EQ( static_cast<uint8_t *>( pVector->GetElement( pContainer, 1 ) ) - static_cast<uint8_t *>( pVector->GetBase( pContainer ) ),
		196 );
	EXPECT_EQ( pVector->GetEnd( pContainer ), static_cast<void *>( element( 4 ) + 1 ) );

	pVector->SwapElements( pContainer, 0, 4 );
	EXPECT_EQ( element( 0 )->m_nD3DSemanticIndex, 12u );
	EXPECT_EQ( element( 4 )->m_nD3DSemanticIndex, 10u );
	// After the swap the order is 12, 0, 0, 11, 10; removing two from index 1 leaves 12, 11, 10.
	pVector->RemoveMultiple( pContainer, 1, 2 );
	ASSERT_EQ( pVector->GetCount( pContainer ), 3 );
	EXPECT_EQ( element( 1 )->m_nD3DSemanticIndex, 11u );
	pVector->RemoveMultiple( pContainer, 2, 5 );   // past the count: refused, nothing removed
	EXPECT_EQ( pVector->GetCount( pContainer ), 3 );
	pVector->SetCount( pContainer, 1 );
	EXPECT_EQ( pVector->GetCount( pContainer ), 1 );
	EXPECT_EQ( pVector->IsContiguous(), 1 );
	// A container made by NewContainer belongs to the caller and is returned through the same
	// manipulator.
	pVector->DeleteContainer( pContainer );
}

// The signature's only field leads to its vector type, from there to the collection manipulator,
// and on to the element type. That last step must arrive at the class type declared in the
// library's own scope, compared by address.
TEST( SchemaRecords, VectorElementTypeIsTheLibrarysDeclaredClass )
{
	CResourceTestHost &host = CResourceTestHost::WithBindings();
	CSchemaType *pType = host.LibraryScope()->GetDeclaredClassType( "VsInputSignature_t" );
	const CSchemaClassInfo *pClass = static_cast<CSchemaType_DeclaredClass *>( pType )->m_pClassInfo;
	ASSERT_NE( pClass, nullptr );
	auto *pVectorType = static_cast<CSchemaType_Atomic_T *>( pClass->m_pFields[0].m_pType );
	ASSERT_EQ( pVectorType->m_nAtomicID, SCHEMA_ATOMIC_ID_UTLVECTOR );
	ISchemaCollectionManipulator *pVector = pVectorType->GetCollectionManipulator();
	ASSERT_NE( pVector, nullptr );
	CSchemaType *pElement = pVector->GetElementType();
	EXPECT_EQ( pElement, host.LibraryScope()->GetDeclaredClassType( "VsInputSignatureElement_t" ) );
	EXPECT_EQ( pElement->GetSize(), 196 );
	// Asking again must give the same type object, so callers may compare element types by
	// pointer.
	EXPECT_EQ( pVector->GetElementType(), pElement );
}
