// The LZMA buffer format over the LZMA SDK's C encoder and decoder. The SDK's
// headers are kept to this file: they declare a type named Bool, which clashes
// with the X11 headers.
#include "kfx/kfx_lzma_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include <LzmaDec.h>
#include <LzmaEnc.h>

#include "plin0/memalloc.h"

namespace
{
constexpr uint32_t kProgressStep = 500000;
constexpr int kHeaderSize = LZMA_BUFFER_HEADER_SIZE;
constexpr uint32_t kResultOk = 0;                 // S_OK
constexpr uint32_t kResultFail = 0x80004005u;     // E_FAIL
constexpr uint32_t kNoInterface = 0x80004002u;    // E_NOINTERFACE

// Assembles the value byte by byte, so it works at any alignment and on any host byte order: 4C 5A
// 4D 41 gives 0x414D5A4C, the magic.
uint32_t LoadU32( const uint8_t *p )
{
	return uint32_t( p[0] ) | uint32_t( p[1] ) << 8 | uint32_t( p[2] ) << 16 | uint32_t( p[3] ) << 24;
}

void StoreU32( uint8_t *p, uint32_t v )
{
	for ( int i = 0; i < 4; ++i )
		p[i] = uint8_t( v >> ( 8 * i ) );
}

// Reference-counted sequential streams over caller memory: slots 0-2 here, the
// stream's own operation at slot 3. The count is the first field after the table.
template <class TStream>
class CRamStream
{
public:
	virtual uint32_t QueryInterface( const void *, void ** ) { return kNoInterface; }   // 0
	virtual uint32_t AddRef() { return ++m_nRefCount; }                                 // 1
	virtual uint32_t Release()                                                           // 2
	{
		// The count starts at 1 for the creator, so one Release without an AddRef deletes the
		// object. The new count is held in a local because the member is gone after the delete.
		const uint32_t n = --m_nRefCount;
		if ( n == 0 )
			delete static_cast<TStream *>( this );
		return n;
	}

protected:
	// Protected and not virtual: Release deletes through the cast to TStream, so nothing needs to
	// destroy a stream through this base.
	~CRamStream() = default;

private:
	uint32_t m_nRefCount = 1;
};

class CInStreamRam final : public CRamStream<CInStreamRam>
{
	// Lets Release in the base reach the protected destructor below.
	friend class CRamStream<CInStreamRam>;

public:
	// Hands out at most what is left and still returns success at the end of the data, where the
	// count of 0 is what tells the encoder that the input is finished. m_nPos never passes
	// m_nSize, so the subtraction can't wrap.
	virtual uint32_t Read( void *pDest, uint32_t nSize, uint32_t *pnProcessed )          // 3
	{
		const uint64_t nLeft = m_nSize - m_nPos;
		const uint32_t n = nSize < nLeft ? nSize : uint32_t( nLeft );
		if ( n )
			memcpy( pDest, m_pData + m_nPos, n );
		m_nPos += n;
		if ( pnProcessed )
			*pnProcessed = n;
		return kResultOk;
	}
	void Init( const uint8_t *pData, uint64_t nSize )
	{
		m_pData = pData;
		m_nSize = nSize;
		m_nPos = 0;
	}

protected:
	// Declared after Read so that Read keeps slot 3; the same order holds in COutStreamRam.
	virtual ~CInStreamRam() = default;

private:
	const uint8_t *m_pData = nullptr;
	uint64_t m_nSize = 0;
	uint64_t m_nPos = 0;
};

class COutStreamRam final : public CRamStream<COutStreamRam>
{
	friend class CRamStream<COutStreamRam>;

public:
	COutStreamRam( uint8_t *pData, uint64_t nCapacity ) : m_nCapacity( nCapacity ), m_pData( pData ) {}
	// Copies as much as fits, then reports the short count and sets the overflow flag. With 3
	// bytes of room and 5 offered, 3 are stored, *pnProcessed is 3 and the result is a failure.
	// The flag stays set until ClearOverflow, which lets LzmaEncodeToMemory tell a full output
	// from other encoder errors.
	virtual uint32_t Write( const void *pSrc, uint32_t nSize, uint32_t *pnProcessed )    // 3
	{
		const auto *p = static_cast<const uint8_t *>( pSrc );
		uint32_t n = 0;
		while ( n < nSize && m_nPos < m_nCapacity )
			m_pData[m_nPos++] = p[n++];
		if ( pnProcessed )
			*pnProcessed = n;
		if ( n < nSize )
		{
			m_bOverflow = true;
			return kResultFail;
		}
		return kResultOk;
	}
	// Puts one byte straight into the memory.
	bool PutByte( uint8_t b )
	{
		if ( m_nPos >= m_nCapacity )
		{
			m_bOverflow = true;
			return false;
		}
		m_pData[m_nPos++] = b;
		return true;
	}
	uint64_t Position() const { return m_nPos; }
	bool Overflowed() const { return m_bOverflow; }
	void ClearOverflow() { m_bOverflow = false; }

protected:
	virtual ~COutStreamRam() = default;

private:
	uint64_t m_nCapacity;
	uint8_t *m_pData;
	uint64_t m_nPos = 0;
	bool m_bOverflow = false;
};

// The SDK's C stream interfaces, forwarding to the classes above.
struct SdkInStream_t
{
	// Must stay the first member: the SDK passes back the address of this interface, and SdkRead
	// casts it straight to the whole struct. SdkOutStream_t depends on the same layout.
	ISeqInStream m_Vt;
	CInStreamRam *m_pStream;
};

struct SdkOutStream_t
{
	ISeqOutStream m_Vt;
	COutStreamRam *m_pStream;
};

// The SDK counts in size_t and the stream in 32 bits, so a larger request is cut down. A short
// read is harmless, since the encoder asks again until it gets 0 bytes.
SRes SdkRead( void *p, void *pBuf, size_t *pnSize )
{
	auto *pThis = static_cast<SdkInStream_t *>( p );
	const uint32_t nWant = *pnSize > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t( *pnSize );
	uint32_t nGot = 0;
	pThis->m_pStream->Read( pBuf, nWant, &nGot );
	*pnSize = nGot;
	return SZ_OK;
}

// Returning fewer bytes than were offered is the only error signal this interface has; the encoder
// turns it into a write error and stops.
size_t SdkWrite( void *p, const void *pBuf, size_t nSize )
{
	auto *pThis = static_cast<SdkOutStream_t *>( p );
	uint32_t nDone = 0;
	pThis->m_pStream->Write( pBuf, nSize > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t( nSize ), &nDone );
	return nDone;
}

// The encoder allocates through this pair on the C heap, while the decoder's probability tables
// come from g_pMemAlloc through the pair below. Memory must go back through the pair that supplied
// it.
void *HeapAlloc( void *, size_t nSize )
{
	return nSize ? malloc( nSize ) : nullptr;
}

void HeapFree( void *, void *pAddress )
{
	free( pAddress );
}

ISzAlloc g_HeapAlloc = { HeapAlloc, HeapFree };

void *PlatformAlloc( void *, size_t nSize )
{
	return nSize ? g_pMemAlloc->Alloc( nSize ) : nullptr;
}

void PlatformFree( void *, void *pAddress )
{
	if ( pAddress )
		g_pMemAlloc->Free( pAddress );
}

ISzAlloc g_PlatformAlloc = { PlatformAlloc, PlatformFree };

// The coder settings of every buffer: dictionary 1 << n, pb 2, lc 3, lp 0, the
// normal algorithm, 64 fast bytes, the BT4 match finder, no end marker.
void SetCoderProperties( CLzmaEncProps &props, uint32_t nDictionarySize )
{
	// Has to come first, because it fills every field with its default and would wipe the settings
	// below.
	LzmaEncProps_Init( &props );
	props.dictSize = nDictionarySize;
	props.pb = 2;
	props.lc = 3;
	props.lp = 0;
	props.algo = 1;
	props.fb = 64;
	props.btMode = 1;
	props.numHashBytes = 4;
	// Without an end marker the stream can't tell where it ends, so a decoder has to know the
	// actual size; Decode stops on that count.
	props.writeEndMark = 0;
	props.numThreads = 1;
}

// Encodes into one work buffer and then rearranges it in place into the 17-byte header form. The
// returned buffer is that same allocation, so it is usually larger than *pnResultSize. The
// exponent is limited to 31 because the dictionary size is a 32-bit shift of 1.
uint8_t *Compress( const void *pInput, uint32_t nInputSize, uint32_t *pnResultSize, int nDictionaryExponent, bool bAcceptAny )
{
	*pnResultSize = 0;
	if ( !bAcceptAny && nInputSize < 18 )
		return nullptr;
	if ( nDictionaryExponent < 0 || nDictionaryExponent > 31 )
		return nullptr;
	// 64-bit arithmetic: a work size of a 4 GiB input does not wrap.
	const uint64_t nWorkSize = uint64_t( nInputSize / 20 ) * 21 + 65536;
	// The room allows for about 5% growth plus 64 KiB: an input of 1,000,000 bytes gets 50,000 *
	// 21 + 65,536 = 1,115,536 bytes.
	auto *pWork = static_cast<uint8_t *>( malloc( size_t( nWorkSize ) ) );
	if ( !pWork )
		return nullptr;
	uint64_t n = 0;
	// The encoder starts 17 bytes in, so its own 13 bytes (5 property, 8 size) occupy offsets 17
	// to 29 and the raw stream begins at offset 30.
	const int nResult = LzmaEncodeToMemory( pInput, nInputSize, pWork + kHeaderSize, nWorkSize - kHeaderSize, &n,
		uint32_t( 1 ) << nDictionaryExponent );
	// The finished buffer is n + 4 bytes: 17 header bytes for the 13 the encoder put
	// in front of the stream.
	if ( nResult != LZMA_ENCODE_OK || n < 13 || n + 4 > 0xFFFFFFFFu || ( !bAcceptAny && uint64_t( nInputSize ) <= n + 4 ) )
	{
		free( pWork );
		return nullptr;
	}
	uint8_t props[5];
	memcpy( props, pWork + kHeaderSize, 5 );
	StoreU32( pWork, LZMA_BUFFER_MAGIC );
	StoreU32( pWork + 4, nInputSize );
	StoreU32( pWork + 8, uint32_t( n - 13 ) );
	memcpy( pWork + 12, props, 5 );
	// Closes the 13-byte gap by moving the stream from offset 30 to 17. The two ranges overlap for
	// any stream longer than 13 bytes, hence memmove. If n is 1013, the stream is 1000 bytes and
	// the result 1017.
	memmove( pWork + kHeaderSize, pWork + 30, size_t( n - 13 ) );
	*pnResultSize = uint32_t( n + 4 );
	return pWork;
}

// Decodes straight into pOutput and returns nActual or 0. Callers must have checked that
// nStreamBytes are present, that the output holds nActual bytes and that nActual is not 0. After a
// failure pOutput may hold part of the data.
uint32_t Decode( const uint8_t *pBuffer, uint64_t nStreamBytes, uint8_t *pOutput, uint32_t nActual, LzmaProgressFunc_t pfnProgress )
{
	// The byte packs ( pb * 5 + lp ) * 9 + lc, whose largest legal value is ( 4 * 5 + 4 ) * 9 + 8
	// = 224. Buffers written here carry ( 2 * 5 + 0 ) * 9 + 3 = 93.
	const uint8_t d = pBuffer[12];
	if ( d > 224 )
		return 0;
	CLzmaDec dec;
	LzmaDec_Construct( &dec );
	if ( LzmaDec_AllocateProbs( &dec, pBuffer + 12, 5, &g_PlatformAlloc ) != SZ_OK )
		return 0;
	// The output itself serves as the decoder's dictionary, so matches copy from earlier output
	// and no separate window is allocated. That is why only the probability tables were allocated
	// above.
	dec.dic = pOutput;
	dec.dicBufSize = nActual;
	LzmaDec_Init( &dec );
	const uint8_t *pIn = pBuffer + kHeaderSize;
	uint64_t nInLeft = nStreamBytes;
	bool bFailed = false;
	while ( dec.dicPos < nActual )
	{
		SizeT nLimit = nActual;
		if ( pfnProgress )
		{
			// Stops each pass at the next multiple of the step so the callback sees exact
			// positions. For 1,200,000 bytes the limits are 500,000, 1,000,000 and 1,200,000, and
			// the callback runs after the first two.
			const uint64_t nNext = ( uint64_t( dec.dicPos ) / kProgressStep + 1 ) * kProgressStep;
			if ( nNext < nLimit )
				nLimit = SizeT( nNext );
		}
		// In and out value: the bytes offered before the call, the bytes consumed after it.
		SizeT nInLen = SizeT( nInLeft );
		const SizeT nBefore = dec.dicPos;
		ELzmaStatus status;
		const SRes res = LzmaDec_DecodeToDic( &dec, nLimit, pIn, &nInLen, LZMA_FINISH_ANY, &status );
		pIn += nInLen;
		nInLeft -= nInLen;
		// A pass may consume input without producing output; comparing with nBefore keeps it from
		// reporting the same multiple twice.
		if ( pfnProgress && dec.dicPos != nBefore && dec.dicPos % kProgressStep == 0 )
			pfnProgress();
		if ( res != SZ_OK || status == LZMA_STATUS_FINISHED_WITH_MARK )
		{
			bFailed = res != SZ_OK;
			break;
		}
		// No output and no input used means another pass would do the same, so this ends the loop
		// on a truncated stream.
		if ( dec.dicPos == nBefore && nInLen == 0 )
		{
			bFailed = true;   // out of input
			break;
		}
	}
	// An end marker leaves the loop without bFailed, so the count still has to match: a stream
	// that finishes early is a failure.
	const bool bOk = !bFailed && dec.dicPos == nActual;
	LzmaDec_FreeProbs( &dec, &g_PlatformAlloc );
	return bOk ? nActual : 0;
}

// The header's stream length when the whole buffer is present, else -1.
int64_t StreamBytesPresent( const uint8_t *p, uint64_t nAvailable )
{
	// The length test comes before the magic is read and also keeps the subtraction below from
	// wrapping. With an LZMA size of 100, nAvailable must be at least 117.
	if ( !p || nAvailable < uint64_t( kHeaderSize ) || LoadU32( p ) != LZMA_BUFFER_MAGIC )
		return -1;
	const uint32_t nLzma = LoadU32( p + 8 );
	if ( nAvailable - kHeaderSize < nLzma )
		return -1;
	// The 64-bit return type keeps every 32-bit length, 0 included, apart from -1.
	return nLzma;
}
} // namespace

