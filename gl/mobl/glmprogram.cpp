/*
 * Builds GL shader and separable program objects and puts them on the stages of a program
 * pipeline. A separable program first tries a cached driver binary, and falls back to its source
 * text when there is none or the driver rejects it. Source is compiled in the constructor or,
 * while the context defers compiles, in CheckLinkStatus, which SetStageProgram runs before an
 * unchecked program first reaches a stage. The stored text doubles as the mark that a compile is
 * still due, so the separable Compile frees it when it has run.
 */
#include "gl/mobl/glentrypoints.h"
#include "gl/mobl/glmprogram.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gl/mobl/glmcontext.h"
#include "plin0/commandline.h"
#include "plin0/kstdlib_random.h"
#include "plin0/logging.h"
#include "plin0/platform.h"
#include "rendercore/rendersystemlog.h"

namespace
{
// Running totals over the separable programs constructed with -gl_time_shader_compiles; the log
// line prints the sum so far, not the cost of one program.
uint64_t s_nCompileTicks = 0;
int s_nCompileCount = 0;
// The same totals for compiles that CheckLinkStatus ran later. They are kept apart because the
// constructor's time does not contain them.
uint64_t s_nDeferredTicks = 0;
int s_nDeferredCount = 0;

// Whole seconds and the remainder are converted separately, so a large tick count is not
// multiplied by 1000 and cannot overflow that way. With 7500 ticks at 2000 per second: 3 * 1000 +
// 1500 * 1000 / 2000 = 3750 ms. A frequency of 0 counts as 1 to avoid a division by zero.
uint64_t TicksToMs( uint64_t nTicks )
{
	const uint64_t nFreq = Plat_GetCPUFrequency() ? Plat_GetCPUFrequency() : 1;
	return nTicks / nFreq * 1000 + ( nTicks % nFreq ) * 1000 / nFreq;
}

// The info log of a shader or program, empty when the driver has none.
std::string InfoLog( GLuint nName, bool bProgram )
{
	GLEntryPoints_t *pGL = GLMGL();
	GLint nLength = 0;
	if ( bProgram )
		pGL->glGetProgramiv( nName, GL_INFO_LOG_LENGTH, &nLength );
	else
		pGL->glGetShaderiv( nName, GL_INFO_LOG_LENGTH, &nLength );
	if ( nLength <= 0 )
		return std::string();
	std::string log( size_t( nLength ), '\0' );
	if ( bProgram )
		pGL->glGetProgramInfoLog( nName, nLength, nullptr, log.data() );
	else
		pGL->glGetShaderInfoLog( nName, nLength, nullptr, log.data() );
	// GL counts the terminator in the length, so the string is cut at its first null. A length of
	// 1 then gives an empty string, and the callers' empty() tests hold.
	log.resize( strlen( log.c_str() ) );
	return log;
}
} // namespace

// The table is indexed by EGLMProgramKind and must keep its order: hull maps to tessellation
// control, domain to tessellation evaluation. A kind outside the table gives 0, which is no shader
// type.
uint32_t GLMShaderTypeOfKind( uint32_t nKind )
{
	static const uint32_t s_Types[kGLMNumProgramKinds] = { GL_FRAGMENT_SHADER, GL_VERTEX_SHADER, GL_GEOMETRY_SHADER,
		GL_TESS_CONTROL_SHADER, GL_TESS_EVALUATION_SHADER, GL_COMPUTE_SHADER };
	return nKind < kGLMNumProgramKinds ? s_Types[nKind] : 0;
}

// Same index order as GLMShaderTypeOfKind, but with the bit form that glUseProgramStages takes. An
// unknown kind gives 0, which selects no stage.
uint32_t GLMStageBitOfKind( uint32_t nKind )
{
	static const uint32_t s_Bits[kGLMNumProgramKinds] = { GL_FRAGMENT_SHADER_BIT, GL_VERTEX_SHADER_BIT, GL_GEOMETRY_SHADER_BIT,
		GL_TESS_CONTROL_SHADER_BIT, GL_TESS_EVALUATION_SHADER_BIT, GL_COMPUTE_SHADER_BIT };
	return nKind < kGLMNumProgramKinds ? s_Bits[nKind] : 0;
}

// --- base ---------------------------------------------------------------------------

