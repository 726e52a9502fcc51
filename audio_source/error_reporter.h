#pragma once
// Shows the filter's configuration and resource errors to the user.
// Windows: a modal MessageBoxA with no owner, MB_ICONERROR and the caption
// kFilterErrorCaption; it returns when the user closes the box. Native
// builds write "caption: text" to stderr. Tests swap the sink to observe
// what would be shown. Any thread.

extern const char kFilterErrorCaption[];  // "Orm Audio filter error"

// Receives the text and the caption of one error.
using ErrorReportSink = void (*)(const char* text, const char* caption);

// Shows text with the filter's caption through the current sink.
void ReportFilterError(const char* text);

// Installs sink (null restores the platform's own) and returns the previous
// one, so a test can put it back.
ErrorReportSink SetErrorReportSink(ErrorReportSink sink);
