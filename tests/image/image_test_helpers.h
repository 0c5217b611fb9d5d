// What the image tests share: a scope that captures log lines, so a test can show that a
// refused call was logged as an error, and formats printed as their ids.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "image/imageformat.h"
#include "plin0/logging.h"
#include "platform/testing/plin0_testing.h"

// Formats print as their ids in test messages (a name look-up would log for ids outside the table).
inline std::ostream &operator<<( std::ostream &os, ImageFormat format )
{
	return os << int( format );
}

class CCapturedLog
{
public:
	CCapturedLog() { PlinTest_CaptureLog( true ); }
	~CCapturedLog() { PlinTest_CaptureLog( false ); }

	// The lines logged since the last call, as "severity:text".
	std::vector<std::string> Take()
	{
		std::vector<std::string> out;
		for ( const PlinTestLogLine_t &line : PlinTest_TakeLog() )
			out.push_back( std::to_string( line.severity ) + ":" + line.text );
		return out;
	}

	// Whether exactly one error was logged since the last call and its text holds pszPart.
	::testing::AssertionResult OneError( const char *pszPart )
	{
		std::vector<std::string> lines = Take();
		std::string all;
		for ( const std::string &s : lines )
			all += "[" + s + "]";
		if ( lines.size() != 1 || lines[0].rfind( "4:", 0 ) != 0 || lines[0].find( pszPart ) == std::string::npos )
			return ::testing::AssertionFailure() << "wanted one error with \"" << pszPart << "\", got " << all;
		return ::testing::AssertionSuccess();
	}

	::testing::AssertionResult Quiet()
	{
		std::vector<std::string> lines = Take();
		if ( lines.empty() )
			return ::testing::AssertionSuccess();
		std::string all;
		for ( const std::string &s : lines )
			all += "[" + s + "]";
		return ::testing::AssertionFailure() << "unexpected log lines " << all;
	}
};
