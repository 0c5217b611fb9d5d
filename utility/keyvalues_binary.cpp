// The binary forms of key-value trees: the peer-list form (a chain of typed,
// named nodes, blocks holding their child lists) and the named-block form (one
// node's name and its children), optionally behind a header with a magic and a
// CRC-32 of the body.
//
// The bytes come from files, so the readers check every count against the data
// present, bound the nesting depth and never take a pointer from the data.
#include "plin1/keyvalues.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <unordered_map>

#include "plin1/checksum_crc.h"
#include "plin0/logging.h"
#include "plin1/utlbuffer.h"

namespace
{
constexpr int kTypeEndOfList = 11;
constexpr unsigned char kMagic[4] = { 'K', 'B', 'K', 'V' };
constexpr int kHeaderBytes = 8;
constexpr int kNameBufferBytes = 32768;
// The wide-string count is stored in 16 bits and read back signed.
constexpr int kMaxWideStringChars = 32767;

// A block of the module allocator that is freed when it goes out of scope.
class CScratch
{
public:
	explicit CScratch( size_t nBytes ) : m_p( new unsigned char[nBytes] ) {}
	~CScratch() { delete[] m_p; }
	CScratch( const CScratch & ) = delete;
	CScratch &operator=( const CScratch & ) = delete;
	char *Chars() const { return reinterpret_cast<char *>( m_p ); }

private:
	unsigned char *m_p;
};

// Writes the numbers of both forms as binary values, or printed in a text-mode
// buffer. Only the 64-bit integer prints differently in the two forms.
class CBinaryWriter
{
public:
	CBinaryWriter( CUtlBuffer &buffer, bool bNamedForm ) : m_Buffer( buffer ), m_bNamedForm( bNamedForm ) {}

	void Byte( int n )
	{
		if ( m_Buffer.IsText() )
			m_Buffer.Printf( "%hu", (unsigned short)( n & 0xFF ) );
		else
			m_Buffer.PutUnsignedChar( (unsigned char)n );
	}
	void Text( const char *pszText ) { m_Buffer.PutString( pszText ? pszText : "" ); }

	// False (with the reason logged) for a value the format cannot hold.
	bool Value( const KeyValues *pNode )
	{
		const CKeyValues_Data &data = pNode->Data();
		switch ( pNode->GetType() )
		{
		case KeyValues::TYPE_STRING:
			// Out-of-line storage may be missing: it is written as the empty text.
			Text( data.IsOutOfLine() && !data.UncheckedPtr() ? "" : data.UncheckedString() );
			return true;
		case KeyValues::TYPE_INT:
			if ( m_Buffer.IsText() )
				m_Buffer.Printf( "%d", data.UncheckedInt() );
			else
				m_Buffer.PutInt( data.UncheckedInt() );
			return true;
		case KeyValues::TYPE_FLOAT:
			if ( m_Buffer.IsText() )
				m_Buffer.Printf( "%f", double( data.UncheckedFloat() ) );
			else
				m_Buffer.PutFloat( data.UncheckedFloat() );
			return true;
		case KeyValues::TYPE_PTR:
			// An address means nothing outside this process and tells about its
			// memory layout; readers drop it, so only the slot is written.
			if ( m_Buffer.IsText() )
				m_Buffer.Printf( "0x%p", static_cast<void *>( nullptr ) );
			else
				m_Buffer.PutInt64( 0 );
			return true;
		case KeyValues::TYPE_WSTRING:
			return WideText( data.IsOutOfLine() && !data.UncheckedPtr() ? L"" : data.UncheckedWString(), pNode );
		case KeyValues::TYPE_COLOR:
		{
			uint32_t nRaw = pNode->GetColorValue().GetRawColor();
			for ( int i = 0; i < 4; ++i )
				Byte( int( ( nRaw >> ( 8 * i ) ) & 0xFF ) );
			return true;
		}
		case KeyValues::TYPE_UINT64:
			if ( !m_Buffer.IsText() )
				m_Buffer.PutUnsignedInt64( data.UncheckedUint64() );
			else if ( m_bNamedForm )
				m_Buffer.Printf( "%llu", (unsigned long long)data.UncheckedUint64() );
			else
				m_Buffer.Printf( "%lld", (long long)data.UncheckedUint64() );
			return true;
		default:
			return true;
		}
	}

private:
	void Short( int n )
	{
		if ( m_Buffer.IsText() )
			m_Buffer.Printf( "%hd", short( n ) );
		else
			m_Buffer.PutShort( short( n ) );
	}

