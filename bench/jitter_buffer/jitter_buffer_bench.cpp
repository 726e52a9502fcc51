// Cost per sample of moving audio through PcmJitterBuffer, beside memcpy of
// the same bytes and boost::lockfree::spsc_queue<int16_t> bulk push/pop.
//   *_PushThenRead: one thread, a 160-sample push (one 20 ms host packet)
//                   followed by a read of the same 160 samples.
//   *_Stream:       a producer thread pushing 160-sample packets and a
//                   consumer thread reading up to 8192 samples at a time
//                   (the stream's 16384-byte media sample), each pinned to
//                   a core of its own.
// Run with --benchmark_repetitions=N to get the median of N runs.
// The jitter buffer is primed to a 500-sample backlog out of prebuffering
// (1000 pushed, 500 read with delivered false), so every timed read hands out
// audio; the single-thread loop keeps that backlog constant.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

#include <benchmark/benchmark.h>
#include <boost/lockfree/spsc_queue.hpp>

#include "pcm_jitter_buffer.h"

namespace {

constexpr std::uint32_t kPacket = 160;  // samples per push
constexpr std::uint32_t kSlots = 8001;  // the stream's ring
constexpr std::uint32_t kBacklog = 500;  // > 400: out of prebuffering
constexpr std::uint32_t kReadRoom = 8192;  // samples per stream read
constexpr std::uint64_t kStreamSamples = 1u << 22;  // per stream iteration

WAVEFORMATEX StreamFormat() {
    WAVEFORMATEX format{};
    PcmJitterBuffer::GetWaveFormat(&format);
    return format;
}

std::vector<std::int16_t> Source(std::size_t count) {
    std::vector<std::int16_t> source(count);
    for (std::size_t i = 0; i < count; ++i) source[i] = static_cast<std::int16_t>(i % 32767 + 1);
    return source;
}

// The n-th processor the process may run on (wrapping), for pinning the two
// sides of a stream to separate cores.
int AllowedCpu(int n) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
    const int count = CPU_COUNT(&allowed);
    if (count == 0) return -1;
    n %= count;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed) && n-- == 0) return cpu;
    return -1;
}

