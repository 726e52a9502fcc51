#pragma once
// The registration data that a module built on the kit hands to its class
// factory, registration helper and DLL entry routine. Read-only; any thread.
#include <windows.h>
#include <strmif.h>

#include "com_object.h"

namespace kit {

// One filter as the filter mapper is to list it. The pins are the mapper's own
// REGFILTERPINS records, passed to it without conversion.
struct FilterSetup {
    const CLSID* clsid;
    const WCHAR* name;
    DWORD merit;
    UINT pinCount;
    const REGFILTERPINS* pins;
};

// Builds one object of a template's class. Returns the object's inner IUnknown
// with a reference count of 0, or null; stores a failure through hr (which the
// caller sets to S_OK beforehand) when construction went wrong.
using CreateFunction = INonDelegatingUnknown* (*)(IUnknown* outer, HRESULT* hr);

// Called at process attach with TRUE and at detach with FALSE.
using InitRoutine = void (*)(BOOL loading, const CLSID* clsid);

// One creatable class of the module, in the order the kit visits them.
struct FactoryTemplate {
    const WCHAR* name;
    const CLSID* clsid;
    CreateFunction create;
    InitRoutine init;  // may be null
    const FilterSetup* setup;  // null: COM entries only, no filter-mapper entry
};

}  // namespace kit

// Defined by the module: its classes and how many of them the kit visits.
extern const kit::FactoryTemplate FactoryTemplates[];
extern const int FactoryTemplateCount;
