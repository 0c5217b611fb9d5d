// Reading key-value text against reading the same data as JSON with nlohmann::json.
// One generated document of about 1 MB of key-value text (blocks, quoted and bare
// strings, ints, floats, 64-bit numbers, comments, nesting) and the JSON document
// holding the same values. Each run parses the text into a tree and destroys it.
// After the runs: the MB/s of both and "ratio keyvalues-text ours/nlohmann-json"
// (time of ours divided by the reference's for the same data; below 1 is faster).
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_ratio.h"
#include "plin1/keyvalues.h"
#include "plin1/keyvalues_errorspew.h"

namespace
{
struct Documents_t
{
	std::string kv;
	std::string json;
};

const Documents_t &Documents()
{
	static const Documents_t s_Docs = [] {
		Documents_t d;
		d.kv = "// generated settings\nroot\n{\n";
		d.json = "{\"root\":{";
		for ( int i = 0; d.kv.size() < ( 1u << 20 ); ++i )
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
		return d;
	}();
	return s_Docs;
}

class CQuietSpew final : public IKeyValuesErrorSpew
{
public:
	void StartSpew() override {}
	void EndSpew() override {}
	void Spew( const char * ) override { ++m_nErrors; }
	int m_nErrors = 0;
};

void ParseKeyValues( benchmark::State &state )
{
	const std::string &text = Documents().kv;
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
	state.SetBytesProcessed( int64_t( state.iterations() ) * int64_t( text.size() ) );
}

void ParseJson( benchmark::State &state )
{
	const std::string &text = Documents().json;
	for ( auto _ : state )
	{
		nlohmann::json doc = nlohmann::json::parse( text );
		benchmark::DoNotOptimize( doc.size() );
	}
	state.SetBytesProcessed( int64_t( state.iterations() ) * int64_t( text.size() ) );
}
} // namespace

int main( int argc, char **argv )
{
	const char *kTopic = "keyvalues-text", *kReference = "nlohmann-json";
	benchmark::RegisterBenchmark( BenchPairRunName( kTopic, "ours" ).c_str(), ParseKeyValues )
		->Unit( benchmark::kMillisecond );
	benchmark::RegisterBenchmark( BenchPairRunName( kTopic, kReference ).c_str(), ParseJson )
		->Unit( benchmark::kMillisecond );
	return RunBenchmarksWithRatios( argc, argv, [&]( const CBenchRatioReporter &reporter ) {
		double tOurs = reporter.SecondsPerIteration( BenchPairRunName( kTopic, "ours" ) );
		double tRef = reporter.SecondsPerIteration( BenchPairRunName( kTopic, kReference ) );
		if ( tOurs <= 0 || tRef <= 0 )
			return;
		const double kMB = 1024.0 * 1024.0;
		printf( "\nkey-value text: %.1f MB/s (%.2f MB)\n", double( Documents().kv.size() ) / kMB / tOurs,
			double( Documents().kv.size() ) / kMB );
		printf( "JSON, nlohmann: %.1f MB/s (%.2f MB)\n", double( Documents().json.size() ) / kMB / tRef,
			double( Documents().json.size() ) / kMB );
		PrintBenchPairRatio( reporter, kTopic, kReference, -1, "time for the same data" );
	} );
}
