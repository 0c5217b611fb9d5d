// The texture manager's tests: a null-backend manager that records what it is asked
// to create, upload and drop, the host it runs against (schema system, asynchronous
// file system, handle utilities, message channel) and writers of texture files.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/asyncfilesystem.h"
#include "host/concomm.h"
#include "host/manifestregistry.h"
#include "host/resourcefilewriter.h"
#include "host/resourcehandleutils.h"
#include "host/resourcesystem.h"
#include "host/schemasystem.h"
#include "platform/testing/plin0_testing.h"
#include "platform/testing/plin0_time_testing.h"
#include "plin1/plin1_interfaces.h"
#include "plin1/utlmemory.h"
#include "rendercore/texturemanagerbase.h"
#include "resourcefile/schemabinding.h"
#include "tests/common/scopedtempdir.h"

namespace texturetest
{
// One entry per HookUpDecodedBits call that had bits. The bytes are moved out of the decoded
// record, so a test can look at them long after the record is gone.
struct Upload_t
{
	std::string m_Name;
	TextureSpecification_t m_Spec;
	std::vector<uint8_t> m_Bytes;
};

// Adds nothing to the base and serves as the concrete type that the manager can create and delete.
class CTestTexture final : public CTextureBase
{
};

// Drops and upload records; the prepared bits are a heap copy owned by the decoded record.
class CNullTextureManager final : public CTextureManagerBase, public ITextureMipRemover
{
public:
	// The error texture is made outside CreateTexture and deleted outside DestroyTexture, so it
	// appears in neither counter.
	~CNullTextureManager() override { delete m_pErrorTexture; }

