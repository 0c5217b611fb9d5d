// Console variables and commands: static objects of the module that wait in
// a pending list until the module registers them with the host's console.
//
// The console calls these classes only through their virtual operations and
// the inline accessors below, so the slot order and the field order are part
// of the contract with the host.
#pragma once

#include <cstdint>
#include "plin1/command.h"
#include "plin0/logging.h"
#include "plin1/utlvector.h"

class ConCommandBase;
class ConCommand;
class ConVar;
class IConVar;
class CUtlHeapString;

// Flag bits (64-bit). The module only stores and prints most of them.
constexpr int64_t FCVAR_NONE = 0;
constexpr int64_t FCVAR_UNLINKED = 0x1;   // not put on the pending list at construction
constexpr int64_t FCVAR_GAME = 0x4;
constexpr int64_t FCVAR_CLIENT = 0x8;
constexpr int64_t FCVAR_SINGLEPLAYER = 0x40;
constexpr int64_t FCVAR_ARCHIVE = 0x80;
constexpr int64_t FCVAR_NOTIFY = 0x100;
constexpr int64_t FCVAR_USER = 0x200;
constexpr int64_t FCVAR_NEVER_AS_STRING = 0x1000;   // the text form is neither updated nor printed
constexpr int64_t FCVAR_REPLICATED = 0x2000;
constexpr int64_t FCVAR_CHEAT = 0x4000;
constexpr int64_t FCVAR_SS = 0x8000;
constexpr int64_t FCVAR_SS_ADDED = 0x40000;
// Changes of variables with any of these bits go through the console, which may queue them.
constexpr int64_t FCVAR_DEFERRED_A = 0x100000;
constexpr int64_t FCVAR_DEFERRED_B = 0x200000;
constexpr int64_t FCVAR_DEFERRED_C = 0x800000;
constexpr int64_t FCVAR_DEFERRED_CHANGE_MASK = FCVAR_DEFERRED_A | FCVAR_DEFERRED_B | FCVAR_DEFERRED_C;
constexpr int64_t FCVAR_NOT_CONNECTED = 0x400000;
constexpr int64_t FCVAR_SERVER_CAN_EXECUTE = 0x10000000;
constexpr int64_t FCVAR_CLIENTCMD_CAN_EXECUTE = 0x80000000LL;

// The caller's context of a command, handed to the callbacks unchanged.
class CCommandContext
{
public:
	CCommandContext() : m_nTarget( 0 ) {}
	explicit CCommandContext( int32_t nTarget ) : m_nTarget( nTarget ) {}
	int32_t GetTarget() const { return m_nTarget; }

private:
	int32_t m_nTarget;
};

typedef void ( *FnCommandCallbackVoid_t )();
typedef void ( *FnCommandCallback_t )( const CCommand &command );
typedef void ( *FnCommandCallbackContext_t )( const CCommandContext &context, const CCommand &command );
typedef void ( *FnCommandCompletionCallback )( const char *pPartial, CUtlVector<CUtlHeapString> &completions );
typedef void ( *FnChangeCallback_t )( IConVar *pVar, const char *pOldValue, float flOldValue );

class ICommandCallback
{
public:
	virtual void CommandCallback( const CCommandContext &context, const CCommand &command ) = 0;   // 0

protected:
	~ICommandCallback() = default;
};

class ICommandCompletionCallback
{
public:
	virtual int CommandCompletionCallback( const char *pPartial, CUtlVector<CUtlHeapString> &completions ) = 0;   // 0

protected:
	~ICommandCompletionCallback() = default;
};

// Hands an object to the console at registration.
class IConCommandBaseAccessor
{
public:
	virtual bool RegisterConCommandBase( ConCommandBase *pVar ) = 0;   // 0

protected:
	~IConCommandBaseAccessor() = default;
};