	bool WideText( const wchar_t *pwszText, const KeyValues *pNode )
	{
		size_t nLength = wcslen( pwszText );
		if ( nLength > size_t( kMaxWideStringChars ) )
		{
			// A longer count would wrap and the characters after it would be read as
			// the rest of the tree.
			Warning( "KeyValues: wide string '%s' has %zu characters; the binary form holds at most %d\n",
				pNode->GetName(), nLength, kMaxWideStringChars );
			return false;
		}
		Short( int( nLength ) );
		for ( size_t i = 0; i < nLength; ++i )
			Short( int( uint32_t( pwszText[i] ) & 0xFFFF ) );
		return true;
	}

	CUtlBuffer &m_Buffer;
	bool m_bNamedForm;
};

bool DepthRefused( int nDepth, const char *pszOperation )
{
	if ( nDepth <= KeyValues::kMaxBinaryDepth )
		return false;
	Log_Error( LOG_GENERAL, "KeyValues::%s: the tree is nested deeper than %d levels\n", pszOperation, KeyValues::kMaxBinaryDepth );
	return true;
}

bool WritePeerList( const KeyValues *pFirst, CUtlBuffer &buffer, int nDepth )
{
	if ( DepthRefused( nDepth, "WriteAsBinary" ) )
		return false;
	CBinaryWriter writer( buffer, false );
	for ( const KeyValues *p = pFirst; p; p = p->GetNextKey() )
	{
		writer.Byte( p->GetType() );
		writer.Text( p->GetName() );
		if ( p->GetType() == KeyValues::TYPE_NONE )
		{
			if ( !WritePeerList( p->GetFirstSubKey(), buffer, nDepth + 1 ) )
				return false;
		}
		else if ( !writer.Value( p ) )
			return false;
	}
	writer.Byte( kTypeEndOfList );
	return buffer.IsValid();
}

bool WriteNamedBlock( const KeyValues *pNode, CUtlBuffer &buffer, int nDepth )
{
	if ( DepthRefused( nDepth, "WriteAsBinaryNamed" ) )
		return false;
	CBinaryWriter writer( buffer, true );
	writer.Text( pNode->GetName() );
	for ( const KeyValues *p = pNode->GetFirstSubKey(); p; p = p->GetNextKey() )
	{
		if ( p->HasChildren() )
		{
			writer.Byte( KeyValues::TYPE_NONE );
			if ( !WriteNamedBlock( p, buffer, nDepth + 1 ) )
				return false;
			continue;
		}
		if ( p->GetType() == KeyValues::TYPE_NONE )
			continue;
		writer.Byte( p->GetType() );
		writer.Text( p->GetName() );
		if ( !writer.Value( p ) )
			return false;
	}
	writer.Byte( kTypeEndOfList );
	return buffer.IsValid();
}

void StoreLE32( unsigned char *p, uint32_t n )
{
	p[0] = (unsigned char)( n & 0xFF );
	p[1] = (unsigned char)( ( n >> 8 ) & 0xFF );
	p[2] = (unsigned char)( ( n >> 16 ) & 0xFF );
	p[3] = (unsigned char)( ( n >> 24 ) & 0xFF );
}

uint32_t LoadLE32( const unsigned char *p )
{
	return uint32_t( p[0] ) | ( uint32_t( p[1] ) << 8 ) | ( uint32_t( p[2] ) << 16 ) | ( uint32_t( p[3] ) << 24 );
}

uint32_t BodyCRC( const void *pBody, int nBytes )
{
	uint32_t nCRC;
	CRC32_Init( &nCRC );
	CRC32_ProcessBuffer( &nCRC, pBody, nBytes );
	CRC32_Final( &nCRC );
	return nCRC;
}

// Header, body, then the CRC of the body filled into the header. The magic and
// the CRC are little-endian whatever byte order the buffer writes numbers in.
template <typename WriteBody>
bool WriteChecked( CUtlBuffer &buffer, const char *pszOperation, WriteBody writeBody )
{
	if ( buffer.IsText() || !buffer.IsValid() )
		return false;
	int nHeader = buffer.TellPut();
	unsigned char header[kHeaderBytes] = { kMagic[0], kMagic[1], kMagic[2], kMagic[3], 0, 0, 0, 0 };
	buffer.Put( header, kHeaderBytes );
	if ( !writeBody() )
		return false;
	int nEnd = buffer.TellPut();
	// The header and body must still be in the buffer's memory (a stream may have
	// flushed them to its file already).
	int nFirst = nHeader - buffer.GetOffset();
	if ( nFirst < 0 || nEnd - buffer.GetOffset() > buffer.Size() || nEnd < nHeader + kHeaderBytes )
	{
		Warning( "KeyValues::%s: the body is no longer in the buffer's memory; its CRC cannot be stored\n", pszOperation );
		return false;
	}
	unsigned char *pHeader = static_cast<unsigned char *>( buffer.Base() ) + nFirst;
	StoreLE32( pHeader + 4, BodyCRC( pHeader + kHeaderBytes, nEnd - nHeader - kHeaderBytes ) );
	return buffer.IsValid();
}

// The direct children of a block of the named form while it is read: the first
// child of each case-insensitive name, the first unnamed child and the last child.
// Every key goes through the named lookup, and walking the child list for each
// would make reading quadratic in the number of keys.
class CNamedBlockChildren
{
public:
	explicit CNamedBlockChildren( KeyValues *pNode ) : m_pNode( pNode )
	{
		for ( KeyValues *p = pNode->GetFirstSubKey(); p; p = p->GetNextKey() )
			Note( p );
	}

