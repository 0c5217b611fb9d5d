// The OpenGL entry points of the layer, in table order, as one list that the table's
// declaration and the loader both expand.
//
//   GLM_VERSION( major, minor )            the entry points that follow belong to that version
//                                          group (its flag sits with the version flags);
//   GLM_EXTENSION( name, major, minor )    an extension group: its flag, then its entry points;
//                                          major.minor is the core version from which the
//                                          extension counts as present without being listed
//                                          (-1, -1: only the extension list counts);
//   GLM_FLAG( name, major, minor )         an extension that has a flag and no entry points;
//   GLM_REQUIRED( fn ) / GLM_OPTIONAL( fn ) an entry point of the current group.
//
// The GLX renderer query comes last and is loaded on its own (see glentrypoints.cpp).
#pragma once

// Holds no code of its own: whoever expands it passes five macros, and each row becomes a call to
// one of them, so one list can yield declarations in one place and loading steps in another. Rows
// carry no group name, so an entry point belongs to the nearest GLM_VERSION or GLM_EXTENSION above
// it, and moving a row can change its group as well as its place in the table. For example,
// glBufferStorage falls under GL_ARB_buffer_storage. A new row needs a trailing backslash unless
// it is the last, or the macro ends early.
#define GLM_ENTRYPOINT_LIST( GLM_VERSION, GLM_EXTENSION, GLM_FLAG, GLM_REQUIRED, GLM_OPTIONAL ) \
	GLM_VERSION( 1, 0 )                                                                          \
	GLM_REQUIRED( glGetError )                                                                   \
	GLM_REQUIRED( glBlendFunc )                                                                  \
	GLM_REQUIRED( glClear )                                                                      \
	GLM_REQUIRED( glClearColor )                                                                 \
	GLM_REQUIRED( glClearDepth )                                                                 \
	GLM_REQUIRED( glClearStencil )                                                               \
	GLM_REQUIRED( glColorMask )                                                                  \
	GLM_REQUIRED( glDepthFunc )                                                                  \
	GLM_REQUIRED( glDepthMask )                                                                  \
	GLM_REQUIRED( glDepthRange )                                                                 \
	GLM_REQUIRED( glDisable )                                                                    \
	GLM_REQUIRED( glDrawBuffer )                                                                 \
	GLM_REQUIRED( glEnable )                                                                     \
	GLM_REQUIRED( glEnableVertexAttribArray )                                                    \
	GLM_REQUIRED( glFinish )                                                                     \
	GLM_REQUIRED( glFlush )                                                                      \
	GLM_REQUIRED( glFrontFace )                                                                  \
	GLM_REQUIRED( glGetBooleanv )                                                                \
	GLM_REQUIRED( glGetDoublev )                                                                 \
	GLM_REQUIRED( glGetFloatv )                                                                  \
	GLM_REQUIRED( glGetIntegerv )                                                                \
	GLM_REQUIRED( glGetStringi )                                                                 \
	GLM_REQUIRED( glGetString )                                                                  \
	GLM_REQUIRED( glGetTexImage )                                                                \
	GLM_REQUIRED( glIsEnabled )                                                                  \
	GLM_REQUIRED( glPixelStorei )                                                                \
	GLM_REQUIRED( glPolygonMode )                                                                \
	GLM_REQUIRED( glReadBuffer )                                                                 \
	GLM_REQUIRED( glScissor )                                                                    \
	GLM_REQUIRED( glStencilFunc )                                                                \
	GLM_REQUIRED( glStencilMask )                                                                \
	GLM_REQUIRED( glStencilOp )                                                                  \
	GLM_REQUIRED( glTexImage2D )                                                                 \
	GLM_REQUIRED( glTexParameterfv )                                                             \
	GLM_REQUIRED( glTexParameteri )                                                              \
	GLM_REQUIRED( glViewport )                                                                   \
	GLM_REQUIRED( glStencilOpSeparate )                                                          \
	GLM_REQUIRED( glStencilFuncSeparate )                                                        \
	GLM_REQUIRED( glGetTexLevelParameteriv )                                                     \
	GLM_VERSION( 1, 1 )                                                                          \
	GLM_REQUIRED( glBindTexture )                                                                \
	GLM_REQUIRED( glDeleteTextures )                                                             \
	GLM_REQUIRED( glDrawArrays )                                                                 \
	GLM_REQUIRED( glDrawArraysInstanced )                                                        \
	GLM_REQUIRED( glGenTextures )                                                                \
	GLM_REQUIRED( glIsTexture )                                                                  \
	GLM_REQUIRED( glPolygonOffset )                                                              \
	GLM_REQUIRED( glTexSubImage2D )                                                              \
	GLM_VERSION( 1, 2 )                                                                          \
	GLM_REQUIRED( glBlendColor )                                                                 \
	GLM_REQUIRED( glBlendEquation )                                                              \
	GLM_REQUIRED( glDrawRangeElements )                                                          \
	GLM_REQUIRED( glDrawRangeElementsBaseVertex )                                                \
	GLM_REQUIRED( glTexImage3D )                                                                 \
	GLM_REQUIRED( glTexSubImage3D )                                                              \
	GLM_VERSION( 1, 3 )                                                                          \
	GLM_REQUIRED( glActiveTexture )                                                              \
	GLM_REQUIRED( glCompressedTexImage2D )                                                       \
	GLM_REQUIRED( glCompressedTexSubImage2D )                                                    \
	GLM_REQUIRED( glCompressedTexImage3D )                                                       \
	GLM_REQUIRED( glCompressedTexSubImage3D )                                                    \
	GLM_REQUIRED( glGetCompressedTexImage )                                                      \
	GLM_VERSION( 1, 4 )                                                                          \
	GLM_REQUIRED( glBlendFuncSeparate )                                                          \
	GLM_VERSION( 1, 5 )                                                                          \
	GLM_REQUIRED( glBeginQuery )                                                                 \
	GLM_REQUIRED( glBindBuffer )                                                                 \
	GLM_REQUIRED( glBufferData )                                                                 \
	GLM_REQUIRED( glBufferSubData )                                                              \
	GLM_REQUIRED( glDeleteBuffers )                                                              \
	GLM_REQUIRED( glDeleteQueries )                                                              \
	GLM_REQUIRED( glEndQuery )                                                                   \
	GLM_REQUIRED( glGenBuffers )                                                                 \
	GLM_REQUIRED( glGenQueries )                                                                 \
	GLM_REQUIRED( glGetQueryiv )                                                                 \
	GLM_REQUIRED( glGetQueryObjectiv )                                                           \
	GLM_REQUIRED( glGetQueryObjectuiv )                                                          \
	GLM_REQUIRED( glMapBuffer )                                                                  \
	GLM_REQUIRED( glUnmapBuffer )                                                                \
	GLM_VERSION( 2, 0 )                                                                          \
	GLM_REQUIRED( glAttachShader )                                                               \
	GLM_REQUIRED( glBindAttribLocation )                                                         \
	GLM_REQUIRED( glBlendEquationSeparate )                                                      \
	GLM_REQUIRED( glCompileShader )                                                              \
	GLM_REQUIRED( glCreateProgram )                                                              \
	GLM_REQUIRED( glCreateShader )                                                               \
	GLM_REQUIRED( glDeleteProgram )                                                              \
	GLM_REQUIRED( glDeleteShader )                                                               \
	GLM_REQUIRED( glDetachShader )                                                               \
	GLM_REQUIRED( glDisableVertexAttribArray )                                                   \
	GLM_REQUIRED( glDrawBuffers )                                                                \
	GLM_REQUIRED( glGetActiveUniform )                                                           \
	GLM_REQUIRED( glGetProgramInfoLog )                                                          \
	GLM_REQUIRED( glGetProgramiv )                                                               \
	GLM_REQUIRED( glGetShaderInfoLog )                                                           \
	GLM_REQUIRED( glGetShaderiv )                                                                \
	GLM_REQUIRED( glGetUniformLocation )                                                         \
	GLM_REQUIRED( glLinkProgram )                                                                \
	GLM_REQUIRED( glShaderSource )                                                               \
	GLM_REQUIRED( glUniform1f )                                                                  \
	GLM_REQUIRED( glUniform1i )                                                                  \
	GLM_REQUIRED( glUniform4fv )                                                                 \
	GLM_REQUIRED( glUseProgram )                                                                 \
	GLM_REQUIRED( glVertexAttribPointer )                                                        \
	GLM_VERSION( 3, 0 )                                                                          \
	GLM_REQUIRED( glBindVertexArray )                                                            \
	GLM_REQUIRED( glColorMaski )                                                                 \
	GLM_REQUIRED( glGenVertexArrays )                                                            \
	GLM_REQUIRED( glGetBooleani_v )                                                              \
	GLM_REQUIRED( glGetIntegeri_v )                                                              \
	GLM_REQUIRED( glDeleteVertexArrays )                                                         \
	GLM_REQUIRED( glVertexAttribIPointer )                                                       \
	GLM_REQUIRED( glClearBufferiv )                                                              \
	GLM_REQUIRED( glClearBufferuiv )                                                             \
	GLM_REQUIRED( glClearBufferfv )                                                              \
	GLM_REQUIRED( glClearBufferfi )                                                              \
	GLM_EXTENSION( GL_ARB_framebuffer_object, 3, 0 )                                             \
	GLM_REQUIRED( glBindFramebuffer )                                                            \
	GLM_REQUIRED( glBindRenderbuffer )                                                           \
	GLM_REQUIRED( glBlitFramebuffer )                                                            \
	GLM_REQUIRED( glCheckFramebufferStatus )                                                     \
	GLM_REQUIRED( glDeleteFramebuffers )                                                         \
	GLM_REQUIRED( glDeleteRenderbuffers )                                                        \
	GLM_REQUIRED( glFramebufferRenderbuffer )                                                    \
	GLM_REQUIRED( glFramebufferTexture2D )                                                       \
	GLM_REQUIRED( glFramebufferTexture3D )                                                       \
	GLM_REQUIRED( glFramebufferTextureLayer )                                                    \
	GLM_REQUIRED( glGenerateMipmap )                                                             \
	GLM_REQUIRED( glGenFramebuffers )                                                            \
	GLM_REQUIRED( glGenRenderbuffers )                                                           \
	GLM_REQUIRED( glGetFramebufferAttachmentParameteriv )                                        \
	GLM_REQUIRED( glRenderbufferStorage )                                                        \
	GLM_REQUIRED( glRenderbufferStorageMultisample )                                             \
	GLM_EXTENSION( GL_ARB_map_buffer_range, 3, 0 )                                               \
	GLM_REQUIRED( glMapBufferRange )                                                             \
	GLM_REQUIRED( glFlushMappedBufferRange )                                                     \
	GLM_VERSION( 3, 1 )                                                                          \
	GLM_REQUIRED( glCopyBufferSubData )                                                          \
	GLM_REQUIRED( glDrawElementsInstancedBaseVertex )                                            \
	GLM_EXTENSION( GL_ARB_uniform_buffer_object, 3, 1 )                                          \
	GLM_REQUIRED( glBindBufferBase )                                                             \
	GLM_REQUIRED( glBindBufferRange )                                                            \
	GLM_REQUIRED( glUniformBlockBinding )                                                        \
	GLM_REQUIRED( glGetActiveUniformBlockName )                                                  \
	GLM_REQUIRED( glGetUniformBlockIndex )                                                       \
	GLM_REQUIRED( glGetActiveUniformsiv )                                                        \
	GLM_REQUIRED( glGetUniformIndices )                                                          \
	GLM_EXTENSION( GL_ARB_sync, 3, 2 )                                                           \
	GLM_REQUIRED( glClientWaitSync )                                                             \
	GLM_REQUIRED( glDeleteSync )                                                                 \
	GLM_REQUIRED( glFenceSync )                                                                  \
	GLM_REQUIRED( glGetSynciv )                                                                  \
	GLM_REQUIRED( glWaitSync )                                                                   \
	GLM_EXTENSION( GL_ARB_texture_multisample, 3, 2 )                                            \
	GLM_REQUIRED( glTexImage2DMultisample )                                                      \
	GLM_REQUIRED( glTexImage3DMultisample )                                                      \
	GLM_REQUIRED( glGetMultisamplefv )                                                           \
	GLM_REQUIRED( glSampleMaski )                                                                \
	GLM_FLAG( GL_ARB_vertex_array_bgra, 3, 2 )                                                   \
	GLM_FLAG( GL_ARB_geometry_shader4, 3, 2 )                                                    \
	GLM_VERSION( 3, 3 )                                                                          \
	GLM_REQUIRED( glBindSampler )                                                                \
	GLM_REQUIRED( glDeleteSamplers )                                                             \
	GLM_REQUIRED( glGenSamplers )                                                                \
	GLM_REQUIRED( glGetQueryObjectui64v )                                                        \
	GLM_REQUIRED( glQueryCounter )                                                               \
	GLM_REQUIRED( glSamplerParameteri )                                                          \
	GLM_REQUIRED( glSamplerParameterf )                                                          \
	GLM_REQUIRED( glSamplerParameterfv )                                                         \
	GLM_REQUIRED( glVertexAttribDivisor )                                                        \
	GLM_FLAG( GL_ARB_timer_query, 3, 3 )                                                         \
	GLM_EXTENSION( GL_ARB_tessellation_shader, 4, 0 )                                            \
	GLM_OPTIONAL( glPatchParameteri )                                                            \
	GLM_OPTIONAL( glPatchParameterfv )                                                           \
	GLM_FLAG( GL_ARB_texture_gather, 4, 0 )                                                      \
	GLM_FLAG( GL_ARB_texture_cube_map_array, 4, 0 )                                              \
	GLM_EXTENSION( GL_ARB_separate_shader_objects, 4, 1 )                                        \
	GLM_REQUIRED( glUseProgramStages )                                                           \
	GLM_REQUIRED( glActiveShaderProgram )                                                        \
	GLM_REQUIRED( glCreateShaderProgramv )                                                       \
	GLM_REQUIRED( glBindProgramPipeline )                                                        \
	GLM_REQUIRED( glDeleteProgramPipelines )                                                     \
	GLM_REQUIRED( glGenProgramPipelines )                                                        \
	GLM_REQUIRED( glIsProgramPipeline )                                                          \
	GLM_REQUIRED( glProgramParameteri )                                                          \
	GLM_REQUIRED( glGetProgramPipelineiv )                                                       \
	GLM_REQUIRED( glProgramUniform1i )                                                           \
	GLM_REQUIRED( glProgramUniform2i )                                                           \
	GLM_REQUIRED( glProgramUniform3i )                                                           \
	GLM_REQUIRED( glProgramUniform4i )                                                           \
	GLM_REQUIRED( glProgramUniform1ui )                                                          \
	GLM_REQUIRED( glProgramUniform2ui )                                                          \
	GLM_REQUIRED( glProgramUniform3ui )                                                          \
	GLM_REQUIRED( glProgramUniform4ui )                                                          \
	GLM_REQUIRED( glProgramUniform1f )                                                           \
	GLM_REQUIRED( glProgramUniform2f )                                                           \
	GLM_REQUIRED( glProgramUniform3f )                                                           \
	GLM_REQUIRED( glProgramUniform4f )                                                           \
	GLM_REQUIRED( glProgramUniform1d )                                                           \
	GLM_REQUIRED( glProgramUniform2d )                                                           \
	GLM_REQUIRED( glProgramUniform3d )                                                           \
	GLM_REQUIRED( glProgramUniform4d )                                                           \
	GLM_REQUIRED( glProgramUniform1iv )                                                          \
	GLM_REQUIRED( glProgramUniform2iv )                                                          \
	GLM_REQUIRED( glProgramUniform3iv )                                                          \
	GLM_REQUIRED( glProgramUniform4iv )                                                          \
	GLM_REQUIRED( glProgramUniform1uiv )                                                         \
	GLM_REQUIRED( glProgramUniform2uiv )                                                         \
	GLM_REQUIRED( glProgramUniform3uiv )                                                         \
	GLM_REQUIRED( glProgramUniform4uiv )                                                         \
	GLM_REQUIRED( glProgramUniform1fv )                                                          \
	GLM_REQUIRED( glProgramUniform2fv )                                                          \
	GLM_REQUIRED( glProgramUniform3fv )                                                          \
	GLM_REQUIRED( glProgramUniform4fv )                                                          \
	GLM_REQUIRED( glProgramUniform1dv )                                                          \
	GLM_REQUIRED( glProgramUniform2dv )                                                          \
	GLM_REQUIRED( glProgramUniform3dv )                                                          \
	GLM_REQUIRED( glProgramUniform4dv )                                                          \
	GLM_REQUIRED( glProgramUniformMatrix2fv )                                                    \
	GLM_REQUIRED( glProgramUniformMatrix3fv )                                                    \
	GLM_REQUIRED( glProgramUniformMatrix4fv )                                                    \
	GLM_REQUIRED( glProgramUniformMatrix2dv )                                                    \
	GLM_REQUIRED( glProgramUniformMatrix3dv )                                                    \
	GLM_REQUIRED( glProgramUniformMatrix4dv )                                                    \
	GLM_REQUIRED( glProgramUniformMatrix2x3fv )                                                  \
	GLM_REQUIRED( glProgramUniformMatrix3x2fv )                                                  \
	GLM_REQUIRED( glProgramUniformMatrix2x4fv )                                                  \
	GLM_REQUIRED( glProgramUniformMatrix4x2fv )                                                  \
	GLM_REQUIRED( glProgramUniformMatrix3x4fv )                                                  \
	GLM_REQUIRED( glProgramUniformMatrix4x3fv )                                                  \
	GLM_REQUIRED( glProgramUniformMatrix2x3dv )                                                  \
	GLM_REQUIRED( glProgramUniformMatrix3x2dv )                                                  \
	GLM_REQUIRED( glProgramUniformMatrix2x4dv )                                                  \
	GLM_REQUIRED( glProgramUniformMatrix4x2dv )                                                  \
	GLM_REQUIRED( glProgramUniformMatrix3x4dv )                                                  \
	GLM_REQUIRED( glProgramUniformMatrix4x3dv )                                                  \
	GLM_REQUIRED( glValidateProgramPipeline )                                                    \
	GLM_REQUIRED( glGetProgramPipelineInfoLog )                                                  \
	GLM_EXTENSION( GL_ARB_get_program_binary, 4, 1 )                                             \
	GLM_REQUIRED( glGetProgramBinary )                                                           \
	GLM_REQUIRED( glProgramBinary )                                                              \
	GLM_EXTENSION( GL_ARB_viewport_array, 4, 1 )                                                 \
	GLM_OPTIONAL( glViewportArrayv )                                                             \
	GLM_OPTIONAL( glViewportIndexedf )                                                           \
	GLM_OPTIONAL( glViewportIndexedfv )                                                          \
	GLM_OPTIONAL( glScissorArrayv )                                                              \
	GLM_OPTIONAL( glScissorIndexed )                                                             \
	GLM_OPTIONAL( glScissorIndexedv )                                                            \
	GLM_OPTIONAL( glDepthRangeArrayv )                                                           \
	GLM_OPTIONAL( glDepthRangeIndexed )                                                          \
	GLM_OPTIONAL( glGetFloati_v )                                                                \
	GLM_OPTIONAL( glGetDoublei_v )                                                               \
	GLM_EXTENSION( GL_ARB_shader_image_load_store, 4, 2 )                                        \
	GLM_OPTIONAL( glBindImageTexture )                                                           \
	GLM_OPTIONAL( glMemoryBarrier )                                                              \
	GLM_EXTENSION( GL_ARB_texture_storage, 4, 2 )                                                \
	GLM_OPTIONAL( glTexStorage1D )                                                               \
	GLM_OPTIONAL( glTexStorage2D )                                                               \
	GLM_OPTIONAL( glTexStorage3D )                                                               \
	GLM_FLAG( GL_ARB_shading_language_420pack, 4, 2 )                                            \
	GLM_FLAG( GL_ARB_compressed_texture_pixel_storage, 4, 2 )                                    \
	GLM_EXTENSION( GL_KHR_debug, 4, 3 )                                                          \
	GLM_OPTIONAL( glDebugMessageCallback )                                                       \
	GLM_OPTIONAL( glDebugMessageControl )                                                        \
	GLM_OPTIONAL( glDebugMessageInsert )                                                         \
	GLM_OPTIONAL( glGetDebugMessageLog )                                                         \
	GLM_OPTIONAL( glGetPointerv )                                                                \
	GLM_OPTIONAL( glPushDebugGroup )                                                             \
	GLM_OPTIONAL( glPopDebugGroup )                                                              \
	GLM_OPTIONAL( glObjectLabel )                                                                \
	GLM_OPTIONAL( glGetObjectLabel )                                                             \
	GLM_OPTIONAL( glObjectPtrLabel )                                                             \
	GLM_OPTIONAL( glGetObjectPtrLabel )                                                          \
	GLM_EXTENSION( GL_ARB_vertex_attrib_binding, 4, 3 )                                          \
	GLM_OPTIONAL( glBindVertexBuffer )                                                           \
	GLM_OPTIONAL( glVertexAttribFormat )                                                         \
	GLM_OPTIONAL( glVertexAttribIFormat )                                                        \
	GLM_OPTIONAL( glVertexAttribLFormat )                                                        \
	GLM_OPTIONAL( glVertexAttribBinding )                                                        \
	GLM_OPTIONAL( glVertexBindingDivisor )                                                       \
	GLM_EXTENSION( GL_ARB_program_interface_query, 4, 3 )                                        \
	GLM_OPTIONAL( glGetProgramInterfaceiv )                                                      \
	GLM_OPTIONAL( glGetProgramResourceIndex )                                                    \
	GLM_OPTIONAL( glGetProgramResourceName )                                                     \
	GLM_OPTIONAL( glGetProgramResourceiv )                                                       \
	GLM_OPTIONAL( glGetProgramResourceLocation )                                                 \
	GLM_OPTIONAL( glGetProgramResourceLocationIndex )                                            \
	GLM_EXTENSION( GL_ARB_texture_storage_multisample, 4, 3 )                                    \
	GLM_OPTIONAL( glTexStorage2DMultisample )                                                    \
	GLM_OPTIONAL( glTexStorage3DMultisample )                                                    \
	GLM_EXTENSION( GL_ARB_copy_image, 4, 3 )                                                     \
	GLM_OPTIONAL( glCopyImageSubData )                                                           \
	GLM_EXTENSION( GL_ARB_buffer_storage, 4, 4 )                                                 \
	GLM_OPTIONAL( glBufferStorage )                                                              \
	GLM_EXTENSION( GL_APPLE_flush_buffer_range, -1, -1 )                                         \
	GLM_OPTIONAL( glBufferParameteriAPPLE )                                                      \
	GLM_OPTIONAL( glFlushMappedBufferRangeAPPLE )                                                \
	GLM_EXTENSION( GL_APPLE_texture_range, -1, -1 )                                              \
	GLM_OPTIONAL( glTextureRangeAPPLE )                                                          \
	GLM_OPTIONAL( glGetTexParameterPointervAPPLE )                                               \
	GLM_FLAG( GL_APPLE_client_storage, -1, -1 )                                                  \
	GLM_EXTENSION( GL_GREMEDY_string_marker, -1, -1 )                                            \
	GLM_OPTIONAL( glStringMarkerGREMEDY )                                                        \
	GLM_EXTENSION( GL_GREMEDY_frame_terminator, -1, -1 )                                         \
	GLM_OPTIONAL( glFrameTerminatorGREMEDY )                                                     \
	GLM_EXTENSION( GL_ARB_debug_output, -1, -1 )                                                 \
	GLM_OPTIONAL( glDebugMessageCallbackARB )                                                    \
	GLM_OPTIONAL( glDebugMessageControlARB )                                                     \
	GLM_OPTIONAL( glDebugMessageInsertARB )                                                      \
	GLM_OPTIONAL( glGetDebugMessageLogARB )                                                      \
	GLM_EXTENSION( GL_EXT_direct_state_access, -1, -1 )                                          \
	GLM_OPTIONAL( glTextureParameterfEXT )                                                       \
	GLM_OPTIONAL( glTextureParameterfvEXT )                                                      \
	GLM_OPTIONAL( glTextureParameteriEXT )                                                       \
	GLM_OPTIONAL( glTextureParameterivEXT )                                                      \
	GLM_OPTIONAL( glMultiTexParameterfEXT )                                                      \
	GLM_OPTIONAL( glMultiTexParameterfvEXT )                                                     \
	GLM_OPTIONAL( glMultiTexParameteriEXT )                                                      \
	GLM_OPTIONAL( glMultiTexParameterivEXT )                                                     \
	GLM_OPTIONAL( glBindMultiTextureEXT )                                                        \
	GLM_OPTIONAL( glNamedBufferDataEXT )                                                         \
	GLM_OPTIONAL( glNamedBufferSubDataEXT )                                                      \
	GLM_OPTIONAL( glMapNamedBufferEXT )                                                          \
	GLM_OPTIONAL( glUnmapNamedBufferEXT )                                                        \
	GLM_OPTIONAL( glMapNamedBufferRangeEXT )                                                     \
	GLM_OPTIONAL( glFlushMappedNamedBufferRangeEXT )                                             \
	GLM_OPTIONAL( glNamedCopyBufferSubDataEXT )                                                  \
	GLM_OPTIONAL( glGetNamedBufferParameterivEXT )                                               \
	GLM_OPTIONAL( glGetNamedBufferPointervEXT )                                                  \
	GLM_OPTIONAL( glGetNamedBufferSubDataEXT )                                                   \
	GLM_EXTENSION( GL_NV_bindless_texture, -1, -1 )                                              \
	GLM_OPTIONAL( glGetTextureHandleNV )                                                         \
	GLM_OPTIONAL( glGetTextureSamplerHandleNV )                                                  \
	GLM_OPTIONAL( glMakeTextureHandleResidentNV )                                                \
	GLM_OPTIONAL( glMakeTextureHandleNonResidentNV )                                             \
	GLM_OPTIONAL( glUniformHandleui64NV )                                                        \
	GLM_OPTIONAL( glUniformHandleui64vNV )                                                       \
	GLM_OPTIONAL( glProgramUniformHandleui64NV )                                                 \
	GLM_OPTIONAL( glProgramUniformHandleui64vNV )                                                \
	GLM_OPTIONAL( glIsTextureHandleResidentNV )                                                  \
	GLM_FLAG( GL_AMD_pinned_memory, -1, -1 )                                                     \
	GLM_FLAG( GL_EXT_framebuffer_multisample_blit_scaled, -1, -1 )                               \
	GLM_FLAG( GL_EXT_texture_sRGB_decode, -1, -1 )                                               \
	GLM_FLAG( GL_NVX_gpu_memory_info, -1, -1 )                                                   \
	GLM_FLAG( GL_ATI_meminfo, -1, -1 )                                                           \
	GLM_FLAG( GL_EXT_texture_compression_s3tc, -1, -1 )                                          \
	GLM_FLAG( GL_ARB_compatibility, -1, -1 )                                                     \
	GLM_FLAG( GLX_EXT_swap_control_tear, -1, -1 )