class ConCommandBase
{
public:
	ConCommandBase();
	ConCommandBase( const char *pName, const char *pHelpString = nullptr, int64_t flags = 0 );
	virtual ~ConCommandBase();                                   // 0, 1
	// Each object is linked into the module's list by its address.
	ConCommandBase( const ConCommandBase & ) = delete;
	ConCommandBase &operator=( const ConCommandBase & ) = delete;

	virtual bool IsCommandKind() const;                          // 2
	virtual bool Reserved3() const;                              // 3
	virtual bool HasAnyFlag( int64_t mask ) const;               // 4
	virtual void SetFlagBits( int64_t flags );                   // 5
	virtual void ClearFlagBits( int64_t flags );                 // 6
	virtual int64_t GetFlagBits() const;                         // 7
	virtual const char *GetName() const;                         // 8
	virtual const char *GetHelp() const;                         // 9
	virtual bool HasBeenRegistered() const;                      // 10
	virtual int32_t GetModuleIdentifier() const;                 // 11

protected:
	virtual void Create( const char *pName, const char *pHelpString, int64_t flags );   // 12

public:
	// Hands the object to the registration accessor, when the module has one.
	virtual void Init();                                         // 13

	ConCommandBase *GetNext() const { return m_pNext; }
	// For the console: whether it holds the object.
	void MarkRegistered( bool bRegistered ) { m_bRegistered = bRegistered; }

protected:
	friend struct ConVarLayoutCheck;

	ConCommandBase *m_pNext;
	bool m_bRegistered;
	const char *m_pszName;
	const char *m_pszHelpString;
	int64_t m_nFlags;
};

class ConCommand : public ConCommandBase
{
public:
	ConCommand( const char *pName, FnCommandCallbackVoid_t callback, const char *pHelpString = nullptr,
		int64_t flags = 0, FnCommandCompletionCallback completionFunc = nullptr );
	ConCommand( const char *pName, FnCommandCallbackContext_t callback, const char *pHelpString = nullptr,
		int64_t flags = 0, FnCommandCompletionCallback completionFunc = nullptr );
	ConCommand( const char *pName, FnCommandCallback_t callback, const char *pHelpString = nullptr,
		int64_t flags = 0, FnCommandCompletionCallback completionFunc = nullptr );
	ConCommand( const char *pName, ICommandCallback *pCallback, const char *pHelpString = nullptr,
		int64_t flags = 0, ICommandCompletionCallback *pCompletionCallback = nullptr );
	~ConCommand() override;

	bool IsCommandKind() const override;

	virtual int SuggestCompletions( const char *pPartial, CUtlVector<CUtlHeapString> &completions );   // 14
	virtual bool HasCompletion() const;                                                               // 15
	virtual void RunCommand( const CCommandContext &context, const CCommand &command );               // 16

private:
	friend struct ConVarLayoutCheck;

	// Kind bits of a command callback; 0 is a function of (context, command).
	enum : uint8_t
	{
		CALLBACK_OBJECT = 0x1,
		CALLBACK_VOID = 0x2,
		CALLBACK_COMMAND = 0x4,
	};
	enum : uint8_t
	{
		COMPLETION_GIVEN = 0x1,
		COMPLETION_OBJECT = 0x2,
	};
	struct CommandCallback_t
	{
		union
		{
			FnCommandCallbackContext_t m_fnContext;
			FnCommandCallbackVoid_t m_fnVoid;
			FnCommandCallback_t m_fnCommand;
			ICommandCallback *m_pObject;
		};
		uint8_t m_nKind;
	};
	void SetUp( const char *pName, const char *pHelpString, int64_t flags, const CommandCallback_t &callback,
		bool bHasCallback );

	union
	{
		FnCommandCompletionCallback m_fnCompletionCallback;
		ICommandCompletionCallback *m_pCommandCompletionCallback;
	};
	uint8_t m_nCompletionFlags;
	CUtlVector<CommandCallback_t> m_CommandCallbacks;
	ConCommand *m_pParent;
};