uint8_t *CompressLzmaBuffer( const void *pInput, uint32_t nInputSize, uint32_t *pnResultSize, int nDictionaryExponent )
{
	return Compress( pInput, nInputSize, pnResultSize, nDictionaryExponent, false );
}

uint8_t *CompressLzmaBufferAnySize( const void *pInput, uint32_t nInputSize, uint32_t *pnResultSize, int nDictionaryExponent )
{
	return Compress( pInput, nInputSize, pnResultSize, nDictionaryExponent, true );
}

void FreeLzmaBuffer( void *pBuffer )
{
	free( pBuffer );
}

// Writes the 13 leading bytes itself, then lets the encoder append the raw stream through the two
// memory streams. *pnWritten stays 0 if it fails before encoding starts; after that it holds the
// bytes stored, even on failure.
int LzmaEncodeToMemory( const void *pInput, uint64_t nInputSize, void *pOutput, uint64_t nOutputCapacity, uint64_t *pnWritten,
	uint32_t nDictionarySize )
{
	*pnWritten = 0;
	if ( nOutputCapacity < 13 )
		return LZMA_ENCODE_OUTPUT_TOO_SMALL;
	CLzmaEncHandle hEncoder = LzmaEnc_Create( &g_HeapAlloc );
	if ( !hEncoder )
		return LZMA_ENCODE_ERROR;
	CLzmaEncProps props;
	SetCoderProperties( props, nDictionarySize );
	if ( LzmaEnc_SetProps( hEncoder, &props ) != SZ_OK )
	{
		LzmaEnc_Destroy( hEncoder, &g_HeapAlloc, &g_HeapAlloc );
		return LZMA_ENCODE_ERROR;
	}
	auto *pOut = new COutStreamRam( static_cast<uint8_t *>( pOutput ), nOutputCapacity );
	auto *pIn = new CInStreamRam;
	int nResult = LZMA_ENCODE_OK;
	uint8_t propBytes[5];
	SizeT nPropSize = 5;
	uint32_t nPropWritten = 0;
	if ( LzmaEnc_WriteProperties( hEncoder, propBytes, &nPropSize ) != SZ_OK ||
		pOut->Write( propBytes, uint32_t( nPropSize ), &nPropWritten ) != kResultOk )
		nResult = LZMA_ENCODE_OUTPUT_TOO_SMALL;
	else if ( pOut->Position() != 5 )
		nResult = LZMA_ENCODE_ERROR;
	for ( int i = 0; i < 8 && nResult == LZMA_ENCODE_OK; ++i )
	{
		if ( !pOut->PutByte( uint8_t( nInputSize >> ( 8 * i ) ) ) )
			nResult = LZMA_ENCODE_OUTPUT_TOO_SMALL;
	}
	if ( nResult == LZMA_ENCODE_OK )
	{
		pIn->Init( static_cast<const uint8_t *>( pInput ), nInputSize );
		// From here on the flag speaks for the encoder's writes alone.
		pOut->ClearOverflow();
		SdkInStream_t inStream{ { SdkRead }, pIn };
		SdkOutStream_t outStream{ { SdkWrite }, pOut };
		const SRes res = LzmaEnc_Encode( hEncoder, &outStream.m_Vt, &inStream.m_Vt, nullptr, &g_HeapAlloc, &g_HeapAlloc );
		// An overflow takes precedence over whatever code the encoder returned, so a caller can
		// tell that a larger output may help.
		if ( res == SZ_ERROR_MEM )
			nResult = pOut->Overflowed() ? LZMA_ENCODE_OUTPUT_TOO_SMALL : LZMA_ENCODE_ERROR;
		else if ( pOut->Overflowed() )
			nResult = LZMA_ENCODE_OUTPUT_TOO_SMALL;
		else if ( res != SZ_OK )
			nResult = LZMA_ENCODE_ERROR;
		*pnWritten = pOut->Position();
	}
	// Drops the creator's reference, which deletes both streams; the encoder only borrowed them
	// through the stack structs.
	pIn->Release();
	pOut->Release();
	LzmaEnc_Destroy( hEncoder, &g_HeapAlloc, &g_HeapAlloc );
	return nResult;
}

