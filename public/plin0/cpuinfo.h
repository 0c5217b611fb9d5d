// The processor's features, detected by the platform at first use.
#pragma once

#include <cstdint>

#include "plin0/plin0_api.h"

// Byte offsets of the flag bytes are part of the platform's interface: callers
// test single bits of bytes 6 and 7.
struct CPUInformation
{
	int32_t m_Size;                    // sizeof( CPUInformation ) of the platform that filled it
	uint8_t m_nLogicalProcessors;      // saturates at 255
	uint8_t m_nPhysicalProcessors;     // cores; saturates at 255

	// byte 6
	bool m_bRDTSC : 1;
	bool m_bCMOV : 1;
	bool m_bFCMOV : 1;
	bool m_bMMX : 1;
	bool m_bSSE : 1;
	bool m_bSSE2 : 1;
	bool m_bHT : 1;
	bool m_bReserved6 : 1;

	// byte 7
	bool m_bCMPXCHG16B : 1;
	bool m_bSSE3 : 1;
	bool m_bSSSE3 : 1;
	bool m_bPOPCNT : 1;
	bool m_bSSE41 : 1;
	bool m_bSSE42 : 1;
	bool m_bReserved7a : 1;
	bool m_bReserved7b : 1;

	const char *m_szProcessorID;       // the 12-character vendor name
	const char *m_szProcessorBrand;    // the brand text, empty when the processor has none
};

// The record belongs to the platform and stays valid until the process ends.
PLIN0_API const CPUInformation *GetCPUInformation();