// The second base of a variable: what other modules may call on it.
class IConVar
{
public:
	virtual void SetValue( const char *pValue ) = 0;            // 0
	virtual void SetValue( float flValue ) = 0;                 // 1
	virtual void SetValue( int nValue ) = 0;                    // 2
	virtual void SetValue( Color value ) = 0;                   // 3
	virtual const char *GetName() const = 0;                    // 4
	virtual const char *GetBaseVariableName() const = 0;        // 5
	virtual bool HasAnyFlag( int64_t mask ) const = 0;          // 6
	virtual int GetSplitScreenSlot() const = 0;                 // 7
	virtual void SetFlagBits( int64_t flags ) = 0;              // 8

protected:
	~IConVar() = default;
};

// A variable holds its value as text, float and integer at once; reads and
// changes go to the parent (itself for an ordinary variable).
class ConVar : public ConCommandBase, public IConVar
{
public:
	ConVar( const char *pName, const char *pDefaultValue, int64_t flags = 0 );
	ConVar( const char *pName, const char *pDefaultValue, int64_t flags, const char *pHelpString );
	ConVar( const char *pName, const char *pDefaultValue, int64_t flags, const char *pHelpString, bool bMin,
		float fMin, bool bMax, float fMax );
	ConVar( const char *pName, const char *pDefaultValue, int64_t flags, const char *pHelpString,
		FnChangeCallback_t callback );
	ConVar( const char *pName, const char *pDefaultValue, int64_t flags, const char *pHelpString, bool bMin,
		float fMin, bool bMax, float fMax, FnChangeCallback_t callback );
	~ConVar() override;

	bool IsCommandKind() const override;
	bool HasAnyFlag( int64_t mask ) const override;
	void SetFlagBits( int64_t flags ) override;
	void ClearFlagBits( int64_t flags ) override;
	int64_t GetFlagBits() const override;
	const char *GetName() const override;
	const char *GetHelp() const override;
	bool HasBeenRegistered() const override;

	virtual const char *GetBaseVariableName() const override;   // 14
	virtual int GetSplitScreenSlot() const override;            // 15
	virtual void SetValue( const char *pValue ) override;       // 16
	virtual void SetValue( float flValue ) override;            // 17
	virtual void SetValue( int nValue ) override;               // 18
	virtual void SetValue( Color value ) override;              // 19
	virtual float GetFloat() const;                             // 20
	virtual int GetInt() const;                                 // 21
	virtual bool GetBool() const;                               // 22

protected:
	virtual void ApplyStringValue( const char *pValue );        // 23
	virtual void ApplyFloatValue( float flValue );              // 24
	virtual void ApplyIntValue( int nValue );                   // 25
	virtual void ApplyColorValue( Color value );                // 26
	virtual bool ApplyBounds( float &flValue ) const;           // 27
	virtual void StoreStringValue( const char *pNewValue, float flOldValue );   // 28
	using ConCommandBase::Create;
	virtual void Create( const char *pName, const char *pDefaultValue, int64_t flags, const char *pHelpString,
		bool bMin, float fMin, bool bMax, float fMax, FnChangeCallback_t callback );   // 29

public:
	// Inline reads of the parent's fields (the console uses them too).
	const char *GetString() const { return m_pParent->m_pszString ? m_pParent->m_pszString : ""; }
	Color GetColor() const { return Color( uint32_t( m_pParent->m_nValue ) ); }
	const char *GetDefault() const { return m_pParent->m_pszDefaultValue; }
	ConVar *GetParent() const { return m_pParent; }
	bool HasMin() const { return m_pParent->m_bHasMin; }
	bool HasMax() const { return m_pParent->m_bHasMax; }
	float GetMinValue() const { return m_pParent->m_fMinVal; }
	float GetMaxValue() const { return m_pParent->m_fMaxVal; }
	bool GetMinimum( float *pMin ) const
	{
		*pMin = m_pParent->m_fMinVal;
		return m_pParent->m_bHasMin;
	}
	bool GetMaximum( float *pMax ) const
	{
		*pMax = m_pParent->m_fMaxVal;
		return m_pParent->m_bHasMax;
	}
	void ResetToDefault();

