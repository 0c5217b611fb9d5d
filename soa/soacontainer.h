// A three-dimensional grid of columns x rows x slices whose cells carry up to 32
// typed attributes, stored attribute by attribute so that SIMD code handles four
// adjacent columns of one attribute at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "math/mathtypes.h"
#include "math/simdfloat4.h"
#include "plin1/callqueue.h"

#define SOA_MAX_ATTRIBUTES 32

enum SOAAttributeType_t : int32_t
{
	SOA_ATTR_UNDEFINED = -1,
	SOA_ATTR_FLOAT = 0,
	SOA_ATTR_VECTOR = 1,   // groups of four columns: four x, four y, four z
	SOA_ATTR_INT32 = 2,
	SOA_ATTR_64BIT = 3,
};

// Inclusive bounds.
struct IntAABB_t
{
	int32_t m_nMinX, m_nMinY, m_nMinZ;
	int32_t m_nMaxX, m_nMaxY, m_nMaxZ;
};

// One tap of a bilinear sample; m_nSlice is always 0.
struct BilinearTap_t
{
	int32_t m_nCol;
	int32_t m_nRow;
	int32_t m_nSlice;
	float m_flWeight;
};

class CSOAContainer;
class IThreadPool;
struct KMeansCluster_t;
class IKMeansDistanceMetric;

// Walks the attributes that hold per-element data, lowest index first; m_nAttribute
// is -1 once none is left.
struct SOADataAttrIterator_t
{
	CSOAContainer *m_pContainer;
	int32_t m_nAttribute;

	bool IsValid() const { return m_nAttribute >= 0; }
	inline SOADataAttrIterator_t &operator++();
};

struct CSOAAttributeReference
{
	CSOAContainer *m_pContainer;
	int32_t m_nAttribute;
};

// The thread pool of every threaded operation of the container; null selects the
// platform's global pool. The operations hand it to the call queue and the parallel
// runner, which know nothing of the container. Set it before any operation runs.
void SetSOAThreadPool( IThreadPool *pPool );
IThreadPool *GetSOAThreadPool();

class CSOAContainer
{
public:
	CSOAContainer();
	// Then pairs (int attribute, int type) ended by an attribute of -1; each is defined
	// per-element before the storage is allocated.
	CSOAContainer( int nCols, int nRows, int nSlices, ... );
	~CSOAContainer();

	CSOAContainer( const CSOAContainer & ) = delete;
	CSOAContainer &operator=( const CSOAContainer & ) = delete;

	// ---- storage ----
	void SetAttributeType( int nAttr, int nType, bool bPerElement = true );
	// Releases any storage the container still holds first.
	void AllocateStorage( int nCols, int nRows, int nSlices );
	// Keeps types, mask and extent; the data of every defined attribute is gone, so
	// its data pointer is cleared until the next AllocateStorage.
	void FreeStorage();
	void ResetContainer();
	void SetThreadMode( int nMode );   // -1: thread when a slice has more than 256 cells
	void AllocateDataBlock();
	void AllocateConstantBlock();
	void CopyAttrToAttr( int nSrcAttr, int nDstAttr );
	void CopyAttrTypesFrom( const CSOAContainer &other );

	// ---- queries ----
	SOADataAttrIterator_t FindFirstDataAttr();
	int FindLastNonDataAttr() const;
	static uint64_t AttributeTypeSize( int nType );
	uint64_t AttributeDataSize( int nAttr ) const;
	uint64_t PerElementDataSize() const;
	uint64_t ConstantDataSize() const;