CGLMProgramBase::CGLMProgramBase( GLMContext *pContext, uint32_t nKind )
	: m_pContext( pContext ), m_nKind( nKind ), m_nName( 0 ), m_bHasText( 0 ), m_nTextLength( 0 ), m_bCompiled( 0 ),
	  m_bCompileSucceeded( 0 ), m_szDebugName{}, m_pText( nullptr )
{
}

// Frees just the text. The GL name is left to the derived destructors, because it is a shader in
// one class and a program in the other.
CGLMProgramBase::~CGLMProgramBase()
{
	FreeText();
}

// Keeps a terminated copy of the text. Null is stored as an empty string and still sets
// m_bHasText. The argument must not point into m_pText, which is freed before the copy is made.
void CGLMProgramBase::StoreText( const char *pText )
{
	FreeText();
	const size_t n = pText ? strlen( pText ) : 0;
	m_pText = static_cast<char *>( malloc( n + 1 ) );
	if ( n )
		memcpy( m_pText, pText, n );
	m_pText[n] = 0;
	m_nTextLength = uint32_t( n );
	m_bHasText = 1;
}

void CGLMProgramBase::FreeText()
{
	free( m_pText );
	m_pText = nullptr;
	m_bHasText = 0;
	m_nTextLength = 0;
}

// --- CGLMProgram ----------------------------------------------------------------------

CGLMProgram::CGLMProgram( GLMContext *pContext, uint32_t nKind ) : CGLMProgramBase( pContext, nKind )
{
	// Two draws of up to 15 bits are laid side by side into a 30-bit number: high 3 and low 5 give
	// 98304 ^ 5 = 98309. Nothing checks that the number is unique.
	const uint32_t nHigh = uint32_t( RandomInt( 0, 32767 ) );
	const uint32_t nLow = uint32_t( RandomInt( 0, 32767 ) );
	m_nSerial = ( nHigh << 15 ) ^ nLow;
	m_nName = GLMGL()->glCreateShader( GLMShaderTypeOfKind( nKind ) );
}

CGLMProgram::~CGLMProgram()
{
	if ( m_nName )
		GLMGL()->glDeleteShader( m_nName );
}

void CGLMProgram::SetName( const char *pszName )
{
	// Longer names are cut to 127 characters plus the terminator, and null becomes an empty name.
	snprintf( m_szDebugName, sizeof( m_szDebugName ), "%s", pszName ? pszName : "" );
}

// Clears the compile state along with the old text, so a result never describes text it was not
// made from. The shader object itself is kept and reused.
void CGLMProgram::SetText( const char *pText )
{
	StoreText( pText );
	m_bCompiled = 0;
	m_bCompileSucceeded = 0;
}

bool CGLMProgram::Compile()
{
	// With no text this returns the last result, which is false for a new shader. The text is kept
	// after a compile, so a further call compiles it again.
	if ( !m_bHasText )
		return m_bCompileSucceeded != 0;
	GLEntryPoints_t *pGL = GLMGL();
	// A program made current with glUseProgram takes precedence over the bound pipeline; this
	// leaves none current.
	pGL->glUseProgram( 0 );
	const GLchar *pSource = m_pText;
	const GLint nLength = GLint( m_nTextLength );
	pGL->glShaderSource( m_nName, 1, &pSource, &nLength );
	pGL->glCompileShader( m_nName );
	m_bCompiled = 1;
	GLint nStatus = 0;
	pGL->glGetShaderiv( m_nName, GL_COMPILE_STATUS, &nStatus );
	InfoLog( m_nName, false );
	m_bCompileSucceeded = nStatus != 0;
	return m_bCompileSucceeded != 0;
}

// --- CGLMProgramSeparable -------------------------------------------------------------

