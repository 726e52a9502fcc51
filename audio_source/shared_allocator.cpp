#include "shared_allocator.h"

#include "com_ptr.h"

bool SharedAllocatorBuffers::PassedOn(IPin* downstream, IMemAllocator* allocator) {
    PIN_INFO info{};
    if (FAILED(downstream->QueryPinInfo(&info)) || !info.pFilter) return false;
    kit::ComPtr<IBaseFilter> filter = kit::ComPtr<IBaseFilter>::Adopt(info.pFilter);
    kit::ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Put())) || !pins) return false;
    kit::ComPtr<IPin> pin;
    while (pins->Next(1, pin.Put(), nullptr) == S_OK) {
        PIN_DIRECTION direction = PINDIR_INPUT;
        if (FAILED(pin->QueryDirection(&direction)) || direction != PINDIR_OUTPUT) continue;
        kit::ComPtr<IPin> next;
        if (FAILED(pin->ConnectedTo(next.Put())) || !next) continue;
        kit::ComPtr<IMemInputPin> input;
        if (FAILED(next->QueryInterface(IID_IMemInputPin, input.PutVoid())) || !input) continue;
        kit::ComPtr<IMemAllocator> used;
        if (SUCCEEDED(input->GetAllocator(used.Put())) && used.Get() == allocator) return true;
    }
    return false;
}

HRESULT SharedAllocatorBuffers::Apply(IPin* downstream, IMemAllocator* allocator) {
    if (!downstream || !allocator) return S_OK;
    ALLOCATOR_PROPERTIES agreed{};
    if (FAILED(allocator->GetProperties(&agreed)) || agreed.cBuffers >= kBuffers) return S_OK;
    if (!PassedOn(downstream, allocator)) return S_OK;
    ALLOCATOR_PROPERTIES request = agreed;
    request.cBuffers = kBuffers;
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(&request, &actual);
}