	// The key a value is stored on, made when missing: the named lookup (a name with
	// '/' builds a path, names that differ in case share a key), except for the
	// empty name, which the lookup takes for the node itself. A value stored there
	// would destroy the children read so far, so the empty name stands for a child
	// with the empty name, as the writer wrote it.
	KeyValues *ValueKey( const char *pszKey )
	{
		if ( !pszKey[0] )
		{
			if ( m_pFirstUnnamed )
				return m_pFirstUnnamed;
			KeyValues *pNew = new KeyValues( "" );
			pNew->SetUsesEscapeSequences( m_pNode->UsesEscapeSequences() );
			return Append( pNew );
		}
		if ( pszKey[1] && strchr( pszKey, '/' ) )
		{
			// A path adds at most one child here, at the end.
			KeyValues *pKey = m_pNode->FindKey( pszKey, true );
			NoteAppended();
			return pKey;
		}
		CKeyValuesSymbol symbol( pszKey );
		if ( !symbol.IsValid() )
			return nullptr;   // the symbol table is full: the lookup makes no key either
		auto it = m_ByName.find( symbol.Handle() );
		if ( it != m_ByName.end() )
			return it->second;
		return Append( new KeyValues( pszKey ) );
	}

	// A nested block, named once it has been read.
	KeyValues *BeginBlock()
	{
		KeyValues *pNew = new KeyValues( "" );
		pNew->SetUsesEscapeSequences( m_pNode->UsesEscapeSequences() );
		m_pNode->AddSubKeyWithKnownLastChild( pNew, m_pLast );
		m_pLast = pNew;
		return pNew;
	}
	void EndBlock( KeyValues *pBlock ) { NoteName( pBlock ); }

private:
	KeyValues *Append( KeyValues *pNew )
	{
		m_pNode->AddSubKeyWithKnownLastChild( pNew, m_pLast );
		Note( pNew );
		return pNew;
	}
	void NoteAppended()
	{
		KeyValues *p = m_pLast ? m_pLast->GetNextKey() : m_pNode->GetFirstSubKey();
		for ( ; p; p = p->GetNextKey() )
			Note( p );
	}
	void Note( KeyValues *p )
	{
		m_pLast = p;
		NoteName( p );
	}
	void NoteName( KeyValues *p )
	{
		if ( !p->GetName()[0] )
		{
			if ( !m_pFirstUnnamed )
				m_pFirstUnnamed = p;
			return;
		}
		m_ByName.emplace( p->GetNameSymbolCaseInsensitive(), p );   // the first of a name stays
	}

