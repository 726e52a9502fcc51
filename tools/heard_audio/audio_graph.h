#pragma once
// A source in front of the platform's audio renderer, either as a host builds
// it (IGraphBuilder::Render on the source's pin lets intelligent connect pick
// the renderer by merit) or with the DirectSound renderer placed in the graph
// and connected directly, which needs no lookup of the audio-renderer
// category (the runtime rebuilds that category on every lookup, and lookups
// by other processes of the prefix at the same time can find it empty). A
// Sample Grabber is spliced in between so that what the pin delivers is seen
// too (it passes samples on as they are). Used by the host program and the
// soak bench; the caller's thread.
#include <windows.h>
#include <dshow.h>
#include <qedit.h>

#include <string>

#include "com_ptr.h"

namespace heard {

struct AudioGraph {
    kit::ComPtr<IBaseFilter> renderer, grabber;
    std::wstring rendererName;
};

enum class RendererChoice { IntelligentConnect, Placed };

// `error` names the step that failed; an audio renderer that cannot be
// created at all is told apart, with its likely cause. A Render that finds
// no renderer fails as it stands: there is no second try.
HRESULT RenderToAudio(IGraphBuilder* graph, IPin* sourceOut, ISampleGrabberCB* callback,
                      RendererChoice choice, AudioGraph& out, std::string& error);

}  // namespace heard
