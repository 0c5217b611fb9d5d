// The schema system's data-layout service: a resource's permanent data is checked
// against its introspection manifest and the class it claims to hold, and moved
// into memory of the asynchronous file system when asked or when misaligned.
#include "host/schemasystem.h"

#include <cstring>
#include <optional>
#include <set>

#include "plin0/logging.h"
#include "resourcefile/iresourcesystem.h"

// Lays out the header followed by the class name and its terminator, the form LayoutPermanentData
// reads back. The stored length counts the terminator: "Foo" gives 4, and a null name gives 1. The
// terminator comes from the zero-filled vector, so just the characters are copied.
std::vector<uint8_t> HostSchema_BuildIntrospectionManifest( const char *pszClassName, uint32_t nClassSize, uint32_t nFlags )
{
	std::string name = pszClassName ? pszClassName : "";
	HostIntrospectionManifest_t header{ HOST_NTRO_MAGIC, nFlags, nClassSize, uint32_t( name.size() + 1 ) };
	std::vector<uint8_t> bytes( sizeof( header ) + name.size() + 1, 0 );
	memcpy( bytes.data(), &header, sizeof( header ) );
	memcpy( bytes.data() + sizeof( header ), name.c_str(), name.size() );
	return bytes;
}

namespace
{
// Walks one block of data as instances of its classes: every offset, count and
// string is checked against the block before it is followed.
class CDataChecker
{
public:
	// Keeps the pointer without copying, so the data must outlive the checker.
	CDataChecker( const uint8_t *pData, uint32_t nSize ) : m_pData( pData ), m_nSize( nSize ) {}

	// Checks that the whole instance fits, then its own fields, then its base classes at their
	// offsets. It recurses with CheckValue and CheckAtomic, and the first failure ends the walk
	// with its reason kept in m_szReason.
	bool CheckClass( uint64_t nOffset, const CSchemaClassInfo *pClass, int nDepth )
	{
		if ( !pClass )
			return true;
		if ( !Inside( nOffset, pClass->m_nSize ) )
			return Fail( "instance of %s at %llu runs past the data", pClass->GetName(), (unsigned long long)nOffset );
		// The instance is marked before its fields are walked, so a pointer leading back to it
		// ends here instead of looping. The class is part of the key because a base class can
		// share its offset with the derived instance and still needs its own check.
		if ( !m_Visited.insert( { nOffset, pClass } ).second )
			return true;
		// The depth limit bounds the recursion on the stack; the step limit, 4194304 for the whole
		// walk and shared with CheckValue, bounds the time spent on data with very many elements.
		if ( nDepth > kMaxDepth || ++m_nSteps > kMaxSteps )
			return Fail( "data nested too deeply below %s", pClass->GetName() );
		for ( int i = 0; i < pClass->GetFieldCount(); ++i )
		{
			const SchemaClassFieldData_t &f = pClass->m_pFields[i];
			if ( !CheckValue( nOffset + f.m_nSingleInheritanceOffset, f.m_pType, f.m_pszName, nDepth + 1 ) )
				return false;
		}
		for ( int i = 0; i < pClass->GetBaseClassCount(); ++i )
		{
			const SchemaBaseClassInfoData_t &b = pClass->m_pBaseClasses[i];
			if ( !CheckClass( nOffset + b.m_nOffset, b.m_pClass, nDepth + 1 ) )
				return false;
		}
		return true;
	}

	// Empty until a check has failed. The text lives inside the checker, so use it before the
	// checker goes away.
	const char *Reason() const { return m_szReason; }

private:
	static constexpr int kMaxDepth = 256;
	static constexpr int kMaxSteps = 1 << 22;

	// Subtracts instead of adding, so a huge nBytes cannot wrap round. With 100 bytes of data,
	// offset 90 and 20 bytes, 20 is compared with 10 and refused. The first test must stay first,
	// as it keeps the subtraction from going below zero.
	bool Inside( uint64_t nOffset, uint64_t nBytes ) const { return nOffset <= m_nSize && nBytes <= m_nSize - nOffset; }