	KeyValues *m_pNode;
	KeyValues *m_pLast = nullptr;
	KeyValues *m_pFirstUnnamed = nullptr;
	std::unordered_map<HKeySymbol, KeyValues *> m_ByName;
};

// Reads both forms. Failures other than running out of data leave a reason.
class CBinaryReader
{
public:
	CBinaryReader( CUtlBuffer &buffer, char *pNameBuffer, int nNameBufferSize )
		: m_Buffer( buffer ), m_pName( pNameBuffer ), m_nNameSize( nNameBufferSize )
	{
	}

	bool ReadPeerList( KeyValues *pNode, int nDepth );
	bool ReadNamedBlock( KeyValues *pNode, char *pValueBuffer, int nDepth );
	const char *Reason() const { return m_pszReason; }

private:
	// The next type byte, or -1 when none can be read.
	int ReadType()
	{
		int nType = m_Buffer.GetUnsignedChar();
		return m_Buffer.IsValid() ? nType : -1;
	}
	bool ReadText( char *pDest, int nSize )
	{
		m_Buffer.GetString( pDest, nSize );
		return m_Buffer.IsValid();
	}
	bool Refuse( const char *pszReason )
	{
		m_pszReason = pszReason;
		return false;
	}
	// Reads a count and its characters. The characters go into pInline when they
	// fit its nInlineChars, else into memory allocated here and held by *pScratch.
	bool ReadWideText( wchar_t *pInline, int nInlineChars, const wchar_t **ppText, std::unique_ptr<wchar_t[]> *pScratch );
	bool ReadPeerValue( KeyValues *pNode, int nType );
	// Red, green, blue, alpha, one byte each.
	Color ReadColor()
	{
		int rgba[4];
		for ( int &n : rgba )
			n = m_Buffer.GetUnsignedChar();
		return Color( rgba[0], rgba[1], rgba[2], rgba[3] );
	}

