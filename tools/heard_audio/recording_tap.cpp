#include "recording_tap.h"

#include <algorithm>
#include <cmath>

namespace heard {

RecordingTap::~RecordingTap() {
    Stop();
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

bool RecordingTap::Open(const std::string& path, std::string& error) {
    // parec keeps writing: share everything.
    file_ = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) {
        error = "cannot open the recording " + path + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    QueryPerformanceFrequency(&frequency_);
    return true;
}

double RecordingTap::Now() const {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart - origin_.QuadPart) / double(frequency_.QuadPart);
}

void RecordingTap::Start(LARGE_INTEGER origin) {
    if (file_ == INVALID_HANDLE_VALUE || running_) return;
    origin_ = origin;
    running_ = true;
    poller_ = std::thread([this] { Poll(); });
}

void RecordingTap::Poll() {
    while (running_) {
        const uint64_t n = Samples();
        const double t = Now();
        if (n > 0) {
            const double candidate = t - double(n) / 8000.0;
            if (!hasAnchor_ || candidate < anchor_) anchor_ = candidate;
            hasAnchor_ = true;
        }
        Sleep(2);
    }
}

void RecordingTap::Stop() {
    running_ = false;
    if (poller_.joinable()) poller_.join();
}

uint64_t RecordingTap::Samples() const {
    LARGE_INTEGER size{};
    if (file_ == INVALID_HANDLE_VALUE || !GetFileSizeEx(file_, &size)) return 0;
    return uint64_t(size.QuadPart) / 2;
}

std::vector<int16_t> RecordingTap::Read() const {
    std::vector<int16_t> samples(static_cast<size_t>(Samples()));
    if (samples.empty()) return samples;
    OVERLAPPED at{};  // from the start, whatever the handle's position
    DWORD got = 0;
    if (!ReadFile(file_, samples.data(), DWORD(samples.size() * 2), &got, &at)) got = 0;
    samples.resize(got / 2);
    return samples;
}

std::vector<int16_t> RecordingTap::ReadFromOrigin() const {
    const std::vector<int16_t> recorded = Read();
    const int64_t lead = std::llround(EarSeconds(0) * 8000.0);
    std::vector<int16_t> samples(size_t(std::max<int64_t>(lead, 0)), 0);
    samples.insert(samples.end(),
                   recorded.begin() +
                       ptrdiff_t(std::min<int64_t>(std::max<int64_t>(-lead, 0), int64_t(recorded.size()))),
                   recorded.end());
    return samples;
}

bool RecordingTap::WaitUntilHeard(const std::vector<int16_t>& pushed, uint64_t from,
                                  DWORD milliseconds) const {
    if (pushed.size() < 32) return true;
    const ULONGLONG until = GetTickCount64() + milliseconds;
    for (;;) {
        const std::vector<int16_t> recorded = Read();
        const auto begin = recorded.begin() + ptrdiff_t(std::min<uint64_t>(from, recorded.size()));
        if (std::search(begin, recorded.end(), pushed.end() - 32, pushed.end()) != recorded.end())
            return true;
        if (GetTickCount64() >= until) return false;
        Sleep(100);
    }
}

bool RecordingTap::WaitForSamples(uint64_t samples, DWORD milliseconds) const {
    const ULONGLONG until = GetTickCount64() + milliseconds;
    while (Samples() < samples) {
        if (GetTickCount64() >= until) return false;
        Sleep(5);
    }
    return true;
}

}  // namespace heard