	// Duplicates and null callbacks are refused with a warning. bInvoke calls
	// the new callback at once with the current value.
	void InstallChangeCallback( FnChangeCallback_t callback, bool bInvoke = true );
	void RemoveChangeCallback( FnChangeCallback_t callback );
	int GetChangeCallbackCount() const { return m_pParent->m_fnChangeCallbacks.Count(); }

protected:
	friend struct ConVarLayoutCheck;

	ConVar *m_pParent = nullptr;
	const char *m_pszDefaultValue = nullptr;
	char *m_pszString = nullptr;
	int32_t m_StringLength = 0;   // allocated bytes, terminator included
	float m_fValue = 0.0f;
	int32_t m_nValue = 0;         // a colour keeps red, green, blue, alpha in its bytes, in that order
	bool m_bHasMin = false;
	float m_fMinVal = 0.0f;
	bool m_bHasMax = false;
	float m_fMaxVal = 0.0f;
	CUtlVector<FnChangeCallback_t> m_fnChangeCallbacks;
};

// A further player's copy of a variable.
class CSplitScreenAddedConVar : public ConVar
{
public:
	CSplitScreenAddedConVar( int nSplitScreenSlot, const char *pName, const ConVar *pBaseVar,
		const char *pDefaultValue, int64_t flags, const char *pHelpString = nullptr );

	const char *GetBaseVariableName() const override;
	int GetSplitScreenSlot() const override;
	const ConVar *GetBaseVar() const { return m_pBaseVar; }

private:
	const ConVar *m_pBaseVar;
	int32_t m_nSplitScreenSlot;
};

// A variable of any module, looked up by name; unknown names resolve to a
// placeholder whose setters do nothing.
class ConVarRef
{
public:
	explicit ConVarRef( const char *pName );
	ConVarRef( const char *pName, bool bIgnoreMissing );
	explicit ConVarRef( IConVar *pConVar );

	void Init( const char *pName, bool bIgnoreMissing );
	bool IsBound() const;
	bool IsValid() const { return IsBound(); }

	bool HasAnyFlag( int64_t mask ) const { return m_pConVar->HasAnyFlag( mask ); }
	const char *GetName() const { return m_pConVar->GetName(); }
	const char *GetBaseName() const { return m_pConVar->GetBaseVariableName(); }
	int GetSplitScreenPlayerSlot() const { return m_pConVar->GetSplitScreenSlot(); }
	float GetFloat() const { return m_pConVarState->GetFloat(); }
	int GetInt() const { return m_pConVarState->GetInt(); }
	bool GetBool() const { return m_pConVarState->GetBool(); }
	Color GetColor() const { return m_pConVarState->GetColor(); }
	const char *GetString() const { return m_pConVarState->GetString(); }
	const char *GetDefault() const { return m_pConVarState->GetDefault(); }
	void SetValue( const char *pValue ) { m_pConVar->SetValue( pValue ); }
	void SetValue( float flValue ) { m_pConVar->SetValue( flValue ); }
	void SetValue( int nValue ) { m_pConVar->SetValue( nValue ); }
	void SetValue( Color value ) { m_pConVar->SetValue( value ); }
	IConVar *GetLinkedConVar() const { return m_pConVar; }
	ConVar *GetLinkedConVarState() const { return m_pConVarState; }

private:
	IConVar *m_pConVar;
	ConVar *m_pConVarState;
};

// References to a variable for the split-screen slots 1 to 4: the name itself,
// then name2, name3 and name4; a missing slot shares slot 1's variable.
class SplitScreenConVarRef
{
public:
	enum
	{
		MAX_SPLITSCREEN_SLOTS = 4,
	};
	explicit SplitScreenConVarRef( const char *pName );
	SplitScreenConVarRef( const char *pName, bool bIgnoreMissing );

	void Init( const char *pName, bool bIgnoreMissing );
	bool IsBound() const;
	bool IsValid() const { return IsBound(); }

