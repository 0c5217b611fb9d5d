// Writes compiled resource files: the 16-byte header, the block table right
// behind it and each block's data, 16-aligned, in the order added.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CHostResourceFileWriter
{
public:
	void SetStoredSize( uint32_t n ) { m_nStoredSize = n; }
	void SetHeaderVersion( uint16_t n ) { m_nHeaderVersion = n; }
	void SetResourceVersion( uint16_t n ) { m_nResourceVersion = n; }
	// A block of the four-character code; a block added without data has offset 0.
	void AddBlock( const char *pszCode, const std::vector<uint8_t> &data, bool bHasData = true );
	std::vector<uint8_t> Build() const;

	// Offsets in a built file (for tests that damage it).
	static constexpr uint32_t kTableOffset = 16;
	static uint32_t EntryOffset( int i ) { return kTableOffset + 12 * uint32_t( i ); }
	uint32_t DataOffset( int i ) const;

private:
	struct Block_t
	{
		uint32_t m_nCode;
		std::vector<uint8_t> m_Data;
		bool m_bHasData;
	};
	uint32_t m_nStoredSize = 0;
	uint16_t m_nHeaderVersion = 12;
	uint16_t m_nResourceVersion = 0;
	std::vector<Block_t> m_Blocks;
};

bool HostWriteFile( const std::string &path, const std::vector<uint8_t> &bytes );