CGLMProgramSeparable::CGLMProgramSeparable( GLMContext *pContext, uint32_t nKind, const char *pText, const char *pszDebugName,
	const GLMShaderCacheEntry_t *pCachedBinary, bool *pbTookBinary, const GLMShaderCacheKey_t *pKey )
	: CGLMProgramBase( pContext, nKind ), m_nShader( 0 ), m_bLinkChecked( 0 ), m_bLinkSucceeded( 0 ), m_SourceKey{},
	  m_bHasKey( 0 ), m_nStageKind( nKind ), m_nNumAttribs( 0 ), m_AttribMap{}, m_bFromBinary( 0 )
{
	snprintf( m_szDebugName, sizeof( m_szDebugName ), "%s", pszDebugName ? pszDebugName : "" );
	ICommandLine *pCmd = CommandLine();
	const bool bTime = pCmd->CheckParm( "-gl_time_shader_compiles" ) != nullptr;
	// The measured span runs to the end of the constructor, so it includes a binary load, the
	// shader dump and an early link check.
	const uint64_t nStart = bTime ? Plat_ReadTimeStampCounter() : 0;
	GLEntryPoints_t *pGL = GLMGL();

	bool bTook = false;
	if ( pCachedBinary )
	{
		m_nName = pGL->glCreateProgram();
		// The separable flag takes effect at the next link or binary load, so it has to be set
		// before glProgramBinary.
		pGL->glProgramParameteri( m_nName, GL_PROGRAM_SEPARABLE, GL_TRUE );
		pGL->glProgramBinary( m_nName, pCachedBinary->m_nFormat, pCachedBinary->m_pBytes, GLsizei( pCachedBinary->m_nSize ) );
		GLint nStatus = 0;
		// A driver may refuse a binary, for example one made by another driver build, and reports
		// that through the link status.
		pGL->glGetProgramiv( m_nName, GL_LINK_STATUS, &nStatus );
		if ( nStatus )
		{
			bTook = true;
			// A loaded binary is already linked, so the check is recorded as done. There is no
			// shader object and no stored text in this case.
			m_bFromBinary = 1;
			m_bLinkChecked = 1;
			m_bLinkSucceeded = 1;
		}
		else
		{
			const std::string log = InfoLog( m_nName, true );
			if ( !log.empty() )
			{
				Log_Warning( LOG_RENDERSYSTEM,
					"Failed to load shader using program binary.  Falling back to shader source.  Log string from driver:\n" );
				Log_Warning( LOG_RENDERSYSTEM, "%s", log.c_str() );
			}
			pGL->glDeleteProgram( m_nName );
			// Zeroed so that the source path starts without a program and the destructor does not
			// delete the name again.
			m_nName = 0;
		}
	}
	if ( pbTookBinary )
		*pbTookBinary = bTook;

	if ( !bTook )
	{
		// While compiles are deferred the program stays without GL objects, and this text waits
		// for CheckLinkStatus.
		StoreText( pText );
		if ( !pContext->IsDeferringShaderCompiles() )
			Compile();
	}

	if ( pCmd->CheckParm( "-dumpallshaders" ) )
	{
		if ( FILE *pFile = fopen( "shaderdump.txt", "a+" ) )
		{
			fprintf( pFile, "--------------%s\n%s\n", m_szDebugName, pText ? pText : "" );
			fclose( pFile );
		}
	}
	if ( pKey )
	{
		m_SourceKey = *pKey;
		m_bHasKey = 1;
	}
	// Also ends a deferral for this program, since CheckLinkStatus compiles waiting text before it
	// asks for the status.
	if ( pCmd->CheckParm( "-gl_validate_shader_early" ) && !m_bLinkChecked )
		CheckLinkStatus( true );
	if ( bTime )
	{
		s_nCompileTicks += Plat_ReadTimeStampCounter() - nStart;
		++s_nCompileCount;
		Log_Warning( LOG_RENDERSYSTEM, "Shader Compile Time: %llu ms (Count: %d) \n", (unsigned long long)TicksToMs( s_nCompileTicks ),
			s_nCompileCount );
	}
}

CGLMProgramSeparable::~CGLMProgramSeparable()
{
	GLEntryPoints_t *pGL = GLMGL();
	if ( m_nShader )
	{
		// Detached first, because GL keeps a deleted shader alive for as long as it is attached to
		// a program.
		if ( m_nName )
			pGL->glDetachShader( m_nName, m_nShader );
		pGL->glDeleteShader( m_nShader );
	}
	if ( m_nName )
		pGL->glDeleteProgram( m_nName );
	m_nShader = 0;
	m_nName = 0;
}

