// A recording string-token database.
#include "plin0/stringtoken.h"

#include <map>
#include <mutex>
#include <string>

namespace
{
struct Database_t
{
	std::mutex m_Mutex;
	// The first text recorded for a token stays: emplace leaves an existing entry alone, so a
	// later registration with other text only raises the call count.
	std::map<uint32_t, std::string> m_Texts;
	int m_nCalls = 0;
};

Database_t &Database()
{
	// Allocated once and never deleted, so tokens can still be registered or looked up while other
	// statics are being destroyed.
	static auto *s_pDatabase = new Database_t;
	return *s_pDatabase;
}
} // namespace

void RegisterStringToken( uint32_t nToken, const char *pszText, int, int )
{
	Database_t &db = Database();
	std::lock_guard<std::mutex> lock( db.m_Mutex );
	++db.m_nCalls;
	db.m_Texts.emplace( nToken, pszText ? pszText : "" );
}

const char *StringTokenDatabase_Find( uint32_t nToken )
{
	Database_t &db = Database();
	std::lock_guard<std::mutex> lock( db.m_Mutex );
	auto it = db.m_Texts.find( nToken );
	// The pointer refers to the stored string itself. Later registrations neither move nor change
	// it, but StringTokenDatabase_Clear ends its life.
	return it == db.m_Texts.end() ? nullptr : it->second.c_str();
}

int StringTokenDatabase_CallCount()
{
	Database_t &db = Database();
	std::lock_guard<std::mutex> lock( db.m_Mutex );
	return db.m_nCalls;
}

void StringTokenDatabase_Clear()
{
	Database_t &db = Database();
	std::lock_guard<std::mutex> lock( db.m_Mutex );
	db.m_Texts.clear();
	db.m_nCalls = 0;
}
