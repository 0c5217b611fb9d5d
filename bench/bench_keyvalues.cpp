// Reading key-value text and JSON against the JSON libraries of the distribution, on
// generated documents of about 1 MB and 10 MB of key-value text (blocks, quoted and bare
// strings, ints, floats, 64-bit numbers, comments, nesting) and the JSON documents
// holding the same values. Every run parses its text and frees what it built:
//   keyvalues-text        LoadFromString into a heap tree, then DeleteThis, against
//                         RapidJSON's DOM, simdjson's DOM and nlohmann::json on the JSON
//   keyvalues-text-arena  the same into a document that owns an allocation context,
//                         freed by releasing the context, against RapidJSON's DOM
//   load-json             KeyValues::LoadFromJSON of the JSON, then DeleteThis, against
//                         RapidJSON's DOM and simdjson's DOM
//   json-events           the push parser's events against RapidJSON's SAX reader
// simdjson parses with one parser kept across runs (its fastest use): it is the limit,
// not a like-for-like reference. The figures to quote are the lines
// "ratio <topic> ours/<reference> = x.xx" at the end: our time over the reference's for
// the same data, below 1 is faster.
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <simdjson.h>

#include "bench_ratio.h"
#include "plin1/jsonparser.h"
#include "plin1/keyvalues.h"
#include "plin1/keyvalues_arenadoc.h"
#include "plin1/keyvalues_errorspew.h"
#include "plin1/utlbuffer.h"

