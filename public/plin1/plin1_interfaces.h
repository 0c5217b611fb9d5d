// Module-wide pointers to the host's interfaces, filled when an application system connects.
#pragma once

// Declares the global pointers through which the module's code reaches the host's services, so
// calls need no lookup of their own but are valid only after the connecting application system has
// filled them. The classes are only named here, which is enough to declare pointers; code that
// calls through one must also include that interface's full definition.
class IApplication;
class ICvar;
class IEventSystem;
class IFileSystem;
class INewAsyncFileSystem;
class IResourceSystem;
class IResourceManifestRegistry;
class IResourceHandleUtils;
class ISchemaSystem;
class IRenderDeviceMgr;
class ILocalize;
class IRenderDevice;
class IRenderDeviceSetup;
class IRenderHardwareConfig;
class IConComm;
class IConfigurationSystem;
class IVR;

extern IApplication *g_pApplication;                     // "KApplication001"
extern ICvar *g_pCVar;                                   // "KEngineCvar007"
extern IEventSystem *g_pEventSystem;                     // "EventSystem001"
// Path mapping reads its content and game roots through this pointer; while it is null, operations
// there that need a root answer false or an empty output.
extern IFileSystem *g_pFullFileSystem;                   // "KFileSystem017"
extern INewAsyncFileSystem *g_pAsyncFileSystem;          // "KNewAsyncFileSystem001"
extern IResourceSystem *g_pResourceSystem;               // "ResourceSystem013"
extern IResourceManifestRegistry *g_pResourceManifestRegistry;   // "ResourceManifestRegistry001"
extern IResourceHandleUtils *g_pResourceHandleUtils;     // "ResourceHandleUtils001"
extern ISchemaSystem *g_pSchemaSystem;                   // "SchemaSystem_001"
extern IRenderDeviceMgr *g_pRenderDeviceMgr;             // "RenderDeviceMgr001"
extern ILocalize *g_pLocalize;                           // "Localize_001"
extern IRenderDevice *g_pRenderDevice;                   // "RenderDevice003"
// Being optional, this can still be null after a successful connect, so test it before each use.
extern IRenderDeviceSetup *g_pRenderDeviceSetup;         // "KRenderDeviceSetupV001" (optional)
extern IRenderHardwareConfig *g_pRenderHardwareConfig;   // "RenderHardwareConfig002"
extern IConComm *g_pConComm;                             // "KConComm001"
extern IConfigurationSystem *g_pConfigurationSystem;     // "ConfigurationSystem_001"
// May likewise stay null on a host that offers no such interface; a null here is not a failed
// connect.
extern IVR *g_pVR;                                       // "VR_001" (optional)
