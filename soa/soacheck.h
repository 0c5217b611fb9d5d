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
// Clips the box of a solver to the grid. Answers false when nothing is left to do: a
// box with a negative extent quietly, one that lies wholly outside the grid with a
// warning naming the operation.
bool SOA_ClipBoxToGrid( const CSOAContainer &c, IntAABB_t &box, const char *pszOp );
// The row kernels are entry points of their own (other libraries queue them), so they
// check their band: rows nFirstRow .. nFirstRow + nRows - 1 of slices nFirstSlice up to
// nEndSlice.
bool SOA_CheckRowBand( const CSOAContainer &c, int nFirstRow, int nRows, int nFirstSlice, int nEndSlice, const char *pszOp );