namespace
{
const int kSizesMB[] = { 1, 10 };

struct Documents_t
{
	std::string kv;
	std::string json;
	simdjson::padded_string paddedJson;
};

Documents_t MakeDocuments( size_t nKvBytes )
{
	Documents_t d;
	d.kv = "// generated settings\nroot\n{\n";
	d.json = "{\"root\":{";
	for ( int i = 0; d.kv.size() < nKvBytes; ++i )
	{
		char kv[512];
		char json[512];
		snprintf( kv, sizeof( kv ),
			"\t\"item_%d\"\n\t{\n"
			"\t\t\"name\"\t\t\"Item number %d with a longer description\"\n"
			"\t\tid %d\n"
			"\t\tweight %d.%03d\n"
			"\t\tmask 0x%016llX\n"
			"\t\tkind bare_word_%d // the kind\n"
			"\t\tdetail { level %d label \"L%d\" }\n"
			"\t}\n",
			i, i, i, i % 100, i % 1000, (unsigned long long)i * 0x9E3779B97F4A7C15ull, i % 7, i % 5, i );
		snprintf( json, sizeof( json ),
			"%s\"item_%d\":{\"name\":\"Item number %d with a longer description\",\"id\":%d,\"weight\":%d.%03d,"
			"\"mask\":%llu,\"kind\":\"bare_word_%d\",\"detail\":{\"level\":%d,\"label\":\"L%d\"}}",
			i ? "," : "", i, i, i, i % 100, i % 1000, (unsigned long long)i * 0x9E3779B97F4A7C15ull, i % 7, i % 5, i );
		d.kv += kv;
		d.json += json;
	}
	d.kv += "}\n";
	d.json += "}}";
	d.paddedJson = simdjson::padded_string( d.json );
	return d;
}

const Documents_t &Documents( int nMB )
{
	static const std::vector<Documents_t> s_Docs = [] {
		std::vector<Documents_t> v;
		for ( int n : kSizesMB )
			v.push_back( MakeDocuments( size_t( n ) << 20 ) );
		return v;
	}();
	for ( size_t i = 0; i < std::size( kSizesMB ); ++i )
		if ( kSizesMB[i] == nMB )
			return s_Docs[i];
	return s_Docs[0];
}

class CQuietSpew final : public IKeyValuesErrorSpew
{
public:
	void StartSpew() override {}
	void EndSpew() override {}
	void Spew( const char * ) override { ++m_nErrors; }
	int m_nErrors = 0;
};

void SetBytes( benchmark::State &state, const std::string &text )
{
	state.SetBytesProcessed( int64_t( state.iterations() ) * int64_t( text.size() ) );
}

// ---- key-value text ----

void KeyValuesText( benchmark::State &state, int nMB )
{
	const std::string &text = Documents( nMB ).kv;
	CQuietSpew spew;
	for ( auto _ : state )
	{
		KeyValues *kv = new KeyValues( "" );
		bool bOk = kv->LoadFromString( "bench.txt", text.c_str(), nullptr, nullptr, nullptr, &spew );
		benchmark::DoNotOptimize( bOk );
		kv->DeleteThis();
	}
	if ( spew.m_nErrors )
		state.SkipWithError( "the key-value document did not load cleanly" );
	SetBytes( state, text );
}

void KeyValuesTextArena( benchmark::State &state, int nMB )
{
	const std::string &text = Documents( nMB ).kv;
	CQuietSpew spew;
	bool bAllLoaded = true;
	for ( auto _ : state )
	{
		KeyValuesArenaDoc *pDoc =
			KeyValuesArenaDoc::CreateFromString( false, "bench.txt", text.c_str(), nullptr, nullptr, nullptr, &spew );
		bAllLoaded &= pDoc->GetRoot() != nullptr;
		delete pDoc;
	}
	if ( spew.m_nErrors || !bAllLoaded )
		state.SkipWithError( "the key-value document did not load cleanly" );
	SetBytes( state, text );
}

// ---- JSON into a tree ----

void LoadJson( benchmark::State &state, int nMB )
{
	const std::string &text = Documents( nMB ).json;
	bool bAllLoaded = true;
	for ( auto _ : state )
	{
		CUtlBuffer buf( text.data(), int( text.size() ), CUtlBuffer::TEXT_BUFFER | CUtlBuffer::READ_ONLY );
		KeyValues *kv = KeyValues::LoadFromJSON( buf );
		bAllLoaded &= kv != nullptr;
		if ( kv )
			kv->DeleteThis();
	}
	if ( !bAllLoaded )
		state.SkipWithError( "the JSON document did not load" );
	SetBytes( state, text );
}

void RapidJsonDom( benchmark::State &state, int nMB )
{
	const std::string &text = Documents( nMB ).json;
	bool bAllParsed = true;
	for ( auto _ : state )
	{
		rapidjson::Document doc;
		doc.Parse( text.data(), text.size() );
		bAllParsed &= !doc.HasParseError();
		benchmark::DoNotOptimize( doc.MemberCount() );
	}
	if ( !bAllParsed )
		state.SkipWithError( "RapidJSON refused the document" );
	SetBytes( state, text );
}

void SimdJsonDom( benchmark::State &state, int nMB )
{
	const Documents_t &docs = Documents( nMB );
	simdjson::dom::parser parser;
	bool bAllParsed = true;
	for ( auto _ : state )
	{
		simdjson::dom::element root;
		bAllParsed &= parser.parse( docs.paddedJson ).get( root ) == simdjson::SUCCESS;
		benchmark::DoNotOptimize( root );
	}
	if ( !bAllParsed )
		state.SkipWithError( "simdjson refused the document" );
	SetBytes( state, docs.json );
}

void NlohmannJson( benchmark::State &state, int nMB )
{
	const std::string &text = Documents( nMB ).json;
	for ( auto _ : state )
	{
		nlohmann::json doc = nlohmann::json::parse( text );
		benchmark::DoNotOptimize( doc.size() );
	}
	SetBytes( state, text );
}

// ---- JSON events ----

// Both sides count their events, so that a run can tell they saw the same document.
int CountEvent( void *pContext, int, const JsonParserValue_t * )
{
	++*static_cast<int64_t *>( pContext );
	return 1;
}

struct CountingHandler_t : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, CountingHandler_t>
{
	bool Default()
	{
		++m_nEvents;
		return true;
	}
	// One event per container, as the push parser reports begin and end.
	bool StartObject() { return Default(); }
	bool EndObject( rapidjson::SizeType ) { return Default(); }
	bool StartArray() { return Default(); }
	bool EndArray( rapidjson::SizeType ) { return Default(); }
	int64_t m_nEvents = 0;
};

void PushParserEvents( benchmark::State &state, int nMB )
{
	const std::string &text = Documents( nMB ).json;
	int64_t nEvents = 0;
	bool bAllParsed = true;
	for ( auto _ : state )
	{
		nEvents = 0;
		JsonParserConfig_t config;
		JsonParserConfig_Init( &config );
		config.m_pCallback = CountEvent;
		config.m_pCallbackContext = &nEvents;
		CJsonPushParser *p = CJsonPushParser::Create( &config );
		bAllParsed &= p->Parse( text.data(), int( text.size() ) ) && p->Done();
		CJsonPushParser::Destroy( p );
	}
	if ( !bAllParsed )
		state.SkipWithError( "the push parser refused the document" );
	state.counters["events"] = double( nEvents );
	SetBytes( state, text );
}

void RapidJsonSax( benchmark::State &state, int nMB )
{
	const std::string &text = Documents( nMB ).json;
	int64_t nEvents = 0;
	bool bAllParsed = true;
	for ( auto _ : state )
	{
		CountingHandler_t handler;
		rapidjson::Reader reader;
		rapidjson::StringStream stream( text.c_str() );
		bAllParsed &= !reader.Parse( stream, handler ).IsError();
		nEvents = handler.m_nEvents;
	}
	if ( !bAllParsed )
		state.SkipWithError( "RapidJSON refused the document" );
	state.counters["events"] = double( nEvents );
	SetBytes( state, text );
}

struct Case_t
{
	const char *topic;
	const char *side;
	void ( *run )( benchmark::State &, int );
};
const Case_t kCases[] = {
	{ "keyvalues-text", "ours", KeyValuesText },
	{ "keyvalues-text", "rapidjson-dom", RapidJsonDom },
	{ "keyvalues-text", "simdjson-dom", SimdJsonDom },
	{ "keyvalues-text", "nlohmann-json", NlohmannJson },
	{ "keyvalues-text-arena", "ours", KeyValuesTextArena },
	{ "keyvalues-text-arena", "rapidjson-dom", RapidJsonDom },
	{ "load-json", "ours", LoadJson },
	{ "load-json", "rapidjson-dom", RapidJsonDom },
	{ "load-json", "simdjson-dom", SimdJsonDom },
	{ "json-events", "ours", PushParserEvents },
	{ "json-events", "rapidjson-sax", RapidJsonSax },
};
} // namespace