	// The data starts 16-aligned (it is moved when it does not), so a target is
	// aligned for its type when its offset is.
	static uint64_t AlignmentOf( CSchemaType *pType )
	{
		if ( !pType )
			return 1;
		switch ( pType->GetTypeCategory() )
		{
		case SCHEMA_TYPE_DECLARED_CLASS:
		{
			const CSchemaClassInfo *pClass = static_cast<CSchemaType_DeclaredClass *>( pType )->m_pClassInfo;
			// A class that states no alignment counts as 1, which also keeps the modulo in Aligned
			// from dividing by zero.
			return pClass && pClass->m_nAlignment ? pClass->m_nAlignment : 1;
		}
		case SCHEMA_TYPE_FIXED_ARRAY:
			return AlignmentOf( static_cast<CSchemaType_FixedArray *>( pType )->m_pElementType );
		case SCHEMA_TYPE_ATOMIC:
		{
			IAtomicManipulator *pAtomic = static_cast<CSchemaType_Atomic *>( pType )->m_pAtomicManipulator;
			return pAtomic && pAtomic->GetAlignment() > 0 ? uint64_t( pAtomic->GetAlignment() ) : 1;
		}
		case SCHEMA_TYPE_DECLARED_ENUM:
			return 4;
		default:
			// Types of 1 to 8 bytes must sit at a multiple of their size, so a 4-byte value may
			// start at 12 but not at 14. Larger ones pass at any offset.
			return pType->GetSize() > 0 && pType->GetSize() <= 8 ? uint64_t( pType->GetSize() ) : 1;
		}
	}
	bool Aligned( uint64_t nOffset, CSchemaType *pType ) const { return nOffset % AlignmentOf( pType ) == 0; }

	// Does no range check of its own: the caller must have shown that four bytes at nOffset are
	// inside the data. The memcpy allows a field that is not 4-aligned.
	int32_t ReadI32( uint64_t nOffset ) const
	{
		int32_t n;
		memcpy( &n, m_pData + nOffset, sizeof( n ) );
		return n;
	}

	template <typename... Args>
	bool Fail( const char *pFmt, Args... args )
	{
		// Cuts a long message to fit the buffer. The false result lets callers fail and return in
		// one statement.
		snprintf( m_szReason, sizeof( m_szReason ), pFmt, args... );
		return false;
	}

	// Sorts a value by its type category. Kinds that hold nothing to follow pass, since their
	// bytes were covered by the range check on the instance, pointer target or array around them.
	bool CheckValue( uint64_t nOffset, CSchemaType *pType, const char *pszField, int nDepth )
	{
		if ( !pType )
			return true;
		if ( nDepth > kMaxDepth || ++m_nSteps > kMaxSteps )
			return Fail( "data nested too deeply at field %s", pszField );
		switch ( pType->GetTypeCategory() )
		{
		case SCHEMA_TYPE_DECLARED_CLASS:
			return CheckClass( nOffset, static_cast<CSchemaType_DeclaredClass *>( pType )->m_pClassInfo, nDepth );
		case SCHEMA_TYPE_FIXED_ARRAY:
		{
			auto *pArray = static_cast<CSchemaType_FixedArray *>( pType );
			// Builtin elements contain no offsets, so a large array of numbers costs a single
			// step.
			if ( !pArray->m_pElementType || pArray->m_pElementType->GetTypeCategory() == SCHEMA_TYPE_BUILTIN )
				return true;
			uint64_t nElement = uint64_t( pArray->m_pElementType->GetSize() );
			for ( int i = 0; i < pArray->m_nElementCount; ++i )
			{
				if ( !CheckValue( nOffset + i * nElement, pArray->m_pElementType, pszField, nDepth + 1 ) )
					return false;
			}
			return true;
		}
		case SCHEMA_TYPE_POINTER:
			return Fail( "field %s is a raw pointer, which file data cannot hold", pszField );
		case SCHEMA_TYPE_ATOMIC:
			return CheckAtomic( nOffset, static_cast<CSchemaType_Atomic *>( pType ), pszField, nDepth );
		default:
			return true;
		}
	}

	// The resource pointer, array and string fields start with an offset relative to themselves, 0 for none.
	// Answers the field's result when there is no target to check (the field of nFieldBytes runs past the
	// data, or the offset is 0), else nothing, with the target's position in nTarget.
	std::optional<bool> RelativeTarget( uint64_t nOffset, uint64_t nFieldBytes, const char *pszField, int64_t &nTarget )
	{
		if ( !Inside( nOffset, nFieldBytes ) )
			return Fail( "field %s runs past the data", pszField );
		int32_t nRel = ReadI32( nOffset );
		if ( nRel == 0 )
			return true;
		// The sum is signed 64-bit because offsets may point backwards: a field at 16 holding 24
		// leads to 40, while -32 leads to -16. Callers therefore test for a negative target before
		// casting it to unsigned.
		nTarget = int64_t( nOffset ) + nRel;
		return std::nullopt;
	}

