// A stand-in for the graphics debugger's library, for the marker tests: loaded into a test
// process, it answers the API query as the debugger does when it is attached.
extern "C" __attribute__( ( visibility( "default" ) ) ) int RENDERDOC_GetAPI( int nVersion, void **ppAPI )
{
	static int s_API;
	if ( nVersion != 10101 || !ppAPI )
		return 0;
	*ppAPI = &s_API;
	return 1;
}