	// When InitTextureRecord refuses the description, the object is deleted, the caller gets null
	// and m_nCreated stays as it was.
	CTextureBase *CreateTexture( const TextureCreationInfo_t &info, uint32_t nStreamToken, ResourceBindingBase_t *pHandle ) override
	{
		auto *p = new CTestTexture;
		if ( !InitTextureRecord( p, info, nStreamToken, pHandle ) )
		{
			delete p;
			return nullptr;
		}
		if ( m_bFallbackResident )
		{
			LockWrite();
			CTextureInfoChunkBase *c = Chunk( p->m_nHandle );
			int s = TextureHandleSlot( p->m_nHandle );
			// The manager's own address serves as a mark that is not null. In this class
			// DropTextureBits merely tests whether the pointer is set.
			c->m_pGLFallback[s] = this;
			c->m_nFlags[s] |= TEXFLAG_RESIDENT | TEXFLAG_FALLBACK_ONLY;
			c->m_ResidentSpec[s] = g_FallbackTextureSpec;
			AddResidentMemory( p );
			UnlockWrite();
		}
		++m_nCreated;
		return p;
	}
	// The record must outlive the first three steps: the open request is given up, the resident
	// memory is taken off the total, and the slot is freed, all through pTexture. Deleting comes
	// last.
	int DestroyTexture( CTextureBase *pTexture, IResourceReleaseInfo * ) override
	{
		AbandonOutstandingStreamingRequest( pTexture );
		RemoveResidentMemory( pTexture );
		FreeTextureSlot( pTexture );
		delete pTexture;
		++m_nDestroyed;
		return 0;
	}
	void OnTextureLoadFailed( CTextureBase * ) override { ++m_nLoadFailures; }
	// A texture with a fallback stays resident at the fallback's size after a drop, and others
	// become non-resident with a cleared specification. As elsewhere in this class, memory is
	// taken off before flags and specification change and added after, so that the amounts match.
	void DropTextureBits( CTextureBase *pTexture ) override
	{
		CTextureInfoChunkBase *c = Chunk( pTexture->m_nHandle );
		int s = TextureHandleSlot( pTexture->m_nHandle );
		RemoveResidentMemory( pTexture );
		if ( c->m_pGLFallback[s] )
		{
			c->m_nFlags[s] |= TEXFLAG_RESIDENT | TEXFLAG_FALLBACK_ONLY;
			c->m_ResidentSpec[s] = g_FallbackTextureSpec;
			AddResidentMemory( pTexture );
		}
		else
		{
			c->m_nFlags[s] &= uint8_t( ~( TEXFLAG_RESIDENT | TEXFLAG_FALLBACK_ONLY ) );
			memset( &c->m_ResidentSpec[s], 0, sizeof( c->m_ResidentSpec[s] ) );
		}
		m_Dropped.push_back( ResourceBindingName( c->m_pResource[s] ) );
	}
	// The copy makes the record independent of the caller's buffer. It is freed by
	// HookUpDecodedBits if the bits are used, or by ReleaseDecodedBits if they are not.
	bool PrepareTextureBits( DecodedTextureBits_t *pOut, CTextureBase *, const TextureSpecification_t &spec, void *pBits, uint32_t nBytes,
		bool bDecoded ) override
	{
		pOut->m_Spec = spec;
		const auto *p = static_cast<const uint8_t *>( pBits );
		pOut->m_pBits = new std::vector<uint8_t>( p, p + nBytes );
		pOut->m_nFlags = bDecoded ? 1 : 0;
		return true;
	}
	void HookUpDecodedBits( CTextureBase *pTexture, DecodedTextureBits_t &decoded ) override
	{
		auto *pBytes = static_cast<std::vector<uint8_t> *>( decoded.m_pBits );
		if ( !pBytes )
			return;
		CTextureInfoChunkBase *c = Chunk( pTexture->m_nHandle );
		int s = TextureHandleSlot( pTexture->m_nHandle );
		RemoveResidentMemory( pTexture );
		c->m_ResidentSpec[s] = decoded.m_Spec;
		// Real bits end the fallback state: the resident flag is set and the fallback-only flag
		// cleared in one assignment, with the other flags kept.
		c->m_nFlags[s] = uint8_t( ( c->m_nFlags[s] | TEXFLAG_RESIDENT ) & ~TEXFLAG_FALLBACK_ONLY );
		AddResidentMemory( pTexture );
		m_Uploads.push_back( { ResourceBindingName( decoded.m_pResource ), decoded.m_Spec, std::move( *pBytes ) } );
		delete pBytes;
	}
	// Deleting null is harmless, so a record without bits is counted here too.
	void ReleaseDecodedBits( DecodedTextureBits_t &decoded ) override
	{
		delete static_cast<std::vector<uint8_t> *>( decoded.m_pBits );
		++m_nReleasedDecoded;
	}
	CTextureBase *FindTextureEntry( ResourceBindingBase_t *pHandle ) override { return TextureOfHandle( pHandle ); }
	ResourceBindingBase_t *FindOrCreateTexture( const char *, bool, const TextureCreationInfo_t & ) override { return nullptr; }
	// Made on the first request and shared from then on. The index is ignored.
	CTextureBase *GetFallbackTexture( int ) override
	{
		if ( !m_pErrorTexture )
		{
			TextureCreationInfo_t info;
			// Clears the plain fields up to m_DataBlocks and leaves that member as its constructor
			// made it.
			memset( static_cast<void *>( &info ), 0, offsetof( TextureCreationInfo_t, m_DataBlocks ) );
			info.m_nWidth = info.m_nHeight = 32;
			info.m_nDepth = info.m_nNumMipLevels = 1;
			info.m_nPassThrough[1] = 0xAB;
			m_pErrorTexture = new CTestTexture;
			InitTextureRecord( m_pErrorTexture, info, 77, nullptr );
		}
		return m_pErrorTexture;
	}
	// With a helper set, the helper does the frame's work and the base class's streaming is
	// skipped.
	void UpdateStreaming( uint32_t nFrameStamp ) override
	{
		if ( m_pHelper )
			m_pHelper->Update( this );
		else
			CTextureManagerBase::UpdateStreaming( nFrameStamp );
	}

