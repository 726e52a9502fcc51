#pragma once
// A source in front of the platform's audio renderer, as a host builds it:
// IGraphBuilder::Render on the source's pin lets intelligent connect pick the
// renderer by merit; a Sample Grabber is then spliced in between so that what
// the pin delivers is seen too (it passes samples on as they are). Used by
// the host program and the soak bench; the caller's thread.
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

// `error` names the step that failed; an audio renderer that cannot be
// created at all is told apart, with its likely cause.
HRESULT RenderToAudio(IGraphBuilder* graph, IPin* sourceOut, ISampleGrabberCB* callback, AudioGraph& out,
                      std::string& error);

}  // namespace heard
