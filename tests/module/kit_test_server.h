#pragma once
// The test COM server's class and its one test-only export.
#include <objbase.h>

// {0E6380DE-7477-440F-B386-19B05BB991C4}
DEFINE_GUID(CLSID_KitTestServerObject, 0x0e6380de, 0x7477, 0x440f, 0xb3, 0x86, 0x19, 0xb0, 0x5b, 0xb9, 0x91,
            0xc4);

#define KIT_TEST_SERVER_NAME L"Kit Test Server Filter"

// What the next call of the creation function does; it then goes back to
// KitTestCreation_Normal. Exported as KitTestServer_SetCreationOutcome.
enum KitTestCreationOutcome {
    KitTestCreation_Normal = 0,
    KitTestCreation_NullWithoutFailure = 1,  // returns null, leaves S_OK
    KitTestCreation_NullWithFailure = 2,  // returns null, stores E_ACCESSDENIED
    KitTestCreation_ObjectWithFailure = 3,  // returns an object, stores E_ACCESSDENIED
};
using SetCreationOutcomeFunction = void(WINAPI*)(LONG outcome);