	// The drop walk and its stopping rule.
	void RemoveMipLevelsForTextures( CUtlVector<TextureStreamingEntry_t> &plan, uint32_t nByteThrottle, int nCountThrottle, uint32_t nByteLimit,
		int *pnMipsRemoved, int *pnTexturesChanged, uint64_t *pnBytesFreed ) override
	{
		// Sign-extended, then compared unsigned: the all-ones value never stops the walk.
		uint64_t nThrottle = uint64_t( int64_t( int32_t( nByteThrottle ) ) );
		// Works through the plan in its given order and adds to the caller's counters without
		// resetting them, so the stopping rule also counts what they held before.
		for ( int i = 0; i < plan.Count(); ++i )
		{
			TextureStreamingEntry_t &e = plan[i];
			CTextureInfoChunkBase *c = Chunk( e.m_hTexture );
			int s = TextureHandleSlot( e.m_hTexture );
			// A texture that shows just its fallback counts as having no mips, so there is nothing
			// to take from it.
			int nResident = ( c->m_nFlags[s] & TEXFLAG_RESIDENT ) && !( c->m_nFlags[s] & TEXFLAG_FALLBACK_ONLY ) ? c->m_ResidentSpec[s].m_nNumMipLevels : 0;
			uint64_t nBefore = ResidentBytesOf( e.m_hTexture );
			if ( e.m_nFlags & STREAMING_ENTRY_DROP )
			{
				// Skips the stopping rule as well: an entry that changes nothing neither counts
				// nor ends the walk.
				if ( nResident == 0 )
					continue;
				EvictTexture( e.m_hTexture );
				*pnMipsRemoved += nResident;
			}
			else if ( e.m_nTargetMips < nResident )
			{
				CTextureBase *pTexture = c->m_pTexture[s];
				RemoveResidentMemory( pTexture );
				// Example: 10 resident mips at 512 by 512 with a target of 8 give k = 2, so the
				// size becomes 128 by 128 and 2 mips count as removed. A side that would shift
				// down to 0 stays at 1.
				int k = nResident - e.m_nTargetMips;
				TextureSpecification_t &r = c->m_ResidentSpec[s];
				r.m_nNumMipLevels = e.m_nTargetMips;
				r.m_nWidth = uint16_t( std::max( r.m_nWidth >> k, 1 ) );
				r.m_nHeight = uint16_t( std::max( r.m_nHeight >> k, 1 ) );
				AddResidentMemory( pTexture );
				*pnMipsRemoved += k;
			}
			else
				continue;
			uint64_t nAfter = ResidentBytesOf( e.m_hTexture );
			*pnBytesFreed += nBefore > nAfter ? nBefore - nAfter : 0;
			++*pnTexturesChanged;
			// Tested after a change, so even limits of zero let one texture through. The throttle
			// must be exceeded while the byte limit need just be reached: with 1000 bytes freed, a
			// throttle of 1000 goes on and a limit of 1000 stops.
			if ( *pnBytesFreed > nThrottle || *pnBytesFreed >= nByteLimit || *pnTexturesChanged >= nCountThrottle )
				break;
		}
	}

	// Read in CreateTexture, so it has to be set before the textures it should affect are made.
	bool m_bFallbackResident = false;
	// Not owned: the destructor leaves it alone, so whoever sets it must keep it alive while
	// updates run.
	CTextureStreamingHelper *m_pHelper = nullptr;
	CTestTexture *m_pErrorTexture = nullptr;
	std::atomic<int> m_nCreated{ 0 }, m_nDestroyed{ 0 }, m_nLoadFailures{ 0 }, m_nReleasedDecoded{ 0 };
	std::vector<Upload_t> m_Uploads;
	std::vector<std::string> m_Dropped;
};

// One host for the whole process: the module's static schema bindings keep pointers into it.
struct CTextureTestHost
{
	CHostSchemaSystem m_Schema;
	CHostAsyncFileSystem m_Async;
	CHostResourceHandleUtils m_Handles;
	CHostManifestRegistry m_Registry;
	CHostConComm m_ConComm;