	CUtlBuffer &m_Buffer;
	char *m_pName;
	int m_nNameSize;
	const char *m_pszReason = nullptr;
};

bool CBinaryReader::ReadWideText( wchar_t *pInline, int nInlineChars, const wchar_t **ppText, std::unique_ptr<wchar_t[]> *pScratch )
{
	*ppText = L"";
	int nCount = m_Buffer.GetShort();
	if ( !m_Buffer.IsValid() )
		return false;
	if ( nCount <= 0 )
		return true;
	// Each character takes two bytes, or at least one printed digit in text mode.
	int64_t nNeeded = m_Buffer.IsText() ? nCount : int64_t( nCount ) * 2;
	if ( nNeeded > m_Buffer.GetBytesRemaining() )
		return Refuse( "a wide-string count runs past the end of the data" );
	wchar_t *pText = pInline;
	if ( !pInline || nCount + 1 > nInlineChars )
	{
		pScratch->reset( new wchar_t[size_t( nCount ) + 1] );
		pText = pScratch->get();
	}
	for ( int i = 0; i < nCount; ++i )
		pText[i] = wchar_t( m_Buffer.GetShort() );   // widened with its sign
	pText[nCount] = 0;
	*ppText = pText;
	return m_Buffer.IsValid();
}

bool CBinaryReader::ReadPeerValue( KeyValues *pNode, int nType )
{
	switch ( nType )
	{
	case KeyValues::TYPE_STRING:
		if ( ReadText( m_pName, m_nNameSize ) )
			pNode->SetStringValue( m_pName );
		break;
	case KeyValues::TYPE_INT:
	{
		int n = m_Buffer.GetInt();
		if ( m_Buffer.IsValid() )
			pNode->SetIntValue( n );
		break;
	}
	case KeyValues::TYPE_FLOAT:
	{
		float f = m_Buffer.GetFloat();
		if ( m_Buffer.IsValid() )
			pNode->SetFloatValue( f );
		break;
	}
	case KeyValues::TYPE_PTR:
		// The eight bytes were an address in the process that wrote them: the key
		// keeps its type, the value is null.
		m_Buffer.GetInt64();
		if ( m_Buffer.IsValid() )
			pNode->SetPtrValue( nullptr );
		break;
	case KeyValues::TYPE_WSTRING:
	{
		// The name buffer holds the characters when they fit in a quarter of it
		// (and it is aligned for them).
		bool bAligned = ( reinterpret_cast<uintptr_t>( m_pName ) % alignof( wchar_t ) ) == 0;
		wchar_t *pInline = bAligned ? reinterpret_cast<wchar_t *>( m_pName ) : nullptr;
		const wchar_t *pText;
		std::unique_ptr<wchar_t[]> pScratch;
		if ( !ReadWideText( pInline, m_nNameSize / 4 - 1, &pText, &pScratch ) )
			return false;
		pNode->SetWStringValue( pText );
		break;
	}
	case KeyValues::TYPE_COLOR:
	{
		Color c = ReadColor();
		if ( m_Buffer.IsValid() )
			pNode->SetColorValue( c );
		break;
	}
	case KeyValues::TYPE_UINT64:
	{
		uint64_t n = uint64_t( m_Buffer.GetInt64() );
		if ( m_Buffer.IsValid() )
			pNode->SetUint64Value( n );
		break;
	}
	default:
		// Types without a value encoding carry only their name.
		break;
	}
	return m_Buffer.IsValid();
}

bool CBinaryReader::ReadPeerList( KeyValues *pNode, int nDepth )
{
	if ( !m_Buffer.IsValid() )
		return false;
	int nType = ReadType();
	if ( nType < 0 )
		return false;
	if ( nType == kTypeEndOfList )
		return true;
	KeyValues *pCurrent = pNode;
	for ( ;; )
	{
		if ( !ReadText( m_pName, m_nNameSize ) )
			return false;
		pCurrent->SetName( m_pName );
		if ( nType == KeyValues::TYPE_NONE )
		{
			if ( nDepth >= KeyValues::kMaxBinaryDepth )
				return Refuse( "the data is nested too deeply" );
			// The node becomes what the data says: a block, or an empty node when
			// its list is empty. A list it had before would be lost otherwise.
			pCurrent->Clear();
			KeyValues *pChild = new KeyValues( "" );
			pChild->SetUsesEscapeSequences( pCurrent->UsesEscapeSequences() );
			bool bOk = ReadPeerList( pChild, nDepth + 1 );
			// An empty list leaves the child as it was made. A first child that only
			// looks like that but has siblings carries data and stays.
			bool bEmpty = pChild->GetType() == KeyValues::TYPE_NONE && !pChild->HasChildren() &&
				!pChild->GetNextKey() && pChild->GetName()[0] == 0;
			if ( bEmpty )
				pChild->DeleteThis();
			else
				pCurrent->SetSubKey( pChild );
			if ( !bOk )
				return false;
		}
		else if ( !ReadPeerValue( pCurrent, nType ) )
			return false;

		nType = ReadType();
		if ( nType < 0 )
			return false;
		if ( nType == kTypeEndOfList )
			return true;
		pCurrent = pCurrent->CreatePeerKey( "" );
	}
}

bool CBinaryReader::ReadNamedBlock( KeyValues *pNode, char *pValue, int nDepth )
{
	if ( !ReadText( m_pName, m_nNameSize ) )
		return false;
	pNode->SetName( m_pName );
	CNamedBlockChildren children( pNode );
	for ( ;; )
	{
		int nType = ReadType();
		if ( nType < 0 )
			return false;
		if ( nType == kTypeEndOfList )
			return true;
		if ( nType == KeyValues::TYPE_NONE )
		{
			if ( nDepth >= KeyValues::kMaxBinaryDepth )
				return Refuse( "the data is nested too deeply" );
			KeyValues *pBlock = children.BeginBlock();
			bool bRead = ReadNamedBlock( pBlock, pValue, nDepth + 1 );
			children.EndBlock( pBlock );
			if ( !bRead )
				return false;
			continue;
		}
		if ( !ReadText( m_pName, m_nNameSize ) )
			return false;
		const char *pszKey = m_pName;
		switch ( nType )
		{
		case KeyValues::TYPE_STRING:
			if ( KeyValues *pKey = ReadText( pValue, kNameBufferBytes ) ? children.ValueKey( pszKey ) : nullptr )
				pKey->SetStringValue( pValue );
			break;
		case KeyValues::TYPE_INT:
		{
			int n = m_Buffer.GetInt();
			if ( KeyValues *pKey = m_Buffer.IsValid() ? children.ValueKey( pszKey ) : nullptr )
				pKey->SetIntValue( n );
			break;
		}
		case KeyValues::TYPE_FLOAT:
		{
			float f = m_Buffer.GetFloat();
			if ( KeyValues *pKey = m_Buffer.IsValid() ? children.ValueKey( pszKey ) : nullptr )
				pKey->SetFloatValue( f );
			break;
		}
		case KeyValues::TYPE_PTR:
			m_Buffer.GetInt64();
			if ( KeyValues *pKey = m_Buffer.IsValid() ? children.ValueKey( pszKey ) : nullptr )
				pKey->SetPtrValue( nullptr );
			break;
		case KeyValues::TYPE_WSTRING:
		{
			const wchar_t *pText;
			std::unique_ptr<wchar_t[]> pScratch;
			if ( !ReadWideText( nullptr, 0, &pText, &pScratch ) )
				return false;
			if ( KeyValues *pKey = children.ValueKey( pszKey ) )
				pKey->SetWStringValue( pText );
			break;
		}
		case KeyValues::TYPE_COLOR:
		{
			Color c = ReadColor();
			if ( KeyValues *pKey = m_Buffer.IsValid() ? children.ValueKey( pszKey ) : nullptr )
				pKey->SetColorValue( c );
			break;
		}
		case KeyValues::TYPE_UINT64:
		{
			uint64_t n = uint64_t( m_Buffer.GetInt64() );
			if ( KeyValues *pKey = m_Buffer.IsValid() ? children.ValueKey( pszKey ) : nullptr )
				pKey->SetUint64Value( n );
			break;
		}
		default:
			break;
		}
		if ( !m_Buffer.IsValid() )
			return false;
	}
}

void ReportReadFailure( const char *pszOperation, const CBinaryReader &reader )
{
	Warning( "KeyValues::%s: %s\n", pszOperation,
		reader.Reason() ? reader.Reason() : "the data ends before the tree does" );
}

// Children, siblings, name, value and escape bit go; the reserved bit stays.
void EmptyNode( KeyValues *pNode )
{
	pNode->DestroyChildrenAndPeers();
	pNode->ResetNode();
}
} // namespace

