// Argument checks shared by the container's operations. Each failed check raises an
// assertion naming the operation and answers false; the operation then does nothing.
#pragma once

#include "soa/soacontainer.h"

bool SOA_CheckAttrIndex( int nAttr, const char *pszOp );
// A defined attribute (nType -1: any type) that can be read, per-element or constant.
bool SOA_CheckReadableAttr( const CSOAContainer &c, int nAttr, int nType, const char *pszOp );
// Per-element data of the type, laid out and present (nType -1: any type).
bool SOA_CheckDataAttr( const CSOAContainer &c, int nAttr, int nType, const char *pszOp );
bool SOA_CheckSameExtent( const CSOAContainer &a, const CSOAContainer &b, const char *pszOp );