int main( int argc, char **argv )
{
	for ( int nMB : kSizesMB )
	{
		for ( const Case_t &c : kCases )
		{
			auto run = c.run;
			benchmark::RegisterBenchmark( BenchPairRunName( c.topic, c.side, nMB ).c_str(),
				[run, nMB]( benchmark::State &st ) { run( st, nMB ); } )
				->Unit( benchmark::kMillisecond );
		}
	}
	return RunBenchmarksWithRatios( argc, argv, []( const CBenchRatioReporter &reporter ) {
		printf( "\n" );
		for ( int nMB : kSizesMB )
		{
			const Documents_t &docs = Documents( nMB );
			printf( "documents of %d MB: key-value text %.2f MB, JSON %.2f MB\n", nMB, double( docs.kv.size() ) / ( 1 << 20 ),
				double( docs.json.size() ) / ( 1 << 20 ) );
			for ( const Case_t &c : kCases )
			{
				if ( std::string( c.side ) == "ours" )
					continue;
				const char *pszNote = std::string( c.side ) == "simdjson-dom" ? "the limit; time for the same data"
																			  : "time for the same data";
				PrintBenchPairRatio( reporter, c.topic, c.side, nMB, std::to_string( nMB ) + " MB, " + pszNote );
			}
		}
	} );
}
