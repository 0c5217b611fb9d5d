// A canonical text of a key-value chain for comparing trees in tests: every
// node with its name, type and value, blocks with their children in order.
#pragma once

#include <cstdio>
#include <cwchar>
#include <string>

#include "plin1/keyvalues.h"

namespace kvtest
{
inline std::string DescribeValue( const KeyValues *p )
{
	const CKeyValues_Data &data = p->Data();
	char sz[64];
	switch ( p->GetType() )
	{
	case KeyValues::TYPE_NONE:
		return "";
	case KeyValues::TYPE_STRING:
		return std::string( "=s\"" ) + ( data.IsOutOfLine() && !data.UncheckedPtr() ? "" : data.UncheckedString() ) + "\"";
	case KeyValues::TYPE_INT:
		snprintf( sz, sizeof( sz ), "=i%d", data.UncheckedInt() );
		return sz;
	case KeyValues::TYPE_FLOAT:
		snprintf( sz, sizeof( sz ), "=f%.9g", double( data.UncheckedFloat() ) );
		return sz;
	case KeyValues::TYPE_PTR:
		snprintf( sz, sizeof( sz ), "=p%p", data.UncheckedPtr() );
		return sz;
	case KeyValues::TYPE_WSTRING:
	{
		std::string s = "=w\"";
		const wchar_t *pw = data.IsOutOfLine() && !data.UncheckedPtr() ? L"" : data.UncheckedWString();
		for ( ; *pw; ++pw )
		{
			snprintf( sz, sizeof( sz ), "%s%x", s.size() > 3 ? " " : "", unsigned( *pw ) );
			s += sz;
		}
		return s + "\"";
	}
	case KeyValues::TYPE_COLOR:
	{
		uint32_t n = p->GetColorValue().GetRawColor();
		snprintf( sz, sizeof( sz ), "=c%u,%u,%u,%u", n & 0xFF, ( n >> 8 ) & 0xFF, ( n >> 16 ) & 0xFF, n >> 24 );
		return sz;
	}
	case KeyValues::TYPE_UINT64:
		snprintf( sz, sizeof( sz ), "=u%llu", (unsigned long long)data.UncheckedUint64() );
		return sz;
	default:
		return "=?";
	}
}

// "name=value;name{child;child};" for the node and every sibling after it.
inline std::string Describe( const KeyValues *pFirst )
{
	std::string s;
	for ( const KeyValues *p = pFirst; p; p = p->GetNextKey() )
	{
		s += p->GetName();
		s += DescribeValue( p );
		if ( p->GetType() == KeyValues::TYPE_NONE )
			s += "{" + Describe( p->GetFirstSubKey() ) + "}";
		s += ";";
	}
	return s;
}

// The node alone, without its siblings.
inline std::string DescribeNode( const KeyValues *p )
{
	std::string s = p->GetName();
	s += DescribeValue( p );
	if ( p->GetType() == KeyValues::TYPE_NONE )
		s += "{" + Describe( p->GetFirstSubKey() ) + "}";
	return s;
}
} // namespace kvtest
