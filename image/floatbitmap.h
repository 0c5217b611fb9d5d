// The floating-point image of the library: up to four float channels (red, green, blue,
// alpha) over width x height x depth pixels, held as attributes 0-3 of a structure-of-arrays
// container. A channel is either a plane of per-pixel values (its bit set in the container's
// per-element mask) or one constant for the whole image; alpha defaults to 1.0, colour to 0.
// Every channel value is reached by pointer and strides, so a constant reads the same at
// every pixel.
//
// Beside the pixel operations: pixel buffers in the uncompressed image formats, DXT1/DXT5
// compression, PFM, TGA, PSD and EXR files (through the host's file system "KFileSystem017"),
// resampling and parallel downsampling, and the gradient-domain and least-squares solvers.
//
// A bitmap is not locked: one thread uses it at a time. Files are untrusted: a damaged file
// is refused with a warning and a false answer, never read or written past its data.
#pragma once

#include <cstdint>

#include "image/imageformat.h"
#include "image/pixelimage.h"
#include "math/mathtypes.h"
#include "soa/soacontainer.h"

class IThreadPool;
class CSparseRowMatrix;
class CDenseFloatMatrix;

enum GammaType_t : int32_t
{
	GAMMA_UNKNOWN = 0,
	GAMMA_LINEAR = 1,
	GAMMA_SRGB = 2,
	GAMMA_PWL = 3,
	GAMMA_1_8 = 4,
	GAMMA_2_0 = 5,
	GAMMA_2_2 = 6,
	GAMMA_2_5 = 7,
};

// Case is ignored; null answers GAMMA_UNKNOWN, an unknown name warns and answers it too.
GammaType_t GammaTypeFromName( const char *pName );

// Channel numbers and mask bits.
enum FloatBitMapChannel_t
{
	FBM_ATTR_RED = 0,
	FBM_ATTR_GREEN = 1,
	FBM_ATTR_BLUE = 2,
	FBM_ATTR_ALPHA = 3,
};
#define FBM_ATTR_RED_MASK 1u
#define FBM_ATTR_GREEN_MASK 2u
#define FBM_ATTR_BLUE_MASK 4u
#define FBM_ATTR_ALPHA_MASK 8u
#define FBM_ATTR_RGB_MASK 7u
#define FBM_ATTR_RGBA_MASK 15u

// Options of DownsampleNiceFiltered: a set clamp bit clamps that axis, a clear one wraps it.
#define FBM_DOWNSAMPLE_CLAMPS 1u
#define FBM_DOWNSAMPLE_CLAMPT 2u
#define FBM_DOWNSAMPLE_CLAMPU 4u
#define FBM_DOWNSAMPLE_ALPHATEST 16u

struct DownsampleInfo_t
{
	uint32_t m_nFlags = 0;
	float m_flAlphaThreshold = 0.4f;   // negative: 0.4
	float m_flAlphaHiFreqThreshold = 0.4f;   // negative: 0.4
};

class FloatBitMap_t : public CSOAContainer
{
public:
	FloatBitMap_t() = default;
	FloatBitMap_t( int nWidth, int nHeight, int nDepth = 1, uint32_t nChannelMask = FBM_ATTR_RGBA_MASK );
	// Four per-pixel channels, copied from the source.
	explicit FloatBitMap_t( const FloatBitMap_t *pSource );
	explicit FloatBitMap_t( const PixelImage_t *pImage );
	// sRGB or linear; a failure warns and leaves the bitmap empty.
	FloatBitMap_t( const char *pFileName, bool bSRGB );

	// ---- set-up ----
	void Init( int nWidth, int nHeight, int nDepth = 1, uint32_t nChannelMask = FBM_ATTR_RGBA_MASK );
	// The pattern's mask and its constants.
	void InitLike( int nWidth, int nHeight, int nDepth, const FloatBitMap_t &pattern );
	void Clear();
	void FillChannel( int nChannel, float flValue );
	void FillChannels( float r, float g, float b, float a = 1.0f );

	uint32_t ChannelMask() const { return m_nPerElementMask & FBM_ATTR_RGBA_MASK; }
	bool HasPerPixelChannel( int nChannel ) const { return ( m_nPerElementMask & ( 1u << nChannel ) ) != 0; }
	// The channel's value at (x, y, z); a constant channel answers its constant everywhere.
	float &Pixel( int x, int y, int z, int nChannel ) const { return FloatValue( nChannel, x, y, z ); }

	// ---- copying ----
	void LoadFromFloatBitmap( const FloatBitMap_t *pSource );
	void CopyFloatBitmap( const FloatBitMap_t *pSource );
	void LoadSubRegion( const FloatBitMap_t *pSource, int x0, int y0, int z0, int nWidth, int nHeight, int nDepth );

	// ---- gamma ----
	void ConvertGammaToLinear( GammaType_t gamma );
	void ConvertLinearToGamma( GammaType_t gamma );