	bool CheckAtomic( uint64_t nOffset, CSchemaType_Atomic *pType, const char *pszField, int nDepth )
	{
		CSchemaType *pTemplate = AsAtomicT( pType ) ? static_cast<CSchemaType_Atomic_T *>( pType )->m_pTemplateType : nullptr;
		switch ( pType->m_nAtomicID )
		{
		case SCHEMA_ATOMIC_ID_RESOURCE_POINTER:
		{
			int64_t nTarget;
			if ( std::optional<bool> done = RelativeTarget( nOffset, 4, pszField, nTarget ) )
				return *done;
			// Without a template type the size is 0, so the target merely has to lie within the
			// data or at its end.
			uint64_t nBytes = pTemplate ? uint64_t( pTemplate->GetSize() ) : 0;
			if ( nTarget < 0 || !Inside( uint64_t( nTarget ), nBytes ) )
				return Fail( "pointer %s leads outside the data", pszField );
			if ( !Aligned( uint64_t( nTarget ), pTemplate ) )
				return Fail( "pointer %s leads to a misaligned record", pszField );
			// The target is checked as a value of the template type, which is how the walk reaches
			// records outside the root instance.
			return CheckValue( uint64_t( nTarget ), pTemplate, pszField, nDepth + 1 );
		}
		case SCHEMA_ATOMIC_ID_RESOURCE_ARRAY:
		{
			int64_t nTarget;
			// Asks for eight bytes, the offset and the count, so that the count can be read at
			// nOffset + 4. An offset of 0 ends the check before the count is looked at.
			if ( std::optional<bool> done = RelativeTarget( nOffset, 8, pszField, nTarget ) )
				return *done;
			int32_t nCount = ReadI32( nOffset + 4 );
			uint64_t nElement = pTemplate ? uint64_t( pTemplate->GetSize() ) : 0;
			// The sign tests come before the casts, which would turn a negative count into a huge
			// one. Three 8-byte elements at 40 exactly fill 64 bytes of data; a fourth would need
			// 32 bytes where 24 remain.
			if ( nCount < 0 || nTarget < 0 || !Inside( uint64_t( nTarget ), nElement * uint64_t( nCount ) ) )
				return Fail( "array %s (%d elements) leads outside the data", pszField, nCount );
			if ( !Aligned( uint64_t( nTarget ), pTemplate ) )
				return Fail( "array %s starts misaligned", pszField );
			if ( !pTemplate || pTemplate->GetTypeCategory() == SCHEMA_TYPE_BUILTIN )
				return true;
			for ( int32_t i = 0; i < nCount; ++i )
			{
				if ( !CheckValue( uint64_t( nTarget ) + uint64_t( i ) * nElement, pTemplate, pszField, nDepth + 1 ) )
					return false;
			}
			return true;
		}
		case SCHEMA_ATOMIC_ID_RESOURCE_STRING:
		{
			int64_t nTarget;
			if ( std::optional<bool> done = RelativeTarget( nOffset, 4, pszField, nTarget ) )
				return *done;
			// The terminator has to be found before the data ends, so a target equal to the size
			// fails even for an empty string. The earlier tests keep memchr within the data.
			if ( nTarget < 0 || uint64_t( nTarget ) >= m_nSize ||
				!memchr( m_pData + nTarget, 0, size_t( m_nSize - uint64_t( nTarget ) ) ) )
				return Fail( "string %s is not inside the data", pszField );
			return true;
		}
		default:
			if ( pType->GetCollectionManipulator() )
				return Fail( "field %s is a heap container, which file data cannot hold", pszField );
			return true;
		}
	}

	const uint8_t *m_pData;
	uint32_t m_nSize;
	std::set<std::pair<uint64_t, const CSchemaClassInfo *>> m_Visited;
	int m_nSteps = 0;
	char m_szReason[256] = "";
};
} // namespace