	int NumCols() const { return m_nCols; }
	int NumRows() const { return m_nRows; }
	int NumSlices() const { return m_nSlices; }
	int NumPaddedCols() const { return m_nPaddedCols; }
	int NumQuadsPerRow() const { return m_nQuadsPerRow; }
	bool IsThreaded() const { return m_bThreaded != 0; }
	static bool IsAttrIndexInRange( int nAttr ) { return nAttr >= 0 && nAttr < SOA_MAX_ATTRIBUTES; }
	int GetAttributeType( int nAttr ) const { return IsAttrIndexInRange( nAttr ) ? m_nAttrType[nAttr] : SOA_ATTR_UNDEFINED; }
	bool HasPerElementBit( int nAttr ) const { return IsAttrIndexInRange( nAttr ) && ( m_nPerElementMask & ( 1u << nAttr ) ); }
	// Per-element data laid out and present: the walking kernels need this.
	bool HasPerElementData( int nAttr ) const
	{
		return HasPerElementBit( nAttr ) && m_nAttrType[nAttr] != SOA_ATTR_UNDEFINED && m_nElementStride[nAttr] != 0 &&
			m_pAttrData[nAttr] != nullptr;
	}

	// Address of cell (x, y, z) for types other than the vector type.
	uint8_t *CellPtr( int nAttr, int x, int y, int z ) const
	{
		return m_pAttrData[nAttr] + size_t( z ) * m_nSliceStride[nAttr] + size_t( y ) * m_nRowStride[nAttr] +
			size_t( x ) * m_nElementStride[nAttr];
	}
	uint8_t *RowPtr( int nAttr, int y, int z ) const
	{
		return m_pAttrData[nAttr] + size_t( z ) * m_nSliceStride[nAttr] + size_t( y ) * m_nRowStride[nAttr];
	}
	float *RowPtrFloat( int nAttr, int y, int z ) const { return reinterpret_cast<float *>( RowPtr( nAttr, y, z ) ); }
	float &FloatValue( int nAttr, int x, int y, int z ) const { return *reinterpret_cast<float *>( CellPtr( nAttr, x, y, z ) ); }
	// A vector cell lives in the group of its column: lane x mod 4 of three quads.
	Vector GetVector( int nAttr, int x, int y, int z ) const;
	void SetVector( int nAttr, int x, int y, int z, const Vector &v ) const;

	// ---- reductions (float attributes) ----
	float SumAttrValue( int nAttr ) const;
	float AverageAttrValue( int nAttr ) const;
	float MaxAttrValue( int nAttr ) const;
	float MinAttrValue( int nAttr ) const;
	void RangeNormalizeAttr( int nAttr );

	// ---- samplers (float attributes; coordinates in cells, cell centres at i + 0.5) ----
	float BilinearSampleAttr( int nAttr, bool bClamp, float x, float y ) const;
	float TrilinearSampleAttr( int nAttr, float x, float y, float z ) const;
	// u, v in 0..1 across the grid. Answers false, with all weights 0, when a tap
	// cannot be formed (a coordinate that is not finite or leaves the int range).
	bool ComputeBilinearTaps( BilinearTap_t pOut[4], bool bClamp, float u, float v ) const;
	float SampleAttrWrapped( int nAttr, float u, float v ) const;

	// ---- copy and resampling ----
	void CopyRegionFrom( const CSOAContainer &src, int x0, int x1, int y0, int y1, int z0, int z1, int dx, int dy, int dz );
	void CopyAttrRegionFrom( const CSOAContainer &src, int nSrcAttr, int nDstAttr, int x0, int x1, int y0, int y1, int z0,
		int z1, int dx, int dy, int dz );
	void ResampleAttrFrom( const CSOAContainer &src, int nSrcAttr, int nDstAttr = -1 );
	void Crop( int x0, int y0, int z0, int nCols, int nRows, int nSlices );

