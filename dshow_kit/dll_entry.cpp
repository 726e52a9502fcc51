/*
 * Tells each class template that has an init routine about process attach and detach; the module
 * handle is stored before the first routine runs, so a routine can already rely on
 * ModuleState::instance.
 */
#include "dll_entry.h"

#include "factory_template.h"
#include "module_state.h"

namespace kit {

BOOL DllEntry(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            // Only process attach and detach matter here, so the loader can skip the per-thread
            // calls.
            DisableThreadLibraryCalls(instance);
            ModuleState::instance = instance;
            for (int i = 0; i < FactoryTemplateCount; ++i) {
                if (FactoryTemplates[i].init) FactoryTemplates[i].init(TRUE, FactoryTemplates[i].clsid);
            }
            break;
        case DLL_PROCESS_DETACH:
            for (int i = 0; i < FactoryTemplateCount; ++i) {
                if (FactoryTemplates[i].init) FactoryTemplates[i].init(FALSE, FactoryTemplates[i].clsid);
            }
            break;
        default: break;
    }
    return TRUE;
}

}  // namespace kit
