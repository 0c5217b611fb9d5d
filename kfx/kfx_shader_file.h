// The shader container: the bytes of one shader program (for the OpenGL backend,
// its GLSL text) behind a version and a size, written to and read from a byte
// buffer. The container owns its bytes and keeps one zero byte after them (not
// counted), so text bytes read back always end in a terminator.
//
// Binary form (little-endian unless the buffer is big-endian): int32 version (2),
// int32 size, size raw bytes. Text form: the same fields, each number followed by
// one blank, the bytes raw.
#pragma once

#include <cstdint>

#include "plin1/utlvector.h"

class CUtlBuffer;

#define KFX_SHADER_FILE_VERSION 2

class CKfxShaderFile
{
public:
	CKfxShaderFile();
	virtual ~CKfxShaderFile();                          // 0, 1
	virtual void Serialize( CUtlBuffer &buf );          // 2
	// False on a version other than 2 (size and bytes unchanged) or when the buffer
	// holds fewer bytes than the size announces (then the container holds none).
	virtual bool Unserialize( CUtlBuffer &buf );        // 3

	// Copies nCount bytes (a negative count is refused and changes nothing).
	bool SetData( const void *pData, int nCount );
	// The bytes, null when there are none; a zero byte follows them.
	const uint8_t *GetData() const { return m_pBytes; }
	int GetSize() const { return m_nSize; }
	int GetVersion() const { return m_nVersion; }

	CKfxShaderFile( const CKfxShaderFile & ) = delete;
	CKfxShaderFile &operator=( const CKfxShaderFile & ) = delete;

protected:
	int32_t m_nVersion;
	int32_t m_nSize;
	uint8_t *m_pBytes;
};
static_assert( sizeof( CKfxShaderFile ) == 24 );

// The container of another backend: a second byte array and fixed fields behind
// the base form. Three of the fields are bit sets; the pair reaches the
// serialised form only while the pair count is above 0.
class CKfxShaderFileVulkan : public CKfxShaderFile
{
public:
	CKfxShaderFileVulkan();
	~CKfxShaderFileVulkan() override;
	void Serialize( CUtlBuffer &buf ) override;
	bool Unserialize( CUtlBuffer &buf ) override;

	void SetExtraData( const CUtlVector<uint8_t> &bytes );
	const uint8_t *GetExtraData() const { return m_pExtraBytes; }
	int GetExtraSize() const { return m_nExtraSize; }

	// Each set makes its field hold exactly the listed indices (indices outside
	// the field's range are skipped); each list appends the set indices, lowest first.
	void SetWideWordBits( const CUtlVector<int32_t> &indices );    // 0-63
	void GetWideWordBits( CUtlVector<int32_t> &indices ) const;
	void SetPairBits( const CUtlVector<int32_t> &indices );        // 0-127
	void GetPairBits( CUtlVector<int32_t> &indices ) const;
	void SetThirdWordBits( const CUtlVector<int32_t> &indices );   // 0-15
	void GetThirdWordBits( CUtlVector<int32_t> &indices ) const;

protected:
	int32_t m_nExtraSize;
	uint8_t *m_pExtraBytes;
	uint16_t m_nFirstWord;
	uint16_t m_nSecondWord;
	uint64_t m_nWideWord;
	int16_t m_nPairCount;
	uint64_t m_nPair[2];
	uint16_t m_nThirdWord;
};
