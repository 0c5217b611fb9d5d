// The per-user video configuration: the key-value tree "video.cfg" that the device
// manager loads from and saves to a per-adapter text file below "MOD", rebuilt from
// the rules of "cfg/moddefaults.txt" when no valid file exists, the adapter changed or
// the command line asks for it. The files are the user's: a damaged one leaves the
// defaults in force, with a logged error.
#pragma once

class KeyValues;

// The user file of an adapter: "cfg/video.txt" for adapter 0, "cfg/video_%02d.txt"
// otherwise, with "_tools.txt" in place of ".txt" for tools.
void BuildVideoConfigFileName( int nAdapter, bool bTools, char *pszOut, int nOutSize );

// The settings a configuration gets when no defaults file can be read.
void WriteBuiltInVideoDefaults( KeyValues *pConfig );

// Reads a configuration file ("MOD") into a new tree named pszTreeName; null when the
// file is missing, and null with a logged error when it is damaged (it does not parse,
// or its root is not a block of keys).
KeyValues *ReadVideoConfigFile( const char *pszFileName, const char *pszTreeName );

// Takes a rule's "setting." values (plain values only, stored as text) into the
// configuration. With bLowerOnly a value also replaces a key the configuration has
// when it is smaller (copying a rule); otherwise only missing keys are set (adding).
void CopyVideoConfigRule( KeyValues *pConfig, KeyValues *pRule, bool bLowerOnly );
