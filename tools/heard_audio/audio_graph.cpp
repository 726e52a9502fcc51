/*
 * Wires a source pin through a Sample Grabber into an audio renderer, so that the callback sees
 * the samples on their way to being played. The renderer is either placed by hand or chosen by the
 * graph's own Render, whose connection is then undone to make room for the grabber. Both ways end
 * with the renderer's free input pin, and the rest is shared. On failure the text is in error and
 * filters already added stay in the graph.
 */
#include "audio_graph.h"

#include <cstdio>

#include "graph_helpers.h"

namespace heard {

namespace {

// Hands hr back unchanged, so a caller can report and return in one statement; E_FAIL ends the
// text with "failed (0x80004005)".
HRESULT Failed(std::string& error, const char* what, HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    error = std::string(what) + " failed (" + code + ")";
    return hr;
}

}  // namespace

HRESULT RenderToAudio(IGraphBuilder* graph, IPin* sourceOut, ISampleGrabberCB* callback,
                      RendererChoice choice, AudioGraph& out, std::string& error) {
    // Render alone would answer only that it could not render; the cause is
    // in whether the renderer can be made at all.
    HRESULT hr = CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  out.renderer.PutVoid());
    if (FAILED(hr)) {
        Failed(error, "creating the audio renderer", hr);
        error += ": no audio device; is a sound server running and PULSE_SERVER set?";
        return hr;
    }
    kit::ComPtr<IPin> rendererIn;
    if (choice == RendererChoice::Placed) {
        out.rendererName = L"DirectSound Renderer";
        if (FAILED(hr = graph->AddFilter(out.renderer.Get(), out.rendererName.c_str())))
            return Failed(error, "adding the audio renderer", hr);
        rendererIn = kit::FirstPin(out.renderer.Get(), PINDIR_INPUT);
        if (!rendererIn) return Failed(error, "finding the audio renderer's pin", E_FAIL);
    } else {
        // The instance made above only proved that a renderer can be created; from here on the one
        // Render picks counts.
        out.renderer.Reset();
        if (FAILED(hr = graph->Render(sourceOut)))
            return Failed(error, "IGraphBuilder::Render on the source's pin", hr);
        if (FAILED(hr = sourceOut->ConnectedTo(rendererIn.Put())))
            return Failed(error, "finding what Render connected", hr);
        PIN_INFO info{};
        if (FAILED(hr = rendererIn->QueryPinInfo(&info))) return Failed(error, "IPin::QueryPinInfo", hr);
        // QueryPinInfo returns pFilter with a reference that the caller owns, so the pointer takes
        // that one over.
        out.renderer = kit::ComPtr<IBaseFilter>::Adopt(info.pFilter);
        CLSID chosen{};
        out.renderer->GetClassID(&chosen);
        FILTER_INFO filterInfo{};
        out.renderer->QueryFilterInfo(&filterInfo);
        // QueryFilterInfo also adds a reference to the graph, which would keep it alive if not
        // released.
        if (filterInfo.pGraph) filterInfo.pGraph->Release();
        out.rendererName = filterInfo.achName;
        // A converter placed between source and renderer would be the connected filter here, and
        // is refused too.
        if (!IsEqualCLSID(chosen, CLSID_DSoundRender) && !IsEqualCLSID(chosen, CLSID_AudioRender)) {
            error = "Render connected the pin to a filter that is not an audio renderer";
            return E_FAIL;
        }
        // Disconnect breaks only the side it is given, so both pins need the call before either
        // can be connected again.
        if (FAILED(hr = graph->Disconnect(sourceOut)) || FAILED(hr = graph->Disconnect(rendererIn.Get())))
            return Failed(error, "disconnecting to insert the grabber", hr);
    }

    out.grabber = kit::CreateRuntimeFilter(kit::kSampleGrabber);
    if (!out.grabber) return Failed(error, "creating the Sample Grabber", E_FAIL);
    if (FAILED(hr = graph->AddFilter(out.grabber.Get(), L"Grabber")))
        return Failed(error, "adding the grabber", hr);
    kit::ComPtr<ISampleGrabber> grabber;
    if (FAILED(hr = out.grabber->QueryInterface(IID_ISampleGrabber, grabber.PutVoid())))
        return Failed(error, "ISampleGrabber", hr);
    grabber->SetBufferSamples(FALSE);
    grabber->SetOneShot(FALSE);
    // Method 0 selects SampleCB; 1 would select BufferCB.
    if (FAILED(hr = grabber->SetCallback(callback, 0)))
        return Failed(error, "ISampleGrabber::SetCallback", hr);
    kit::ComPtr<IPin> grabberIn = kit::FirstPin(out.grabber.Get(), PINDIR_INPUT);
    kit::ComPtr<IPin> grabberOut = kit::FirstPin(out.grabber.Get(), PINDIR_OUTPUT);
    if (!grabberIn || !grabberOut) return Failed(error, "finding the grabber's pins", E_FAIL);
    // ConnectDirect adds no filters in between, so the pins must agree on a media type themselves.
    if (FAILED(hr = graph->ConnectDirect(sourceOut, grabberIn.Get(), nullptr)))
        return Failed(error, "connecting the source to the grabber", hr);
    if (FAILED(hr = graph->ConnectDirect(grabberOut.Get(), rendererIn.Get(), nullptr)))
        return Failed(error, "connecting the grabber to the renderer", hr);
    return S_OK;
}

}  // namespace heard