	// ---- whole-attribute kernels (this container is the destination) ----
	void PackVectorAttrFrom( const CSOAContainer &src, int nVectorAttr, int nSrcAttrX, int nSrcAttrY, int nSrcAttrZ );
	void UnpackVectorAttrFrom( const CSOAContainer &src, int nSrcVectorAttr, int nAttrX, int nAttrY, int nAttrZ );
	void ScaleVectorAttrFrom( const CSOAContainer &src, int nSrcVectorAttr, int nVectorAttr, const Vector &scale );
	void MultiplyVectorAttrBy( const CSOAContainer &src, int nSrcVectorAttr, int nVectorAttr );
	void FillVectorAttr( int nVectorAttr, const Vector &v );
	void NormalizeVectorAttr( int nVectorAttr );
	void StandardDeviationFrom( int nMeanAttr, int nSquareAttr, const CSOAContainer &src, int nAttr, float flScale );
	void RandomizeAttr( int nAttr, float flMin, float flMax );
	void FillAttrWithGradient( int nAttr, float c00, float c10, float c01, float c11 );
	void FillVectorAttrWithGradient( int nVectorAttr, const Vector &c00, const Vector &c10, const Vector &c01,
		const Vector &c11 );
	void FindClosestVector( int nVectorAttr, const Vector &target, int *pX, int *pY = nullptr, int *pZ = nullptr ) const;
	void AddExpLobe( int nSrcVectorAttr, int nFloatAttr, float flAmplitude, const Vector &d );
	void AddExpLobeColor( int nSrcVectorAttr, int nVectorAttr, const Vector &amplitude, const Vector &d );

	// ---- parallel attribute operations ----
	// Each cuts the rows into blocks, one job per block, when the threading flag is
	// set, runs the jobs on the container's pool and returns when they have run.
	void FillAttr( int nAttr, float flValue );
	// nSrcAttr -1: the destination's index.
	void CopyAttrFrom( const CSOAContainer &src, int nDstAttr, int nSrcAttr = -1 );
	// The three float attributes hold one vector per cell; encoded vectors are stored as
	// (v + 1) / 2. Degenerate cells get the default.
	void Normalize3ComponentVectorInAttributes( int nAttrX, int nAttrY, int nAttrZ, bool bEncoded, bool bZeroIsDefault,
		const Vector &vDefault );
	// Converts, in place, every float attribute whose bit is set.
	void SRGBGammaToLinear( uint32_t nAttrMask );

	// Row kernels: rows nFirstRow .. nFirstRow + nRows - 1 of slices nFirstSlice up to
	// (not including) nEndSlice, four columns at a time, padding included.
	void FillAttrRows( int nFirstRow, int nRows, int nFirstSlice, int nEndSlice, int nAttr, SIMDFloat4 value );
	void CopyAttrRows( int nFirstRow, int nRows, int nFirstSlice, int nEndSlice, const CSOAContainer *pSrc, int nDstAttr, int nSrcAttr );
	void NormalizeVectorRows( int nFirstRow, int nRows, int nFirstSlice, int nEndSlice, int nAttrX, int nAttrY, int nAttrZ,
		Vector vDefault, bool bZeroIsDefault );
	void NormalizeEncodedVectorRows( int nFirstRow, int nRows, int nFirstSlice, int nEndSlice, int nAttrX, int nAttrY,
		int nAttrZ, Vector vDefault, bool bZeroIsDefault );
	// Read pSrc's attribute, write this container's.
	void SRGBGammaToLinearRows( CSOAContainer *pSrc, int nSrcAttr, int nDstAttr, int nFirstRow, int nRows, int nFirstSlice, int nEndSlice );
	void LinearToSRGBGammaRows( CSOAContainer *pSrc, int nSrcAttr, int nDstAttr, int nFirstRow, int nRows, int nFirstSlice, int nEndSlice );

	// ---- k-means quantisation (soa/kmeans.h) ----
	// 1 to 32 per-element float attributes, k >= 1 clusters. The cells of the grid are
	// clustered by nIterations passes of assignment (the last pass does not move the
	// centres); the outputs take the cluster index and, unless -1, the distance. With
	// no iteration only the seeds are set.
	void KMeansQuantization( const int32_t *pAttributes, int32_t nAttributes, KMeansCluster_t *pClusters, int32_t nClusters,
		IKMeansDistanceMetric *pMetric, int32_t nOutputIndexAttr, int32_t nIterations, int32_t nOutputDistanceAttr );

