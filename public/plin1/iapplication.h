// The host's application interface "KApplication001": how the application runs.
#pragma once

#define APPLICATION_INTERFACE_VERSION "KApplication001"

class IApplication
{
public:
	// 1 for a normal run; the video configuration loads only then.
	virtual int GetRunMode() = 0;      // 0
	// True when the application runs as a tool.
	virtual bool IsToolsMode() = 0;    // 1
	// True when compiled shader files that fail to load should be reported to the
	// file system (its ReportLoadFailure).
	virtual bool ReportsShaderLoadFailures() = 0;   // 2

protected:
	~IApplication() = default;
};
