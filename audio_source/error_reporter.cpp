/*
 * Sends error texts to one sink held in an atomic pointer, so swapping it takes no lock.
 */
#include "error_reporter.h"

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdio>
#endif

const char kFilterErrorCaption[] = "Orm Audio filter error";

namespace {

void ShowOnPlatform(const char* text, const char* caption) {
#ifdef _WIN32
    MessageBoxA(nullptr, text, caption, MB_ICONERROR);
#else
    std::fprintf(stderr, "%s: %s\n", caption, text);
#endif
}

std::atomic<ErrorReportSink> currentSink{&ShowOnPlatform};

}  // namespace

void ReportFilterError(const char* text) {
    currentSink.load(std::memory_order_acquire)(text, kFilterErrorCaption);
}

ErrorReportSink SetErrorReportSink(ErrorReportSink sink) {
    // The stored pointer is never null, so ReportFilterError calls it unchecked.
    ErrorReportSink previous = currentSink.exchange(sink ? sink : &ShowOnPlatform, std::memory_order_acq_rel);
    // Null here stands for the platform's sink; passing it back restores that.
    return previous == &ShowOnPlatform ? nullptr : previous;
}