	// ---- distance field (float attributes) ----
	// Cells whose source value exceeds 0.9 are inside. Every cell of the region (six
	// ints: first column, row, slice, width, height, depth; null: the whole grid), grown
	// by the radius and clipped to the grid, gets the distance to the nearest cell of the
	// opposite state, at most nRadius, positive inside and negative outside; on return
	// the region holds the area rewritten. The source cannot be the destination.
	void GenerateDistanceField( int nSrcAttr, int nDstAttr, int nRadius, int32_t *pRegion = nullptr );
	// Columns nFirstCol..nLastCol (inclusive) of one row.
	void DistanceFieldRow( int nRadius, int nFirstCol, int nLastCol, int nRow, int nSlice, int nSrcAttr, int nDstAttr );

	// ---- kernel filters (float attributes; this container is the destination) ----
	// Every destination cell is the weighted sum of a kw x kh x kd window of the source,
	// placed by scaling the destination coordinates to the source's extent, centred by
	// integer halves; weight (kx, ky, kz) is kernel[(kz * kh + ky) * kw + kx]. Edges are
	// clamped or wrapped. An attribute cannot be filtered into itself.
	void FilterFrom( const CSOAContainer *pSrc, int nSrcAttr, int nDstAttr, int kw, int kh, int kd, const float *pKernel,
		bool bWrap );
	void SobelXFilterFrom( const CSOAContainer *pSrc, int nSrcAttr, int nDstAttr, bool bWrap );
	void SobelYFilterFrom( const CSOAContainer *pSrc, int nSrcAttr, int nDstAttr, bool bWrap );
	// A normalised Gaussian window of (2rx + 1) x (2ry + 1) x (2rz + 1), clamped edges.
	void GaussianFilterFrom( const CSOAContainer *pSrc, int nSrcAttr, int nDstAttr, int rx, int ry, int rz );
	// The direction of the 3 x 3 Sobel gradient, each component mapped to 0..1; 0.5 for
	// a flat neighbourhood. The source has this container's columns and rows.
	void Normalized3x3SobelEdgeFilterFrom( const CSOAContainer *pSrc, int nSrcAttr, int nDstAttrX, int nDstAttrY, bool bWrap );
	void FilterFromRowsClamp( int nFirstRow, int nRows, int nFirstSlice, int nEndSlice, const CSOAContainer *pSrc, int nSrcAttr,
		int nDstAttr, int kw, int kh, int kd, const float *pKernel );
	void FilterFromRowsWrap( int nFirstRow, int nRows, int nFirstSlice, int nEndSlice, const CSOAContainer *pSrc, int nSrcAttr,
		int nDstAttr, int kw, int kh, int kd, const float *pKernel );
	void SobelEdgeRowsClamp( int nFirstRow, int nRows, int nFirstSlice, int nEndSlice, const CSOAContainer *pSrc, int nSrcAttr,
		int nDstAttrX, int nDstAttrY );
	void SobelEdgeRowsWrap( int nFirstRow, int nRows, int nFirstSlice, int nEndSlice, const CSOAContainer *pSrc, int nSrcAttr,
		int nDstAttrX, int nDstAttrY );

	// ---- box-filter reduction and axis filters (float attributes) ----
	// Called on a destination of half the source's width and height (and depth, for a
	// source of two slices or more): every destination cell becomes the mean of the
	// 2 x 2 (x 2) source cells it covers. With a queue and threading on, the jobs are
	// only added to the queue; the caller runs it while both containers live.
	void QuarterSizeAttrWithBoxFilter( const CSOAContainer *pSrc, int nSrcAttr, int nDstAttr, CCallQueue *pQueue = nullptr );
	// Destination rows and slices.
	void QuarterSizeRows2D( int nFirstRow, int nRows, int nFirstSlice, int nEndSlice, const CSOAContainer *pSrc, int nSrcAttr,
		int nDstAttr );
	void QuarterSizeRows3D( int nFirstRow, int nRows, int nFirstSlice, int nEndSlice, const CSOAContainer *pSrc, int nSrcAttr,
		int nDstAttr );
	// Convolve the float attributes selected by the mask along one axis inside the box
	// (clipped to the grid) with a kernel of 1 to 128 weights, weight k at offset
	// k - n / 2; samples past the ends of a line repeat its end cells. A longer kernel is
	// refused with a warning.
	void FilterInX( uint32_t nAttrMask, IntAABB_t box, int nKernelSize, const float *pKernel, bool bThreaded );
	void FilterInY( uint32_t nAttrMask, IntAABB_t box, int nKernelSize, const float *pKernel, bool bThreaded );
	void FilterInZ( uint32_t nAttrMask, IntAABB_t box, int nKernelSize, const float *pKernel, bool bThreaded );
	// Blurs along each axis whose size lies in 2..extent; sizes above 128 are skipped
	// with a warning.
	void SeparableGaussianFilter( int nSizeX, int nSizeY, int nSizeZ, uint32_t nAttrMask );
	static void BuildSeparableGaussianKernel( float *pOut, int n );

