// Fuzzes the JSON reader. The first byte picks what runs: the key-value
// loader, or the push parser with a configuration taken from the byte. The
// parser must answer the same whether the text comes whole or one character
// at a time.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "plin1/jsonparser.h"
#include "plin1/keyvalues.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/utlbuffer.h"

namespace
{
struct Recording_t
{
	bool m_bManualFloats;
	std::string m_Events;
};

// Every event and its value, so two runs can be compared.
int Record( void *pContext, int nEvent, const JsonParserValue_t *pValue )
{
	Recording_t &r = *static_cast<Recording_t *>( pContext );
	char sz[64];
	snprintf( sz, sizeof( sz ), "%d:", nEvent );
	r.m_Events += sz;
	bool bText = nEvent == JSON_EVENT_STRING || nEvent == JSON_EVENT_KEY || ( nEvent == JSON_EVENT_FLOAT && r.m_bManualFloats );
	if ( bText )
		r.m_Events.append( pValue->m_Text.m_pszText, size_t( pValue->m_Text.m_nLength ) );
	else if ( nEvent == JSON_EVENT_INTEGER )
	{
		snprintf( sz, sizeof( sz ), "%lld", (long long)pValue->m_nInteger );
		r.m_Events += sz;
	}
	else if ( nEvent == JSON_EVENT_FLOAT )
	{
		snprintf( sz, sizeof( sz ), "%a", pValue->m_flFloat );
		r.m_Events += sz;
	}
	r.m_Events += ";";
	return 1;
}

struct Outcome_t
{
	int m_nAccepted;
	int m_nError;
	std::string m_Events;
};

Outcome_t RunParser( const JsonParserConfig_t &base, const char *pText, int nLength, bool bOneByOne )
{
	Outcome_t outcome;
	Recording_t recording = { base.m_bHandleFloatsManually != 0, std::string() };
	JsonParserConfig_t config = base;
	config.m_pCallback = Record;
	config.m_pCallbackContext = &recording;
	CJsonPushParser *pParser = CJsonPushParser::Create( &config );
	if ( !pParser )
		__builtin_trap();
	int nOk = 1;
	if ( bOneByOne )
	{
		// Parse ends at a NUL: so does this loop.
		for ( int i = 0; i < nLength && nOk; ++i )
		{
			if ( pText[i] == 0 && i == nLength - 1 )
				break;
			nOk = pParser->PushChar( (unsigned char)pText[i] );
		}
	}
	else
		nOk = pParser->Parse( pText, nLength );
	outcome.m_nAccepted = nOk && pParser->Done();
	outcome.m_nError = pParser->GetLastError();
	outcome.m_Events = recording.m_Events;
	CJsonPushParser::Destroy( pParser );
	return outcome;
}
} // namespace

extern "C" int LLVMFuzzerInitialize( int *, char *** )
{
	PlinTest_CaptureLog( true, true );
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *pData, size_t nSize )
{
	if ( nSize < 1 || nSize > INT_MAX / 2 )
		return 0;
	const char *pText = reinterpret_cast<const char *>( pData + 1 );
	int nLength = int( nSize - 1 );
	uint8_t nMode = pData[0];

	if ( ( nMode & 1 ) == 0 )
	{
		CUtlBuffer buf( pText, nLength, CUtlBuffer::READ_ONLY | CUtlBuffer::TEXT_BUFFER );
		KeyValues *pTree = KeyValues::LoadFromJSON( buf );
		if ( pTree )
		{
			// What JSON makes the binary form can carry.
			CUtlBuffer out;
			if ( !pTree->WriteAsBinaryChecked( out ) )
				__builtin_trap();
			KeyValues *pBack = new KeyValues( "" );
			if ( !pBack->ReadAsBinaryChecked( out ) )
				__builtin_trap();
			pBack->DeleteThis();
			pTree->DeleteThis();
		}
	}
	else
	{
		JsonParserConfig_t config;
		JsonParserConfig_Init( &config );
		static const int32_t s_Depths[] = { 127, 1, 2, 19, 128, 300, -1, 0 };
		config.m_nDepth = s_Depths[( nMode >> 1 ) & 7];
		config.m_bAllowComments = ( nMode >> 4 ) & 1;
		config.m_bHandleFloatsManually = ( nMode >> 5 ) & 1;
		Outcome_t whole = RunParser( config, pText, nLength, false );
		Outcome_t single = RunParser( config, pText, nLength, true );
		if ( whole.m_nAccepted != single.m_nAccepted || whole.m_nError != single.m_nError || whole.m_Events != single.m_Events )
			__builtin_trap();
	}
	PlinTest_TakeLog();
	return 0;
}