bool IsLzmaBuffer( const void *pBuffer )
{
	return pBuffer && LoadU32( static_cast<const uint8_t *>( pBuffer ) ) == LZMA_BUFFER_MAGIC;
}

uint32_t GetLzmaBufferActualSize( const void *pBuffer )
{
	if ( !IsLzmaBuffer( pBuffer ) )
		return 0;
	return LoadU32( static_cast<const uint8_t *>( pBuffer ) + 4 );
}

int UncompressLzmaBuffer( const void *pBuffer, uint8_t **ppData, uint32_t *pnSize )
{
	*ppData = nullptr;
	*pnSize = 0;
	if ( !IsLzmaBuffer( pBuffer ) )
		return 0;
	const auto *p = static_cast<const uint8_t *>( pBuffer );
	// Takes the available size from the header itself, so the length test in the checked form
	// always passes here.
	return UncompressLzmaBuffer( pBuffer, uint64_t( kHeaderSize ) + LoadU32( p + 8 ), ppData, pnSize );
}

uint32_t UncompressLzmaBufferInto( const void *pBuffer, void *pOutput, LzmaProgressFunc_t pfnProgress )
{
	if ( !IsLzmaBuffer( pBuffer ) )
		return 0;
	const auto *p = static_cast<const uint8_t *>( pBuffer );
	const uint32_t nActual = LoadU32( p + 4 );
	// Passing the header's actual size as the capacity likewise makes the capacity test pass; the
	// caller vouches for the room.
	return UncompressLzmaBufferInto( pBuffer, uint64_t( kHeaderSize ) + LoadU32( p + 8 ), pOutput, nActual, pfnProgress );
}

