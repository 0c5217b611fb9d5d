// The member functors the container's jobs are made of: virtual and const members,
// the thirteen-argument plain function, and bound arguments of the container's
// types (four-lane floats, vectors) kept as copies.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include "math/mathtypes.h"
#include "math/simdfloat4.h"
#include "plin1/functor.h"

namespace
{
struct Base
{
	virtual ~Base() = default;
	virtual void Hit( int n ) { m_nBase += n; }
	int m_nBase = 0;
};
struct Derived : Base
{
	void Hit( int n ) override { m_nDerived += n; }
	int m_nDerived = 0;
};
struct Sum
{
	int Add( int a, int b, int c ) const
	{
		*m_pOut = a + b + c;
		return *m_pOut;
	}
	int *m_pOut;
};
int g_nPlain = 0;
void Plain13( int a, int b, int c, int d, int e, int f, int g, int h, int i, int j, int k, int l, int m )
{
	g_nPlain = a + b + c + d + e + f + g + h + i + j + k + l + m;
}
} // namespace

TEST( MemberFunctors, VirtualMembersConstMembersAndPlainFunctions )
{
	Derived d;
	Base *pBase = &d;
	CFunctor *f = CreateFunctor( pBase, &Base::Hit, 5 );
	( *f )();
	f->Release();
	EXPECT_EQ( d.m_nDerived, 5 );
	EXPECT_EQ( d.m_nBase, 0 );

	int nOut = 0;
	const Sum s{ &nOut };
	f = CreateFunctor( &s, &Sum::Add, 1, 2, 3 );
	( *f )();
	f->Release();
	EXPECT_EQ( nOut, 6 );

	f = CreateFunctor( &Plain13, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13 );
	( *f )();
	f->Release();
	EXPECT_EQ( g_nPlain, 91 );
}

// The bound arguments are copies in declaration order at their natural alignment.
TEST( MemberFunctors, BoundArgumentsAreCopies )
{
	struct Target
	{
		void Take( int a, Vector v, bool b, SIMDFloat4 q, const float *p )
		{
			m_a = a;
			m_v = v;
			m_b = b;
			_mm_storeu_ps( m_q, q );
			m_p = p;
		}
		int m_a = 0;
		Vector m_v{};
		bool m_b = false;
		float m_q[4] = {};
		const float *m_p = nullptr;
	} t;
	Vector v{ 1, 2, 3 };
	float k = 0;
	CFunctor *f = CreateFunctor( &t, &Target::Take, 4, v, true, _mm_setr_ps( 1, 2, 3, 4 ), &k );
	v = Vector{ 9, 9, 9 };
	( *f )();
	f->Release();
	EXPECT_EQ( t.m_a, 4 );
	EXPECT_EQ( t.m_v.y, 2.0f );
	EXPECT_TRUE( t.m_b );
	EXPECT_EQ( t.m_q[3], 4.0f );
	EXPECT_EQ( t.m_p, &k );
}