// Issues the compile and link without asking for their outcome, which could make the caller wait
// for the driver. CheckLinkStatus reads both results later.
void CGLMProgramSeparable::Compile()
{
	if ( !m_bHasText )
		return;
	GLEntryPoints_t *pGL = GLMGL();
	const bool bPatch = !pGL->m_bHave_GL_ARB_shading_language_420pack || CommandLine()->CheckParm( "-gl_disable_420pack" );
	char *pPatched = bPatch ? PatchGLSLFor420Pack( this, m_pText ) : nullptr;
	const GLchar *pSource = pPatched ? pPatched : m_pText;

	m_nShader = pGL->glCreateShader( GLMShaderTypeOfKind( m_nKind ) );
	if ( m_nShader )
	{
		// The null length makes GL read up to the terminator, which both StoreText and
		// PatchGLSLFor420Pack write.
		pGL->glShaderSource( m_nShader, 1, &pSource, nullptr );
		pGL->glCompileShader( m_nShader );
		m_nName = pGL->glCreateProgram();
		if ( m_nName )
		{
			pGL->glProgramParameteri( m_nName, GL_PROGRAM_SEPARABLE, GL_TRUE );
			pGL->glAttachShader( m_nName, m_nShader );
			pGL->glLinkProgram( m_nName );
		}
	}
	m_bCompiled = 1;
	free( pPatched );
	// Clears m_bHasText, so a second Compile returns at once instead of replacing the GL names.
	// This also happens when an object could not be created, so there is no second try.
	FreeText();
}

bool CGLMProgramSeparable::CheckLinkStatus( bool bLogErrors )
{
	GLEntryPoints_t *pGL = GLMGL();
	if ( m_pContext->IsDeferringShaderCompiles() && m_bHasText )
	{
		const bool bTime = CommandLine()->CheckParm( "-gl_time_shader_compiles" ) != nullptr;
		const uint64_t nStart = bTime ? Plat_ReadTimeStampCounter() : 0;
		Compile();
		if ( bTime )
		{
			s_nDeferredTicks += Plat_ReadTimeStampCounter() - nStart;
			++s_nDeferredCount;
			Log_Warning( LOG_RENDERSYSTEM, "Deferred Compile Time: %llu ms (Count: %d) \n",
				(unsigned long long)TicksToMs( s_nDeferredTicks ), s_nDeferredCount );
		}
	}
	// Starts from success and lets each failed step clear it. A compile error does not end the
	// check: the link status is read too, and both logs may be printed.
	m_bLinkSucceeded = 1;
	if ( m_nShader )
	{
		GLint nStatus = 0;
		pGL->glGetShaderiv( m_nShader, GL_COMPILE_STATUS, &nStatus );
		if ( !nStatus )
		{
			m_bLinkSucceeded = 0;
			const std::string log = bLogErrors ? InfoLog( m_nShader, false ) : std::string();
			if ( !log.empty() )
			{
				Log_Warning( LOG_RENDERSYSTEM, "Compilation failed; no code produced.  Log string from driver:\n" );
				Log_Warning( LOG_RENDERSYSTEM, "%s", log.c_str() );
			}
		}
	}
	if ( m_nName )
	{
		GLint nStatus = 0;
		pGL->glGetProgramiv( m_nName, GL_LINK_STATUS, &nStatus );
		if ( nStatus != 1 )
		{
			const std::string log = bLogErrors ? InfoLog( m_nName, true ) : std::string();
			if ( !log.empty() )
			{
				Log_Warning( LOG_RENDERSYSTEM, "Link failed; no code produced.  Log string from driver:\n" );
				Log_Warning( LOG_RENDERSYSTEM, "%s", log.c_str() );
			}
			m_bLinkSucceeded = 0;
			m_bLinkChecked = 1;
			return false;
		}
	}
	else
	{
		// No program object: nothing the driver could run.
		m_bLinkSucceeded = 0;
	}
	// Remembered so that IsLinked and SetStageProgram skip the query. A direct call of this method
	// asks the driver again.
	m_bLinkChecked = 1;
	return m_bLinkSucceeded != 0;
}

// On success the malloc'ed bytes pass to pOut, and on failure pOut stays zeroed. A program still
// waiting for its deferred compile has no name and gives false.
bool CGLMProgramSeparable::GetProgramBinary( GLMProgramBinary_t *pOut )
{
	*pOut = GLMProgramBinary_t{};
	GLEntryPoints_t *pGL = GLMGL();
	if ( !pGL->m_bHave_GL_ARB_get_program_binary || !m_nName )
		return false;
	GLint nLength = 0;
	pGL->glGetProgramiv( m_nName, GL_PROGRAM_BINARY_LENGTH, &nLength );
	if ( nLength < 1 )
		return false;
	pOut->m_pBytes = static_cast<uint8_t *>( malloc( size_t( nLength ) ) );
	pOut->m_nSize = nLength;
	GLenum nFormat = 0;
	pGL->glGetProgramBinary( m_nName, nLength, nullptr, &nFormat, pOut->m_pBytes );
	pOut->m_nFormat = nFormat;
	return true;
}