bool IsLzmaBuffer( const void *pBuffer, uint64_t nAvailable )
{
	return StreamBytesPresent( static_cast<const uint8_t *>( pBuffer ), nAvailable ) >= 0;
}

uint32_t GetLzmaBufferActualSize( const void *pBuffer, uint64_t nAvailable )
{
	if ( !IsLzmaBuffer( pBuffer, nAvailable ) )
		return 0;
	return LoadU32( static_cast<const uint8_t *>( pBuffer ) + 4 );
}

int UncompressLzmaBuffer( const void *pBuffer, uint64_t nAvailable, uint8_t **ppData, uint32_t *pnSize )
{
	*ppData = nullptr;
	*pnSize = 0;
	const auto *p = static_cast<const uint8_t *>( pBuffer );
	const int64_t nStream = StreamBytesPresent( p, nAvailable );
	if ( nStream < 0 )
		return 0;
	const uint32_t nActual = LoadU32( p + 4 );
	// Refuses a bad property byte before allocating up to 4 GiB; Decode tests it again for the
	// callers that bring their own output. A zero actual size returns 0 too.
	if ( nActual == 0 || p[12] > 224 )
		return 0;
	auto *pOut = static_cast<uint8_t *>( malloc( nActual ) );
	if ( !pOut )
		return 0;
	// The outputs are set only after a complete decode, so a caller never receives a partly filled
	// buffer.
	if ( Decode( p, uint64_t( nStream ), pOut, nActual, nullptr ) != nActual )
	{
		free( pOut );
		return 0;
	}
	*ppData = pOut;
	*pnSize = nActual;
	return 1;
}

uint32_t UncompressLzmaBufferInto( const void *pBuffer, uint64_t nAvailable, void *pOutput, uint64_t nOutputCapacity,
	LzmaProgressFunc_t pfnProgress )
{
	const auto *p = static_cast<const uint8_t *>( pBuffer );
	const int64_t nStream = StreamBytesPresent( p, nAvailable );
	if ( nStream < 0 || !pOutput )
		return 0;
	const uint32_t nActual = LoadU32( p + 4 );
	// Rejects before anything is written, so an output that is too small is left untouched.
	if ( nActual == 0 || nActual > nOutputCapacity )
		return 0;
	return Decode( p, uint64_t( nStream ), static_cast<uint8_t *>( pOutput ), nActual, pfnProgress );
}