	// nSlot counts from 0 for slot 1.
	float GetFloat( int nSlot ) const { return m_Info[nSlot].m_pConVarState->GetFloat(); }
	int GetInt( int nSlot ) const { return m_Info[nSlot].m_pConVarState->GetInt(); }
	bool GetBool( int nSlot ) const { return m_Info[nSlot].m_pConVarState->GetBool(); }
	const char *GetString( int nSlot ) const { return m_Info[nSlot].m_pConVarState->GetString(); }
	const char *GetName( int nSlot ) const { return m_Info[nSlot].m_pConVar->GetName(); }
	void SetValue( int nSlot, const char *pValue ) { m_Info[nSlot].m_pConVar->SetValue( pValue ); }
	void SetValue( int nSlot, float flValue ) { m_Info[nSlot].m_pConVar->SetValue( flValue ); }
	void SetValue( int nSlot, int nValue ) { m_Info[nSlot].m_pConVar->SetValue( nValue ); }
	ConVar *GetLinkedConVarState( int nSlot ) const { return m_Info[nSlot].m_pConVarState; }

private:
	struct ConVarInfo_t
	{
		IConVar *m_pConVar;
		ConVar *m_pConVarState;
	};
	ConVarInfo_t m_Info[MAX_SPLITSCREEN_SLOTS];
};

// Registers every pending object of the module with the console (once, while
// the console is connected); nFlagsToAdd are set on each. A null accessor
// registers through the console itself.
void RegisterModuleConCommands( int64_t nFlagsToAdd = 0, IConCommandBaseAccessor *pAccessor = nullptr );
// Takes all of the module's objects back from the console.
void UnregisterModuleConCommands();
// For owners of commands that end before the module does.
void UnregisterConCommand( ConCommandBase *pCommandBase );

// Prints one line describing a variable or command through ConMsg.
void ConVar_PrintDescription( const ConCommandBase *pVar );
// A heap copy of a text (a one-byte empty text for null or ""), freed with delete[].
char *CopyConsoleString( const char *pFrom );

// A console command bound to a member function of an object: the command is its own
// callback (and completion callback), so the console reaches the object through it.
// Destroying it unregisters the command first.
template <class T>
class CConCommandMemberAccessor : public ConCommand, public ICommandCallback, public ICommandCompletionCallback
{
public:
	typedef void ( T::*FnMemberCommandCallback_t )( const CCommandContext &context, const CCommand &command );
	typedef void ( T::*FnMemberCommandCompletionCallback_t )( const char *pPartial, CUtlVector<CUtlHeapString> &completions );

	CConCommandMemberAccessor( T *pOwner, const char *pName, FnMemberCommandCallback_t callback, const char *pHelpString = nullptr,
		int64_t flags = 0, FnMemberCommandCompletionCallback_t completionFunc = nullptr )
		: ConCommand( pName, static_cast<ICommandCallback *>( this ), pHelpString, flags,
			  completionFunc ? static_cast<ICommandCompletionCallback *>( this ) : nullptr ),
		  m_pOwner( pOwner ),
		  m_Func( callback ),
		  m_CompletionFunc( completionFunc )
	{
	}
	~CConCommandMemberAccessor() override { UnregisterConCommand( this ); }

	void SetOwner( T *pOwner ) { m_pOwner = pOwner; }
	T *GetOwner() const { return m_pOwner; }

	void CommandCallback( const CCommandContext &context, const CCommand &command ) override
	{
		if ( m_pOwner && m_Func )
			( m_pOwner->*m_Func )( context, command );
	}
	int CommandCompletionCallback( const char *pPartial, CUtlVector<CUtlHeapString> &completions ) override
	{
		if ( !m_pOwner || !m_CompletionFunc )
			return 0;
		( m_pOwner->*m_CompletionFunc )( pPartial, completions );
		return completions.Count();
	}

private:
	T *m_pOwner;
	FnMemberCommandCallback_t m_Func;
	FnMemberCommandCompletionCallback_t m_CompletionFunc;
};