	// ---- whole-image operations ----
	void FlipHorizontally();
	void FlipVertically();
	void Rotate90();   // clockwise, y downward
	void Rotate180();
	void Rotate270();
	Vector AverageRGB() const;
	Vector4D AverageRGBA() const;
	float MaxRGBLength() const;
	void RaiseRGBToPower( float flPower );
	void LogRGB();
	void ExpRGB();
	void ScaleChannels( float flFactor );
	void PackRedIntoAlpha();
	void FindChannelBounds( int *pMinX, int *pMinY, int *pMaxX, int *pMaxY, int nChannel, float flThreshold ) const;
	// Pixels of the line that lie outside the bitmap are skipped.
	void DrawLine( int x0, int y0, int x1, int y1, int nChannel, float flValue );
	void DilateIntoTransparent( int nRadius );
	void EncodeRGBM( float flRange );
	void EncodeRGBMPixel( FloatBitMap_t *pDest, int x, int y, float flMultiplier, float flRange ) const;
	void DecodeRGBM( float flRange );

	// ---- pixel buffers ----
	// The buffer holds this bitmap's width x height x depth pixels of the format, packed.
	void LoadFromBuffer( const void *pBuffer, int nSize, ImageFormat format, GammaType_t gamma );
	bool WriteToBuffer( void *pBuffer, int nSize, ImageFormat format ) const;
	void PackToBytes( uint8_t *pDest, int nChannel0, int nChannel1, int nChannel2, int nChannel3 ) const;
	void WriteRGBA8888( uint8_t *pDest ) const;
	void WriteBGRA8888( uint8_t *pDest ) const;
	// DXT1 or DXT5: ceil(width / 4) x ceil(height / 4) blocks per slice, every slice; edge
	// pixels repeat into partial blocks.
	bool CompressDXT( void *pDest, int nSize, ImageFormat format ) const;
	bool WriteToPixelImage( PixelImage_t *pImage, ImageFormat format ) const;

	// ---- files (names through the host's file system) ----
	bool LoadFromPFM( const char *pFileName );
	bool WriteToPFM( const char *pFileName ) const;
	bool WriteTGAFile( const char *pFileName ) const;
	bool LoadFromEXR( const char *pFileName );
	// Red, green, blue, and alpha as "A" when alpha is per-pixel.
	bool WriteToEXR( const char *pFileName ) const;
	bool LoadFromPSDFile( const char *pFileName, GammaType_t gamma );
	bool LoadFromTIFF( const char *pFileName );
	bool LoadFromPNG( const char *pFileName );
	bool LoadFromJPG( const char *pFileName );
	// By extension; a name with "_z0", "_z00" ... before '_' or '.' is a series of slices.
	bool LoadFromFile( const char *pFileName, GammaType_t gamma );

	// ---- resampling ----
	void Resample( int nNewWidth, int nNewHeight, bool bClampEdges = true );
	void ResampleAlphaWeighted( int nNewWidth, int nNewHeight );
	void QuarterSizeBlocky( FloatBitMap_t *pDest ) const;
	void QuarterSize( FloatBitMap_t *pDest ) const;
	// The destination has its size already; every ratio is source / destination.
	void DownsampleNiceFiltered( const DownsampleInfo_t &info, FloatBitMap_t *pDest ) const;

	// ---- gradient-domain and least-squares solvers ----
	// deltas[k] for the neighbours up, left, right, down.
	void SolvePoisson( FloatBitMap_t *pDeltas[4], int nSweeps, uint32_t nFlags );
	void PasteGradientDomain( const FloatBitMap_t &source, int nXOffset, int nYOffset, uint32_t nFlags );
	void AmplifyGradients();
	void TileHorizontallyLeastSquares( int nBlendColumns );

	// Row and slice items of the parallel loops (destination, first item, count).
	void QuarterSizeBlockyRows( FloatBitMap_t *pDest, int nFirst, int nCount ) const;
	void QuarterSizeBlockySlices( FloatBitMap_t *pDest, int nFirst, int nCount ) const;
	void QuarterSizeRows( FloatBitMap_t *pDest, int nFirst, int nCount ) const;
	void QuarterSizeSlices( FloatBitMap_t *pDest, int nFirst, int nCount ) const;

	// Gives alpha a plane of its own when it is a constant, keeping the other channels.
	void MakeAlphaPerPixel();

private:
	bool LoadFromTGAFile( const char *pFileName, GammaType_t gamma );
	bool LoadOneFile( const char *pFileName, GammaType_t gamma );
	// Converts a constant channel's value once (all four copies).
	template <class F>
	void ApplyToRGB( F f );
};
static_assert( sizeof( FloatBitMap_t ) == sizeof( CSOAContainer ), "a float bitmap is exactly a container" );

// The pool of the float-bitmap parallel loops; null: the platform's pool. Set it before loops run.
void SetFloatBitMapThreadPool( IThreadPool *pPool );
IThreadPool *GetFloatBitMapThreadPool();