// Validates in stages, each relying on the one before: arguments, manifest, class match, size,
// then the contents. *ppData changes just when the result is SCHEMA_LAYOUT_MOVED; the old block is
// not freed here, and the size stays the same.
int CHostSchemaSystem::LayoutPermanentData( void **ppData, uint32_t *pnDataSize, CSchemaClassBindingBase *pBinding,
	const void *pNtro, const char *pszResourceName, uint32_t nNtroSize )
{
	++m_nLayoutCalls;
	const char *pszName = pszResourceName ? pszResourceName : "";
	const CSchemaClassInfo *pClass = pBinding ? pBinding->GetClassInfo() : nullptr;
	if ( !ppData || !pnDataSize || !pClass )
	{
		Warning( "SchemaSystem: no class to lay out the data of \"%s\"\n", pszName );
		return SCHEMA_LAYOUT_FAILED;
	}
	HostIntrospectionManifest_t ntro;
	if ( !pNtro || nNtroSize < sizeof( ntro ) )
	{
		Warning( "SchemaSystem: introspection manifest of \"%s\" is truncated\n", pszName );
		return SCHEMA_LAYOUT_FAILED;
	}
	// Copied out because pNtro may have any alignment.
	memcpy( &ntro, pNtro, sizeof( ntro ) );
	const char *pszNtroClass = static_cast<const char *>( pNtro ) + sizeof( ntro );
	// The length must be at least 1 and fit the manifest before it is used as an index. For "Foo"
	// it is 4, so byte 3 has to be zero; that lets strcmp below stop inside the manifest.
	if ( ntro.m_nMagic != HOST_NTRO_MAGIC || ntro.m_nNameLength == 0 || ntro.m_nNameLength > nNtroSize - sizeof( ntro ) ||
		pszNtroClass[ntro.m_nNameLength - 1] != 0 )
	{
		Warning( "SchemaSystem: introspection manifest of \"%s\" is damaged\n", pszName );
		return SCHEMA_LAYOUT_FAILED;
	}
	// The size is compared as well as the name, so data written for another layout of the same
	// class is refused.
	if ( strcmp( pszNtroClass, pClass->GetName() ) != 0 || ntro.m_nClassSize != pClass->m_nSize )
	{
		Warning( "SchemaSystem: \"%s\" holds %s (%u bytes), expected %s (%u bytes)\n", pszName, pszNtroClass, ntro.m_nClassSize,
			pClass->GetName(), pClass->m_nSize );
		return SCHEMA_LAYOUT_FAILED;
	}
	if ( !*ppData || *pnDataSize < pClass->m_nSize )
	{
		Warning( "SchemaSystem: data of \"%s\" holds no whole %s\n", pszName, pClass->GetName() );
		return SCHEMA_LAYOUT_FAILED;
	}
	CDataChecker checker( static_cast<const uint8_t *>( *ppData ), *pnDataSize );
	if ( !checker.CheckClass( 0, pClass, 0 ) )
	{
		Warning( "SchemaSystem: data of \"%s\" is damaged: %s\n", pszName, checker.Reason() );
		return SCHEMA_LAYOUT_FAILED;
	}
	// At least 16, the base that the checker's offset-based alignment test assumes; a class that
	// asks for 32 gets 32.
	uint32_t nAlignment = pClass->m_nAlignment > 16 ? pClass->m_nAlignment : 16;
	bool bMisaligned = ( uintptr_t( *ppData ) % nAlignment ) != 0;
	if ( !( ntro.m_nFlags & HOST_NTRO_MOVE_DATA ) && !bMisaligned )
		return SCHEMA_LAYOUT_IN_PLACE;

	INewAsyncFileSystem *pAsync;
	{
		// The lock covers reading the pointer and is released before the allocation, which runs
		// outside it.
		std::lock_guard<std::recursive_mutex> lock( m_Mutex );
		pAsync = m_pAsyncFileSystem;
	}
	void *pMoved = pAsync ? pAsync->AllocateBuffer( *pnDataSize, pszName, nAlignment ) : nullptr;
	if ( !pMoved )
	{
		Warning( "SchemaSystem: no memory to lay out the data of \"%s\"\n", pszName );
		return SCHEMA_LAYOUT_FAILED;
	}
	// A plain copy is enough because references in the data are relative to their own fields, so
	// they still hold at the new address.
	memcpy( pMoved, *ppData, *pnDataSize );
	*ppData = pMoved;
	return SCHEMA_LAYOUT_MOVED;
}

// Counts the call and uses neither argument; a block allocated by LayoutPermanentData is not freed
// here.
void CHostSchemaSystem::ReleasePermanentData( void *, CSchemaClassBindingBase * )
{
	++m_nReleaseCalls;
}
