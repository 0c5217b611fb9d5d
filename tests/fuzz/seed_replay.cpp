// Runs a fuzz target over files instead of under the fuzzer: every file named on
// the command line, and every file inside a directory named there, is handed to
// the target once, then the empty input. The normal and sanitizer builds replay
// the kept seeds this way, so every target keeps compiling and every kept input
// keeps passing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *pData, size_t nSize );
extern "C" __attribute__( ( weak ) ) int LLVMFuzzerInitialize( int *pArgc, char ***pArgv );

static bool RunFile( const std::filesystem::path &path )
{
	std::ifstream in( path, std::ios::binary );
	if ( !in )
	{
		fprintf( stderr, "cannot read %s\n", path.c_str() );
		return false;
	}
	std::vector<uint8_t> bytes( ( std::istreambuf_iterator<char>( in ) ), std::istreambuf_iterator<char>() );
	// A copy of exactly the input's size, so that a read past it is caught.
	std::vector<uint8_t> exact( bytes.begin(), bytes.end() );
	LLVMFuzzerTestOneInput( exact.empty() ? nullptr : exact.data(), exact.size() );
	return true;
}

int main( int argc, char **argv )
{
	if ( LLVMFuzzerInitialize )
		LLVMFuzzerInitialize( &argc, &argv );
	std::vector<std::filesystem::path> files;
	for ( int i = 1; i < argc; ++i )
	{
		std::filesystem::path arg( argv[i] );
		std::error_code ec;
		if ( std::filesystem::is_directory( arg, ec ) )
		{
			for ( const auto &entry : std::filesystem::directory_iterator( arg ) )
			{
				if ( entry.is_regular_file() )
					files.push_back( entry.path() );
			}
		}
		else if ( std::filesystem::exists( arg, ec ) )
			files.push_back( arg );
	}
	size_t nRun = 0;
	for ( const auto &path : files )
	{
		if ( !RunFile( path ) )
			return 1;
		++nRun;
	}
	LLVMFuzzerTestOneInput( nullptr, 0 );
	printf( "%zu inputs and the empty one passed\n", nRun );
	return 0;
}
