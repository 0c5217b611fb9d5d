/*
 * Collects blocks and lays them out as one file image in memory. Build takes each position from
 * DataOffset, so the offsets reported to callers match the bytes written. HostWriteFile then puts
 * such an image on disk.
 */
#include "host/resourcefilewriter.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

void CHostResourceFileWriter::AddBlock( const char *pszCode, const std::vector<uint8_t> &data, bool bHasData )
{
	// The first character goes into the lowest byte: "DATA" becomes 0x41544144. Shorter codes
	// leave the upper bytes zero.
	uint32_t nCode = 0;
	for ( int i = 0; i < 4 && pszCode[i]; ++i )
		nCode |= uint32_t( uint8_t( pszCode[i] ) ) << ( 8 * i );
	m_Blocks.push_back( { nCode, data, bHasData } );
}

uint32_t CHostResourceFileWriter::DataOffset( int i ) const
{
	uint32_t nOffset = kTableOffset + 12 * uint32_t( m_Blocks.size() );
	for ( int j = 0; j <= i && j < int( m_Blocks.size() ); ++j )
	{
		// Two blocks of 5 and 3 bytes: the table ends at 40, so the first starts at 48, ends at
		// 53, and the second starts at 64.
		nOffset = ( nOffset + 15 ) & ~15u;
		if ( j == i )
			return nOffset;
		nOffset += uint32_t( m_Blocks[size_t( j )].m_Data.size() );
	}
	return nOffset;
}

std::vector<uint8_t> CHostResourceFileWriter::Build() const
{
	std::vector<uint8_t> file( kTableOffset + 12 * m_Blocks.size(), 0 );
	// Asks for file.data() on each call, because growing the file may move it.
	auto put32 = [&file]( size_t at, uint32_t v ) { memcpy( file.data() + at, &v, 4 ); };
	put32( 0, m_nStoredSize );
	memcpy( file.data() + 4, &m_nHeaderVersion, 2 );
	memcpy( file.data() + 6, &m_nResourceVersion, 2 );
	put32( 8, m_Blocks.empty() ? 0 : kTableOffset - 8 );
	put32( 12, uint32_t( m_Blocks.size() ) );
	for ( size_t i = 0; i < m_Blocks.size(); ++i )
	{
		uint32_t nData = DataOffset( int( i ) );
		file.resize( nData, 0 );
		file.insert( file.end(), m_Blocks[i].m_Data.begin(), m_Blocks[i].m_Data.end() );
		uint32_t nEntry = EntryOffset( int( i ) );
		put32( nEntry, m_Blocks[i].m_nCode );
		// Offsets count from their own field: data at 48 with its field at 20 is stored as 28.
		put32( nEntry + 4, m_Blocks[i].m_bHasData ? nData - ( nEntry + 4 ) : 0 );
		put32( nEntry + 8, uint32_t( m_Blocks[i].m_Data.size() ) );
	}
	return file;
}

bool HostWriteFile( const std::string &path, const std::vector<uint8_t> &bytes )
{
	std::filesystem::create_directories( std::filesystem::path( path ).parent_path() );
	FILE *fp = fopen( path.c_str(), "wb" );
	if ( !fp )
		return false;
	bool bOk = bytes.empty() || fwrite( bytes.data(), 1, bytes.size(), fp ) == bytes.size();
	// fclose comes first so that it runs after a failed write too; it can also report a late write
	// error.
	return fclose( fp ) == 0 && bOk;
}
