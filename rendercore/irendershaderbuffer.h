// A shader buffer: the bytes a shader is made from, as the device's CreateRenderShaderBuffer
// hands them to the host and its shader creators take them back. The host deletes it
// once the shaders are made.
#pragma once

#include <cstdint>

class IRenderShaderBuffer
{
public:
	virtual uint32_t GetSize() = 0;    // 0
	virtual const void *GetBits() = 0;   // 1
	virtual void Unused2() = 0;        // 2
	virtual ~IRenderShaderBuffer() = default;   // 3, 4
};