// --- pipeline -----------------------------------------------------------------------

CGLMShaderPipeline::CGLMShaderPipeline( GLMContext *pContext ) : m_pContext( pContext ), m_nName( 0 ), m_pStages{}, m_nDirtyMask( 0 )
{
	GLMGL()->glGenProgramPipelines( 1, &m_nName );
}

CGLMShaderPipeline::~CGLMShaderPipeline()
{
	if ( m_nName )
		GLMGL()->glDeleteProgramPipelines( 1, &m_nName );
}

void CGLMShaderPipeline::Bind()
{
	GLMGL()->glBindProgramPipeline( m_nName );
}

bool CGLMShaderPipeline::SetStageProgram( int nStage, CGLMProgramSeparable *pProgram, bool *pbLinkedNow )
{
	// Compared by pointer, so setting the same program again costs no GL call. The stage does not
	// own the program, which must be taken off before it is deleted.
	if ( m_pStages[nStage] == pProgram )
		return false;
	GLuint nName = 0;
	if ( pProgram )
	{
		if ( !pProgram->m_bLinkChecked )
		{
			pProgram->CheckLinkStatus( true );
			// Written only when a check ran, so the caller has to set the flag to false
			// beforehand.
			if ( pbLinkedNow )
				*pbLinkedNow = true;
		}
		nName = pProgram->m_bLinkSucceeded ? pProgram->m_nName : 0;
	}
	GLMGL()->glUseProgramStages( m_nName, GLMStageBitOfKind( uint32_t( nStage ) ), nName );
	// Stored even when the link failed and 0 was bound; the same broken program is then not tried
	// again on each call.
	m_pStages[nStage] = pProgram;
	m_nDirtyMask |= 1u << nStage;
	return true;
}

void CGLMShaderPipeline::ClearAllStages()
{
	// Going through SetStageProgram leaves stages that are already empty alone, so they are not
	// marked dirty.
	for ( int k = 0; k < kGLMNumProgramKinds; ++k )
		SetStageProgram( k, nullptr );
}

// --- patching -------------------------------------------------------------------------

char *PatchGLSLFor420Pack( const CGLMProgramBase *pProgram, const char *pText )
{
	// Replaces the single output declarations in a vertex shader raised to version 150, where the
	// built-in outputs are redeclared as a block.
	static const char s_Block[] = "\n\nout gl_PerVertex { vec4 gl_Position; out float gl_ClipDistance[1]; }\n\n;";
	const bool bVertex = pProgram && pProgram->m_nKind == kGLMVertexProgram;
	std::string out;
	bool bRewritten = false;
	const char *p = pText ? pText : "";
	while ( *p )
	{
		const char *pEnd = strchr( p, '\n' );
		// The line without its newline. One is added back on output, so "a\nb" becomes "a\nb\n".
		const std::string line( p, pEnd ? size_t( pEnd - p ) : strlen( p ) );
		p = pEnd ? pEnd + 1 : p + line.size();
		if ( line.find( "#version 140" ) != std::string::npos )
		{
			// The whole line is replaced. Without this line in the text no other line is changed,
			// since the steps below depend on bRewritten.
			out += "#version 150\n";
			bRewritten = true;
			continue;
		}
		if ( line.find( "out float gl_ClipDistance[1]" ) != std::string::npos || line.find( "out float4 gl_Position" ) != std::string::npos )
		{
			// Dropped because the block declares these outputs. In other stages the line falls
			// through and is copied.
			if ( bRewritten && bVertex )
				continue;
		}
		else if ( line.find( "main(" ) != std::string::npos && bRewritten && bVertex )
		{
			// Placed ahead of the line with main, because the block must stand at global scope and
			// before the outputs are used.
			out += s_Block;
		}
		out += line;
		out += '\n';
	}
	char *pResult = static_cast<char *>( malloc( out.size() + 1 ) );
	memcpy( pResult, out.c_str(), out.size() + 1 );
	return pResult;
}
