// Reading key-value text against reading the same data as JSON with nlohmann::json.
// One generated document of about 1 MB of key-value text (blocks, quoted and bare
// strings, ints, floats, 64-bit numbers, comments, nesting) and the JSON document
// holding the same values. Each run parses the text into a tree and destroys it.
// After the runs: the MB/s of both and "ratio keyvalues-text ours/nlohmann-json"
// (time of ours divided by the reference's for the same data; below 1 is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "keyvalues.h"
#include "kverrorspew.h"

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

class CRatioReporter : public benchmark::ConsoleReporter
{
public:
	void ReportRuns( const std::vector<Run> &runs ) override
	{
		ConsoleReporter::ReportRuns( runs );
		for ( const Run &run : runs )
		{
			if ( run.error_occurred || run.run_type != Run::RT_Iteration )
				continue;
			Sum_t &s = m_Sums[run.benchmark_name()];
			s.seconds += run.real_accumulated_time;
			s.iterations += double( run.iterations );
		}
	}
	double TimeOf( const std::string &name ) const
	{
		auto it = m_Sums.find( name );
		if ( it == m_Sums.end() || it->second.iterations <= 0 )
			return -1.0;
		return it->second.seconds / it->second.iterations;
	}

private:
	struct Sum_t
	{
		double seconds = 0;
		double iterations = 0;
	};
	std::map<std::string, Sum_t> m_Sums;
};
} // namespace

int main( int argc, char **argv )
{
	benchmark::RegisterBenchmark( "keyvalues-text/ours", ParseKeyValues )->Unit( benchmark::kMillisecond );
	benchmark::RegisterBenchmark( "keyvalues-text/nlohmann-json", ParseJson )->Unit( benchmark::kMillisecond );
	benchmark::Initialize( &argc, argv );
	if ( benchmark::ReportUnrecognizedArguments( argc, argv ) )
		return 1;
	CRatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks( &reporter );

	double tOurs = reporter.TimeOf( "keyvalues-text/ours" );
	double tRef = reporter.TimeOf( "keyvalues-text/nlohmann-json" );
	if ( tOurs > 0 && tRef > 0 )
	{
		const double kMB = 1024.0 * 1024.0;
		printf( "\nkey-value text: %.1f MB/s (%.2f MB)\n", double( Documents().kv.size() ) / kMB / tOurs,
			double( Documents().kv.size() ) / kMB );
		printf( "JSON, nlohmann: %.1f MB/s (%.2f MB)\n", double( Documents().json.size() ) / kMB / tRef,
			double( Documents().json.size() ) / kMB );
		printf( "ratio keyvalues-text ours/nlohmann-json = %.2f  (time for the same data)\n", tOurs / tRef );
	}
	benchmark::Shutdown();
	return 0;
}