bool KeyValues::WriteAsBinary( const KeyValues *pFirst, CUtlBuffer &buffer )
{
	return WritePeerList( pFirst, buffer, 0 );
}

bool KeyValues::WriteAsBinaryChecked( CUtlBuffer &buffer ) const
{
	return WriteChecked( buffer, "WriteAsBinaryChecked", [&] { return WritePeerList( this, buffer, 0 ); } );
}

bool KeyValues::WriteAsBinaryNamed( CUtlBuffer &buffer ) const
{
	return WriteNamedBlock( this, buffer, 0 );
}

bool KeyValues::WriteAsBinaryNamedChecked( CUtlBuffer &buffer ) const
{
	return WriteChecked( buffer, "WriteAsBinaryNamedChecked", [&] { return WriteNamedBlock( this, buffer, 0 ); } );
}

bool KeyValues::VerifyBinaryHeader( CUtlBuffer &buffer )
{
	if ( buffer.IsText() || !buffer.IsValid() )
		return false;
	int nAvailable = buffer.TellPut() - buffer.TellGet();
	if ( nAvailable <= 0 || !buffer.PeekGet( 1 ) )
		return true;

	const auto *pStart = static_cast<const unsigned char *>( buffer.PeekGet( nAvailable < 4 ? nAvailable : 4 ) );
	if ( !pStart || nAvailable < 4 || memcmp( pStart, kMagic, 4 ) != 0 )
	{
		// No header: the data has to end where a list ends.
		const auto *pLast = static_cast<const unsigned char *>( buffer.PeekGet( 1, nAvailable - 1 ) );
		return pLast && *pLast == kTypeEndOfList;
	}
	if ( nAvailable < kHeaderBytes )
	{
		Warning( "KeyValues::VerifyBinaryHeader: the data ends inside the header\n" );
		return false;
	}
	const auto *pHeader = static_cast<const unsigned char *>( buffer.PeekGet( nAvailable ) );
	if ( !pHeader )
	{
		Warning( "KeyValues::VerifyBinaryHeader: the body is not in the buffer's memory\n" );
		return false;
	}
	uint32_t nStored = LoadLE32( pHeader + 4 );
	uint32_t nActual = BodyCRC( pHeader + kHeaderBytes, nAvailable - kHeaderBytes );
	if ( nStored != nActual )
	{
		Warning( "KeyValues::VerifyBinaryHeader: CRC mismatch (stored 0x%08x, data 0x%08x)\n", nStored, nActual );
		return false;
	}
	buffer.SeekGet( CUtlBuffer::SEEK_CURRENT, kHeaderBytes );
	return true;
}

