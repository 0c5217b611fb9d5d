// Installation of the library's schema bindings into the host's schema system:
// once per load, in two passes over the registration objects (enums, then
// classes), from the exported InstallSchemaBindings or, when the host never calls
// it, from a post-connect callback once the schema system reports ready.
#pragma once

#include "plin0/plin0_api.h"
#include "resourcefile/resourcerecords.h"
#include "resourcefile/schemasystem.h"

// One registration object per module part; pushed at the front of the list at load.
class CSchemaRegistration
{
public:
	CSchemaRegistration();
	// Installs this object's bindings of the pass (0: enums, 1: classes; others install nothing).
	virtual void InstallBindings( ISchemaSystem *pSchemaSystem, int nPass ) = 0;   // 0

	CSchemaRegistration *m_pNext;

protected:
	~CSchemaRegistration() = default;
};

extern CSchemaRegistration *g_pSchemaRegistrations;

// For every bound type, the binding the schema system keeps for it: a class's
// starts null, an enum's at its own binding; both hold the installed answer after
// installation. Defined for the library's types.
template <class T>
struct SchemaBindingPointer
{
	static ISchemaBinding *s_pBinding;
};

// Answers 0 unless the name is "SchemaSystem_001"; otherwise installs the
// bindings once into the schema system (which becomes g_pSchemaSystem) and answers 1.
DLL_EXPORT int InstallSchemaBindings( const char *pszInterfaceName, ISchemaSystem *pSchemaSystem );
// Installs with the connected schema system when there is one and nothing is installed yet.
void InstallSchemaBindingsLate();
bool AreSchemaBindingsInstalled();
// The library's binding object of a type name (before or after installation), or null.
ISchemaBinding *FindLibrarySchemaBinding( const char *pszTypeName );
// The schema-binding hook a type manager calls before it looks at its binding (empty).
void SchemaBindingHook();

// The library's bound types.
template <> ISchemaBinding *SchemaBindingPointer<TextureDesc_t>::s_pBinding;
template <> ISchemaBinding *SchemaBindingPointer<TextureHeader_t>::s_pBinding;
template <> ISchemaBinding *SchemaBindingPointer<SequenceFloatParam_t>::s_pBinding;
template <> ISchemaBinding *SchemaBindingPointer<SheetSequence_t>::s_pBinding;
template <> ISchemaBinding *SchemaBindingPointer<SheetSequenceFrame_t>::s_pBinding;
template <> ISchemaBinding *SchemaBindingPointer<SheetFrameImage_t>::s_pBinding;
template <> ISchemaBinding *SchemaBindingPointer<Sheet_t>::s_pBinding;
template <> ISchemaBinding *SchemaBindingPointer<RenderInputLayoutField_t>::s_pBinding;
template <> ISchemaBinding *SchemaBindingPointer<VsInputSignatureElement_t>::s_pBinding;
template <> ISchemaBinding *SchemaBindingPointer<VsInputSignature_t>::s_pBinding;
template <> ISchemaBinding *SchemaBindingPointer<TextureSpecificationFlags_t>::s_pBinding;
template <> ISchemaBinding *SchemaBindingPointer<CubeMapFace_t>::s_pBinding;
template <> ISchemaBinding *SchemaBindingPointer<RenderSlotType_t>::s_pBinding;
template <> ISchemaBinding *SchemaBindingPointer<RenderPrimitiveType_t>::s_pBinding;
template <> ISchemaBinding *SchemaBindingPointer<InputLayoutVariation_t>::s_pBinding;
template <> ISchemaBinding *SchemaBindingPointer<RenderMultisampleType_t>::s_pBinding;