	// ---- fast-sweep solvers (float attributes, in place, inside a box) ----
	// A box reaching past the grid is clipped to it; one that leaves nothing of the
	// grid is refused with a warning. A box with a negative extent changes nothing.
	// One pass of every sweep direction: cells only ever go down (in magnitude for the
	// signed form, which keeps each cell's sign). Cells whose mask attribute (-1: none)
	// is not exactly 0 keep their value. nThreads below 2 runs on the calling thread.
	void SolveEikonal( int nAttr, int nFrozenMaskAttr, int nThreads, IntAABB_t box, float flStepCost );
	void SolveSignedEikonal( int nAttr, int nFrozenMaskAttr, int nThreads, IntAABB_t box, float flStepCost );
	// Recursive Gaussian-like smoothing of every attribute whose bit is set.
	void SolveHeatTransfer( int nAttrMask, IntAABB_t box );
	// Attributes 0, 1, 2 are the colour; four attributes without per-element data are
	// taken as scratch and stay defined afterwards.
	void BleedColorsIntoTransparentAreas( int nAlphaAttr );
	void NormalizeDistanceGradient( int nAttr, IntAABB_t box );

	// ---- fields (layout fixed) ----
	int32_t m_nCols;
	int32_t m_nRows;
	int32_t m_nSlices;
	int32_t m_nPaddedCols;
	int32_t m_nQuadsPerRow;
	uint8_t *m_pDataBlock;
	uint8_t *m_pAttrData[SOA_MAX_ATTRIBUTES];
	int32_t m_nAttrType[SOA_MAX_ATTRIBUTES];
	uint64_t m_nElementStride[SOA_MAX_ATTRIBUTES];
	uint64_t m_nRowStride[SOA_MAX_ATTRIBUTES];
	uint64_t m_nSliceStride[SOA_MAX_ATTRIBUTES];
	uint32_t m_nPerElementMask;
	uint8_t *m_pConstantBlock;
	uint8_t *m_pOwnBuffer[SOA_MAX_ATTRIBUTES];
	int32_t m_bThreaded;

private:
	void InitEmpty();
	// Takes over other's fields and the ownership of its storage; other is left empty.
	void TakeStateFrom( CSOAContainer &other );
	void ReleaseOwnBuffer( int nAttr );
	void PointAtDummy( int nAttr );
	// Whole-attribute walk length: rows x slices rows of quads.
	size_t NumQuadsInAttr() const { return size_t( m_nRows ) * size_t( m_nSlices ) * size_t( m_nQuadsPerRow ); }
};

inline SOADataAttrIterator_t &SOADataAttrIterator_t::operator++()
{
	if ( m_nAttribute < 0 )
		return *this;
	uint32_t nAbove = m_nAttribute >= SOA_MAX_ATTRIBUTES - 1 ? 0u : m_pContainer->m_nPerElementMask >> ( m_nAttribute + 1 );
	m_nAttribute = nAbove ? m_nAttribute + 1 + __builtin_ctz( nAbove ) : -1;
	return *this;
}

// Mean over a's cells of (a - b)^2; both float attributes of containers of one extent.
float MeanSquaredAttrDifference( const CSOAAttributeReference &a, const CSOAAttributeReference &b );