bool KeyValues::ReadAsBinary( CUtlBuffer &buffer, char *pNameBuffer, int nNameBufferSize )
{
	if ( !pNameBuffer || nNameBufferSize < 1 )
	{
		Warning( "KeyValues::ReadAsBinary: no name buffer\n" );
		return false;
	}
	CBinaryReader reader( buffer, pNameBuffer, nNameBufferSize );
	if ( reader.ReadPeerList( this, 0 ) )
		return true;
	ReportReadFailure( "ReadAsBinary", reader );
	return false;
}

bool KeyValues::ReadAsBinaryChecked( CUtlBuffer &buffer )
{
	if ( !VerifyBinaryHeader( buffer ) )
		return false;
	EmptyNode( this );
	CScratch name( kNameBufferBytes );
	return ReadAsBinary( buffer, name.Chars(), kNameBufferBytes );
}

bool KeyValues::ReadAsBinaryNamed( CUtlBuffer &buffer )
{
	CScratch name( kNameBufferBytes );
	CScratch value( kNameBufferBytes );
	CBinaryReader reader( buffer, name.Chars(), kNameBufferBytes );
	if ( reader.ReadNamedBlock( this, value.Chars(), 0 ) )
		return true;
	ReportReadFailure( "ReadAsBinaryNamed", reader );
	return false;
}

bool KeyValues::ReadAsBinaryNamedChecked( CUtlBuffer &buffer )
{
	if ( !VerifyBinaryHeader( buffer ) )
		return false;
	EmptyNode( this );
	return ReadAsBinaryNamed( buffer );
}