// Pins the calling thread to one processor for its lifetime in scope and
// restores the earlier mask afterwards.
class PinnedThread {
public:
    explicit PinnedThread(int cpu) {
        pthread_getaffinity_np(pthread_self(), sizeof previous_, &previous_);
        if (cpu < 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    }
    ~PinnedThread() { pthread_setaffinity_np(pthread_self(), sizeof previous_, &previous_); }
    PinnedThread(const PinnedThread&) = delete;
    PinnedThread& operator=(const PinnedThread&) = delete;

private:
    cpu_set_t previous_;
};

const int kConsumerCpu = AllowedCpu(2);
const int kProducerCpu = AllowedCpu(3);

void PerSample(benchmark::State& state, std::uint64_t samplesPerIteration) {
    const auto samples = static_cast<std::int64_t>(state.iterations() * samplesPerIteration);
    state.SetItemsProcessed(samples);
    state.SetBytesProcessed(samples * 2);
    state.counters["per_sample"] = benchmark::Counter(
        static_cast<double>(samples), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- (a) one thread: push 160, read 160 ---------------------------------

void BM_JitterBuffer_PushThenRead(benchmark::State& state) {
    const WAVEFORMATEX format = StreamFormat();
    PcmJitterBuffer ring;
    ring.Allocate(&format);
    const auto source = Source(1000);
    std::vector<std::int16_t> destination(1000);
    std::uint32_t bytes = 2000;
    ring.Write(source.data(), &bytes);
    bytes = 2 * (1000 - kBacklog);
    ring.Read(&format, destination.data(), &bytes, false);
    if (ring.IsPrebuffering() || bytes != 2 * (1000 - kBacklog)) state.SkipWithError("priming failed");

    // A count the compiler cannot see, as in the filter, where counts come
    // from the host and the media sample (a constant lets it open-code the
    // ring's copies in ways the filter never runs).
    std::uint32_t packetBytes = 2 * kPacket;
    benchmark::DoNotOptimize(packetBytes);
    for (auto _ : state) {
        std::uint32_t in = packetBytes;
        ring.Write(source.data(), &in);
        std::uint32_t out = packetBytes;
        ring.Read(&format, destination.data(), &out, true);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
        if (in != 2 * kPacket || out != 2 * kPacket) {
            state.SkipWithError("ring left its steady backlog");
            break;
        }
    }
    if (ring.IsPrebuffering()) state.SkipWithError("reads were not audio");
    PerSample(state, kPacket);
}

void BM_Memcpy_PushThenRead(benchmark::State& state) {
    // A plain array used as a ring of whole packets, read three packets
    // (480 samples) behind the writes, like the primed jitter buffer.
    constexpr std::uint32_t kPackets = kSlots / kPacket;  // 50
    const auto source = Source(1000);
    std::vector<std::int16_t> middle(kPackets * kPacket), destination(1000);
    // A size the compiler cannot see, so both copies call the library's
    // memcpy as the ring does (a constant size is open-coded differently).
    std::size_t bytes = 2 * kPacket;
    benchmark::DoNotOptimize(bytes);
    std::uint32_t packet = 0;
    for (auto _ : state) {
        std::memcpy(middle.data() + packet * kPacket, source.data(), bytes);
        benchmark::ClobberMemory();
        const std::uint32_t behind = (packet + kPackets - 3) % kPackets;
        std::memcpy(destination.data(), middle.data() + behind * kPacket, bytes);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
        packet = packet + 1 == kPackets ? 0 : packet + 1;
    }
    PerSample(state, kPacket);
}

void BM_BoostSpsc_PushThenRead(benchmark::State& state) {
    boost::lockfree::spsc_queue<std::int16_t> queue(kSlots - 1);
    const auto source = Source(1000);
    std::vector<std::int16_t> destination(1000);
    queue.push(source.data(), kBacklog);
    // The same hidden count as the jitter buffer gets.
    std::size_t packet = kPacket;
    benchmark::DoNotOptimize(packet);
    for (auto _ : state) {
        const std::size_t in = queue.push(source.data(), packet);
        const std::size_t out = queue.pop(destination.data(), packet);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
        if (in != kPacket || out != kPacket) {
            state.SkipWithError("queue left its steady backlog");
            break;
        }
    }
    PerSample(state, kPacket);
}

// ---- (b) two threads: a producer and a consumer ---------------------------

void BM_JitterBuffer_Stream(benchmark::State& state) {
    const WAVEFORMATEX format = StreamFormat();
    const auto source = Source(kPacket);
    std::vector<std::int16_t> destination(kReadRoom);
    PinnedThread consumerCore(kConsumerCpu);
    for (auto _ : state) {
        PcmJitterBuffer ring;
        ring.Allocate(&format);
        std::atomic<bool> done{false};
        // The producer pushes until the consumer has what it wants; packets
        // the full ring does not take are offered again.
        std::thread producer([&] {
            PinnedThread producerCore(kProducerCpu);
            while (!done.load(std::memory_order_relaxed)) {
                std::uint32_t in = 2 * kPacket;
                ring.Write(source.data(), &in);
                if (in == 0) std::this_thread::yield();
            }
        });
        std::uint64_t received = 0;
        bool delivered = false;
        while (received < kStreamSamples) {
            const std::uint32_t before = ring.ReadIndex();
            std::uint32_t out = 2 * kReadRoom;
            ring.Read(&format, destination.data(), &out, delivered);
            delivered = true;
            const std::uint32_t after = ring.ReadIndex();
            if (after != before) received += after > before ? after - before : kSlots - before + after;
            else std::this_thread::yield();
            benchmark::DoNotOptimize(destination.data());
        }
        done = true;
        producer.join();
    }
    PerSample(state, kStreamSamples);
}

void BM_Memcpy_Stream(benchmark::State& state) {
    const auto source = Source(kPacket);
    std::vector<std::int16_t> middle(kSlots), destination(kReadRoom);
    for (auto _ : state) {
        // The same bytes as the stream: in as packets, out as large reads.
        std::size_t packetBytes = 2 * kPacket;
        benchmark::DoNotOptimize(packetBytes);
        std::uint64_t moved = 0;
        while (moved < kStreamSamples) {
            std::uint32_t filled = 0;
            while (filled + kPacket <= kReadRoom && filled + kPacket < kSlots) {
                std::memcpy(middle.data() + filled, source.data(), packetBytes);
                filled += kPacket;
            }
            benchmark::ClobberMemory();
            std::memcpy(destination.data(), middle.data(), 2 * filled);
            benchmark::DoNotOptimize(destination.data());
            benchmark::ClobberMemory();
            moved += filled;
        }
    }
    PerSample(state, kStreamSamples);
}

void BM_BoostSpsc_Stream(benchmark::State& state) {
    const auto source = Source(kPacket);
    std::vector<std::int16_t> destination(kReadRoom);
    PinnedThread consumerCore(kConsumerCpu);
    for (auto _ : state) {
        boost::lockfree::spsc_queue<std::int16_t> queue(kSlots - 1);
        std::atomic<bool> done{false};
        std::thread producer([&] {
            PinnedThread producerCore(kProducerCpu);
            while (!done.load(std::memory_order_relaxed))
                if (queue.push(source.data(), kPacket) == 0) std::this_thread::yield();
        });
        std::uint64_t received = 0;
        while (received < kStreamSamples) {
            const std::size_t out = queue.pop(destination.data(), kReadRoom);
            if (out == 0) std::this_thread::yield();
            received += out;
            benchmark::DoNotOptimize(destination.data());
        }
        done = true;
        producer.join();
    }
    PerSample(state, kStreamSamples);
}

}  // namespace

BENCHMARK(BM_JitterBuffer_PushThenRead);
BENCHMARK(BM_Memcpy_PushThenRead);
BENCHMARK(BM_BoostSpsc_PushThenRead);
BENCHMARK(BM_JitterBuffer_Stream)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy_Stream)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoostSpsc_Stream)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
