// Compiled shader files (kcs): one file per program. The features file (program 0)
// holds the shader-wide fields, then its program section; a program file (1-5) holds
// its program section after the header. A program section holds the program's
// arrays, a directory of its static combos (ascending ids, offsets from the first
// byte of the file) and one data block per static combo: an int32 byte count, then
// the payload (program 0) or an LZMA buffer of it (programs 1-5).
//
// Numbers go through the buffer's typed operations (little-endian unless the buffer
// is big-endian; text buffers print them, each followed by a blank); fixed text
// arrays and byte arrays are raw in either mode. Payloads are always binary.
//
// Readers treat the file as untrusted: every count, size, offset and index is
// checked against its range and against the bytes present, and a failure is logged
// on the "Kfx" channel and answered with false.
#pragma once

#include <cstdint>

#include "kfx/kfx_common.h"
#include "kfx/kfx_renderstate.h"
#include "plin0/reservedslots.h"

class CUtlBuffer;
class CKfxProgramBlobStore;

#define KCS_FILE_VERSION 62
#define KCS_MAX_STATIC_COMBOS 10000000
// Decoded payload of one static combo: a larger announced size is refused before
// anything is allocated.
#define KCS_MAX_STATIC_COMBO_DATA_SIZE ( 256u << 20 )

// Whoever turns compiled programs into handles (the engine's shader system).
class IKfxProgramSink
{
public:
	KANVA_RESERVED_SLOTS( 0, 2 )
	virtual uint64_t CreateProgram( int nProgramIndex, const uint8_t *pBytes, uint32_t nSize, const char *pszProgramName ) = 0;   // 2
	virtual uint64_t CreateRasterizerState( const KfxRasterizerDesc_t &desc ) = 0;                                                 // 3
	virtual uint64_t CreateDepthStencilState( const KfxDepthStencilDesc_t &desc ) = 0;                                             // 4
	virtual uint64_t CreateBlendState( const KfxBlendDesc_t &desc ) = 0;                                                          // 5

protected:
	~IKfxProgramSink() = default;
};

// Whoever wants to see every dynamic combo's program while a block is read.
class IKfxProgramVisitor
{
public:
	virtual void BeginStaticCombo( const char *pszProgramName, int nDynamicCount, uint64_t nStaticComboId, int nProgramIndex ) = 0;   // 0
	virtual void VisitDynamicCombo( uint64_t nDynamicComboId, bool bContentHash, const uint8_t *pKey, const uint8_t *pBytes, uint32_t nSize,
		const KfxRenderStateDesc_t &renderState, uint8_t nHullByte ) = 0;   // 1

protected:
	~IKfxProgramVisitor() = default;
};

// ---- header and features-file fields ----
void SerializeKCSHeader( CUtlBuffer &buf );
bool SkipAndValidateKCSHeader( KfxShaderFileData_t &data, CUtlBuffer &buf, const char *pszFileName, bool bQuiet );
// Shader version, description, dev shader, program-present flags and modes.
void SerializeKCSFeaturesFields( const KfxShaderFileData_t &data, CUtlBuffer &buf );
bool UnserializeKCSFeaturesFields( KfxShaderFileData_t &data, CUtlBuffer &buf );

// ---- program sections and static-combo blocks ----
// The buffer must hold the whole file from its first byte (offsets are put
// positions). Program 0 takes the feature data serialised beforehand, one record
// per unique feature data, with the offset of each record in that buffer; programs
// 1-5 take the blocks' programs from the store. False (logged) when a block could
// not be written or the file would not fit 32-bit offsets: the file is then unusable.
bool SerializeProgramSection( KfxProgramData_t &program, CUtlBuffer &buf, const CKfxProgramBlobStore *pStore, int nProgramIndex,
	const CUtlBuffer *pFeatureData, const CUtlVector<uint32_t> *pFeatureDataOffsets );
bool UnserializeProgramSection( KfxProgramData_t &program, CUtlBuffer &buf, int nProgramIndex, IKfxProgramSink *pSink,
	IKfxProgramVisitor *pVisitor, bool bReadDirectory, bool bReadBlocks );
bool SerializeStaticComboData( const KfxStaticComboData_t &data, CUtlBuffer &buf, const CKfxProgramBlobStore *pStore, int nProgramIndex,
	uint64_t nStaticComboId );
// True when the block was read and the entry marked ready.
bool UnserializeStaticComboData( KfxStaticComboData_t &data, CUtlBuffer &buf, const KfxProgramData_t &program, int nProgramIndex,
	uint64_t nStaticComboId, IKfxProgramSink *pSink, IKfxProgramVisitor *pVisitor, bool bDropLeadingBindings );

// ---- element encoders and decoders ----
// Each decoder answers false (logged) on a value out of range or data that is not
// there.
void PutCompactCount( CUtlBuffer &buf, uint32_t n );
uint32_t GetCompactCount( CUtlBuffer &buf );
void SerializeCombo( CUtlBuffer &buf, const KfxCombo_t &combo );
bool UnserializeCombo( CUtlBuffer &buf, KfxCombo_t &combo );
void SerializeComboRule( CUtlBuffer &buf, const KfxComboRule_t &rule );
bool UnserializeComboRule( CUtlBuffer &buf, KfxComboRule_t &rule );
void SerializeVariableDescription( CUtlBuffer &buf, const KfxVariableDescription_t &var, bool bWithRegister );
bool UnserializeVariableDescription( CUtlBuffer &buf, KfxVariableDescription_t &var, bool bWithRegister );
void SerializeTextureChannelProcessor( CUtlBuffer &buf, const KfxTextureChannelProcessor_t &proc );
bool UnserializeTextureChannelProcessor( CUtlBuffer &buf, KfxTextureChannelProcessor_t &proc );
void SerializeExtConstantBufferDescription( CUtlBuffer &buf, const KfxExtConstantBufferDescription_t &desc );
bool UnserializeExtConstantBufferDescription( CUtlBuffer &buf, KfxExtConstantBufferDescription_t &desc );
void SerializeVsInputSignature( CUtlBuffer &buf, const VsInputSignature_t &sig );
bool UnserializeVsInputSignature( CUtlBuffer &buf, VsInputSignature_t &sig );
void SerializeMode( CUtlBuffer &buf, const KfxMode_t &mode );
bool UnserializeMode( CUtlBuffer &buf, KfxMode_t &mode );
void SerializeShaderAttribute( CUtlBuffer &buf, const KfxShaderAttribute_t &attr );
bool UnserializeShaderAttribute( CUtlBuffer &buf, KfxShaderAttribute_t &attr );
void SerializeVariableBindingList( CUtlBuffer &buf, const KfxVariableBindingList_t &list, bool bShortForm );
bool UnserializeVariableBindingList( CUtlBuffer &buf, KfxVariableBindingList_t &list, bool bShortForm, bool bDropLeading );

// Reports a failed compiled-shader read to the host's file system when the host's
// application asks for such reports (defined with the compiled-shader loader).
void KfxReportCompiledShaderFailure( int nFlag, const char *pszPath );
