// The host's application interface "KApplication001", with its run mode and tools
// mode settable by tests and samples.
#pragma once

#include <atomic>

#include "plin1/iapplication.h"

class CHostApplication final : public IApplication
{
public:
	int GetRunMode() override { return m_nRunMode.load(); }
	bool IsToolsMode() override { return m_bToolsMode.load(); }

	void SetRunMode( int nRunMode ) { m_nRunMode = nRunMode; }
	void SetToolsMode( bool bToolsMode ) { m_bToolsMode = bToolsMode; }

private:
	std::atomic<int> m_nRunMode{ 1 };
	std::atomic<bool> m_bToolsMode{ false };
};
