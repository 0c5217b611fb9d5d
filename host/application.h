// The host's application interface "KApplication001", with its run mode, tools
// mode and shader-load reporting settable by tests and samples.
#pragma once

#include <atomic>

#include "plin1/iapplication.h"

class CHostApplication final : public IApplication
{
public:
	int GetRunMode() override { return m_nRunMode.load(); }
	bool IsToolsMode() override { return m_bToolsMode.load(); }
	bool ReportsShaderLoadFailures() override { return m_bReportShaderLoadFailures.load(); }

	void SetRunMode( int nRunMode ) { m_nRunMode = nRunMode; }
	void SetToolsMode( bool bToolsMode ) { m_bToolsMode = bToolsMode; }
	void SetReportsShaderLoadFailures( bool bReport ) { m_bReportShaderLoadFailures = bReport; }

private:
	std::atomic<int> m_nRunMode{ 1 };
	std::atomic<bool> m_bToolsMode{ false };
	std::atomic<bool> m_bReportShaderLoadFailures{ true };
};