	// The host is made on the first call and never deleted, so pointers into it hold until the
	// process ends. The global pointers are set on each call, which undoes whatever an earlier
	// test put there.
	static CTextureTestHost &Use()
	{
		static CTextureTestHost *s_pHost = [] {
			auto *p = new CTextureTestHost;
			p->m_Schema.SetAsyncFileSystem( &p->m_Async );
			g_pSchemaSystem = &p->m_Schema;
			InstallSchemaBindings( "SchemaSystem_001", &p->m_Schema );
			return p;
		}();
		g_pSchemaSystem = &s_pHost->m_Schema;
		g_pAsyncFileSystem = &s_pHost->m_Async;
		g_pResourceHandleUtils = &s_pHost->m_Handles;
		g_pResourceManifestRegistry = &s_pHost->m_Registry;
		g_pConComm = &s_pHost->m_ConComm;
		return *s_pHost;
	}
	const CSchemaClassInfo *TextureHeaderClass() { return m_Schema.Scope( GetModuleBinaryName() )->FindDeclaredClass( "TextureHeader_t" ); }
};

// Bytes of a little-endian record, fields written at their offsets.
struct CBytes
{
	explicit CBytes( size_t n = 0 ) : m_Bytes( n, 0 ) {}
	// Callers name T because it decides how many bytes are written: a bare 1 would be an int and
	// cover four bytes. The memcpy allows offsets that are not aligned, and returning *this allows
	// chained calls.
	template <class T>
	CBytes &Put( size_t nAt, T v )
	{
		if ( m_Bytes.size() < nAt + sizeof( T ) )
			m_Bytes.resize( nAt + sizeof( T ), 0 );
		memcpy( m_Bytes.data() + nAt, &v, sizeof( T ) );
		return *this;
	}
	std::vector<uint8_t> m_Bytes;
};

// A legacy block: version 1, the given size and format code, no extra data.
inline CBytes LegacyBlock( uint16_t w, uint16_t h, uint8_t nCode, uint8_t nMips, uint16_t nFlags = 0 )
{
	// Starts as 40 zero bytes. Offsets 16 to 19 and 32 to 39 are not written below and stay zero.
	CBytes b( 40 );
	b.Put<uint16_t>( 0, 1 ).Put<uint16_t>( 2, nFlags ).Put<float>( 4, 0.5f ).Put<float>( 8, 0.25f ).Put<float>( 12, 1.5f );
	b.Put<uint16_t>( 20, w ).Put<uint16_t>( 22, h ).Put<uint16_t>( 24, 1 ).Put<uint8_t>( 26, nCode ).Put<uint8_t>( 27, nMips );
	b.Put<uint32_t>( 28, 0x12345 );
	return b;
}

// A compiled file: the resource part, then the streaming data from its stored size on.
inline std::vector<uint8_t> TextureFile( uint16_t nVersion, const std::vector<std::pair<const char *, std::vector<uint8_t>>> &blocks,
	const std::vector<uint8_t> &streamed )
{
	CHostResourceFileWriter writer;
	writer.SetResourceVersion( nVersion );
	for ( auto &b : blocks )
		writer.AddBlock( b.first, b.second );
	// Built once to learn the size and again with that size stored. The streamed bytes are
	// appended straight after, so the stored size is also the offset at which they begin.
	uint32_t nSize = uint32_t( writer.Build().size() );
	writer.SetStoredSize( nSize );
	std::vector<uint8_t> file = writer.Build();
	file.insert( file.end(), streamed.begin(), streamed.end() );
	return file;
}

// An uncompressed 32-bit TGA of the given BGRA pixels, top row first.
inline std::vector<uint8_t> Tga32( int w, int h, const std::vector<uint32_t> &rgba )
{
	// The 18 bytes are the TGA header, and type 2 is uncompressed true colour. Sizes go low byte
	// first: a width of 300 is 0x012C and becomes 0x2C, 0x01.
	std::vector<uint8_t> f( 18, 0 );
	f[2] = 2;
	f[12] = uint8_t( w );
	f[13] = uint8_t( w >> 8 );
	f[14] = uint8_t( h );
	f[15] = uint8_t( h >> 8 );
	f[16] = 32;
	f[17] = 0x28;   // 8 alpha bits, top-left origin
	// The words hold red in the low byte and the file wants blue first: 0xFF112233 is written as
	// 11 22 33 FF. The caller must pass w * h pixels, as the count isn't checked.
	for ( uint32_t c : rgba )
	{
		f.push_back( uint8_t( c >> 16 ) );
		f.push_back( uint8_t( c >> 8 ) );
		f.push_back( uint8_t( c ) );
		f.push_back( uint8_t( c >> 24 ) );
	}
	return f;
}

constexpr uint32_t kDrainStamp = 0xFFFFFFF0u;

class TextureTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		PlinTest_SetCommandLine( CommandLineForTest() );
		m_pHost = &CTextureTestHost::Use();
		// The asynchronous file system is shared by the whole process, so TearDown compares
		// against this count and not against zero.
		m_nBuffersBefore = m_pHost->m_Async.LiveBufferCount();
		m_pResources = new CHostResourceSystem( m_Dir.Path().c_str(), 3 );
		m_pResources->SetAsyncFileSystem( &m_pHost->m_Async );
		m_pResources->SetTrackReferences( true, &m_pHost->m_Handles );
		m_pHost->m_Handles.Reset();
		g_pResourceSystem = m_pResources;
		m_pManager = new CNullTextureManager;
		m_pManager->RegisterWithResourceSystem();
		m_pManager->InitStreamingDefaults();
	}
	// The order matters: reads end first, then resources are unloaded, which may start more work
	// and so needs a second wait and drain. After that the manager is unregistered, and the
	// resource system is deleted before the manager.
	void TearDown() override
	{
		// Held reads must be let go first, or Drain would wait for reads that cannot end.
		m_pResources->HoldReads( false );
		m_pResources->ReleaseHeldReads( false );
		Drain();
		for ( ResourceBindingBase_t *p : m_Loaded )
			m_pResources->UnloadResource( p );
		m_pResources->WaitForIdle();
		Drain();
		m_pManager->FrameUpdate( kDrainStamp );
		EXPECT_EQ( m_pManager->OutstandingReadCount(), 0u );
		EXPECT_EQ( m_pManager->AbandonedSerialCount(), 0 );
		m_pManager->UnregisterWithResourceSystem();
		delete m_pResources;
		delete m_pManager;
		g_pResourceSystem = nullptr;
		EXPECT_EQ( m_pHost->m_Async.LiveBufferCount(), m_nBuffersBefore );
		EXPECT_EQ( m_pHost->m_Handles.OpenTrackedReferences(), 0 );
		PlinTest_SetCommandLine( "test" );
		PlinTest_ReleaseFloatTime();
	}
	// Called from SetUp and not from a constructor, so an override in a derived fixture takes
	// effect before the manager is created.
	virtual const char *CommandLineForTest() { return "test"; }

	void Write( const std::string &name, const std::vector<uint8_t> &bytes )
	{
		// The "_c" is added here, so tests use the same plain name for Write and Load.
		ASSERT_TRUE( HostWriteFile( m_Dir.Path() + "/" + name + "_c", bytes ) );
	}
	// Waits for the resource system, but streaming reads may still be open afterwards; Drain waits
	// for those. The handle is noted so that TearDown unloads it once for each Load.
	ResourceBindingBase_t *Load( const char *pszName )
	{
		ResourceBindingBase_t *p = m_pResources->LoadResource( pszName );
		m_pResources->WaitForIdle();
		m_Loaded.push_back( p );
		return p;
	}
	CTextureBase *TextureOf( ResourceBindingBase_t *p ) { return CTextureManagerBase::TextureOfHandle( p ); }
	// Valid for a handle whose texture exists, since the result of TextureOf is used without a
	// null check. SlotOf and FlagsOf share this condition.
	CTextureInfoChunkBase *ChunkOf( ResourceBindingBase_t *p ) { return m_pManager->Chunk( TextureOf( p )->m_nHandle ); }
	int SlotOf( ResourceBindingBase_t *p ) { return TextureHandleSlot( TextureOf( p )->m_nHandle ); }
	uint8_t FlagsOf( ResourceBindingBase_t *p ) { return ChunkOf( p )->m_nFlags[SlotOf( p )]; }
	// Frame steps until every read has ended (or ten seconds passed).
	void Drain()
	{
		// Up to 1000 rounds with a pause of 10 ms each. Running out of rounds reports nothing
		// here; TearDown's check of OutstandingReadCount does.
		for ( int i = 0; i < 1000 && ( m_pManager->OutstandingReadCount() != 0 ); ++i )
		{
			m_pResources->WaitForIdle();
			// A frame stamp no texture carries: nothing is gathered for loading.
			m_pManager->FrameUpdate( kDrainStamp );
			if ( m_pManager->OutstandingReadCount() != 0 )
				std::this_thread::sleep_for( std::chrono::milliseconds( 10 ) );
		}
	}

	CScopedTempDir m_Dir;
	CTextureTestHost *m_pHost = nullptr;
	CHostResourceSystem *m_pResources = nullptr;
	CNullTextureManager *m_pManager = nullptr;
	std::vector<ResourceBindingBase_t *> m_Loaded;
	int m_nBuffersBefore = 0;
};
} // namespace texturetest
