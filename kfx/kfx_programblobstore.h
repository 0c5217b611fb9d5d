// The compiled programs of one program type of a shader file, grouped by static
// combo and, within one, by dynamic combo. Each distinct program is held once
// under a 16-byte key (by default the MD5 of its bytes); a compressing store holds
// every program as an LZ block. Filled by one thread; SerializeStaticCombo only
// reads, so several threads may write different static combos at once.
//
// Program table written for one static combo (binary; little-endian unless the
// buffer is big-endian): i32 distinct program count, the has-content-hashes byte,
// per program { i32 size, the bytes, 16 key bytes }, i32 entry count, per entry in
// ascending dynamic combo id { u64 id, i32 program position, i32 offset of the
// program's size field from the table start, then a render-state block for pixel
// programs or one byte for hull programs }.
#pragma once

#include <cstdint>
#include <array>
#include <map>

#include "kfx/kfx_renderstate.h"
#include "plin1/utllinkedlist.h"
#include "plin1/utlvector.h"

class CUtlBuffer;

#define KFX_INVALID_BLOB_INDEX 0xFFFFFFFFu

struct KfxProgramBlob_t
{
	uint8_t m_Key[16];
	uint8_t m_ContentHash[16];   // zero unless recorded
	uint32_t m_nStoredSize;      // 0 for an empty program
	uint8_t *m_pBytes;           // null when the stored size is 0
};

struct KfxDynamicComboProgram_t
{
	uint32_t m_nBlobIndex;
	uint64_t m_nDynamicComboId;
	KfxRenderStateDesc_t m_RenderState;
	uint32_t m_nExtra;   // low byte serialised for hull programs
};

struct KfxStaticComboPrograms_t
{
	CUtlLinkedList<KfxDynamicComboProgram_t, int32_t> m_Programs;   // ascending dynamic combo id
};

class CKfxProgramBlobStore
{
public:
	explicit CKfxProgramBlobStore( bool bCompress );
	~CKfxProgramBlobStore();
	CKfxProgramBlobStore( const CKfxProgramBlobStore & ) = delete;
	CKfxProgramBlobStore &operator=( const CKfxProgramBlobStore & ) = delete;

	void RemoveAll();
	KfxStaticComboPrograms_t *FindOrCreateStaticCombo( uint64_t nStaticComboId );
	// False (logged) when no static combo is selected or the size is above 0x7FFFFFFE.
	bool AddProgram( uint64_t nDynamicComboId, const void *pBytes, uint32_t nSize, const KfxRenderStateDesc_t &renderState, uint32_t nExtra );
	// The blob index, KFX_INVALID_BLOB_INDEX (logged) as AddProgram fails or when the
	// key is missing.
	uint32_t AddProgramWithKey( uint64_t nDynamicComboId, bool bRecordContentHash, const uint8_t *pKey, const void *pBytes, uint32_t nSize,
		const KfxRenderStateDesc_t &renderState, uint32_t nExtra );
	// KFX_INVALID_BLOB_INDEX (logged) for a missing key or a refused size.
	uint32_t AddBlob( const uint8_t *pKey, const void *pBytes, uint32_t nSize, bool bRecordContentHash );
	// A new entry of the current static combo (null, logged, when there is none).
	KfxDynamicComboProgram_t *AddDynamicCombo( uint64_t nDynamicComboId );
	// A new array (release with delete[]) of the program bytes, decoded when the store
	// compresses; null and 0 for an empty blob, an unknown index or a damaged block.
	uint8_t *GetBlobCopy( uint32_t nBlobIndex, uint32_t *pnSize ) const;
	bool HasPrograms() const;
	// False (logged, nothing written) for a static combo id the store does not hold.
	bool SerializeStaticCombo( CUtlBuffer &buf, uint64_t nStaticComboId, int nProgramType ) const;

	int BlobCount() const { return m_Blobs.Count(); }
	const KfxProgramBlob_t &Blob( uint32_t i ) const { return m_Blobs[int( i )]; }
	uint64_t TotalStoredBytes() const { return m_nTotalStoredBytes; }
	bool HasContentHashes() const { return m_bHasContentHashes; }
	uint32_t BlobsAdded() const { return m_nBlobsAdded; }
	uint32_t DuplicateHits() const { return m_nDuplicateHits; }
	int StaticComboCount() const { return int( m_StaticCombos.size() ); }
	const KfxStaticComboPrograms_t *CurrentStaticCombo() const { return m_pCurrent; }

private:
	struct KeyLess
	{
		bool operator()( const std::array<uint8_t, 16> &a, const std::array<uint8_t, 16> &b ) const;
	};
	void StoreBytes( KfxProgramBlob_t &blob, const void *pBytes, uint32_t nSize );

	std::map<std::array<uint8_t, 16>, uint32_t, KeyLess> m_KeyMap;
	CUtlVector<KfxProgramBlob_t> m_Blobs;
	std::map<uint64_t, KfxStaticComboPrograms_t *> m_StaticCombos;
	KfxStaticComboPrograms_t *m_pCurrent;
	uint64_t m_nTotalStoredBytes;
	bool m_bCompress;
	bool m_bHasContentHashes;
	uint32_t m_nBlobsAdded;
	uint32_t m_nDuplicateHits;
};
