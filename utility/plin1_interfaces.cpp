// The module-wide host interface pointers; the known-interface table fills them on connect.
#include "plin1/plin1_interfaces.h"

// Gives each pointer its one definition and a null start, so code that may run before the
// interfaces are connected, such as DiscoverRootDirectories and LocateFile with g_pFullFileSystem,
// can test for null instead of calling through an unset pointer.
IApplication *g_pApplication = nullptr;
ICvar *g_pCVar = nullptr;
IEventSystem *g_pEventSystem = nullptr;
IFileSystem *g_pFullFileSystem = nullptr;
INewAsyncFileSystem *g_pAsyncFileSystem = nullptr;
IResourceSystem *g_pResourceSystem = nullptr;
IResourceManifestRegistry *g_pResourceManifestRegistry = nullptr;
IResourceHandleUtils *g_pResourceHandleUtils = nullptr;
ISchemaSystem *g_pSchemaSystem = nullptr;
IRenderDeviceMgr *g_pRenderDeviceMgr = nullptr;
ILocalize *g_pLocalize = nullptr;
IRenderDevice *g_pRenderDevice = nullptr;
IRenderDeviceSetup *g_pRenderDeviceSetup = nullptr;
IRenderHardwareConfig *g_pRenderHardwareConfig = nullptr;
IConComm *g_pConComm = nullptr;
IConfigurationSystem *g_pConfigurationSystem = nullptr;
IVR *g_pVR = nullptr;
