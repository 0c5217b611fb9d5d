// Sizing the library's arrays: a vector cut or grown to a count, new elements a copy
// of one value (SetCount alone would leave them unconstructed).
#pragma once

#include "plin1/utlvector.h"

template <class T>
void KfxResize( CUtlVector<T> &v, int n, const T &fill )
{
	if ( n < v.Count() )
		v.SetCount( n );
	while ( v.Count() < n )
		v.AddToTail( fill );
}
