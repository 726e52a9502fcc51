#include "piece_locator.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <iterator>

namespace heard {

namespace {

// The interpolation kernel, sinc(d) under a Hann window 16 samples wide,
// tabulated at 1/512 of a sample over d in [-8, 8] (linear in between).
constexpr int kKernelSteps = 512;
const std::vector<float>& Kernel() {
    static const std::vector<float> table = [] {
        constexpr double kPi = 3.14159265358979323846;
        std::vector<float> t(16 * kKernelSteps + 2, 0.0f);
        for (size_t i = 0; i <= 16 * kKernelSteps; ++i) {
            const double d = double(i) / kKernelSteps - 8;
            t[i] = d == 0 ? 1.0f : float(std::sin(kPi * d) / (kPi * d) * (0.5 + 0.5 * std::cos(kPi * d / 8)));
        }
        return t;
    }();
    return table;
}

// Normalised cross-correlation of one piece against the recording at every
// start in [from, to]; the window's energy slides along with the start.
class PieceSearch {
public:
    // The piece pushed[first, first + n) as it sounds when played `rate`
    // times as long and starting `offset` samples (less than one) late:
    // round(n * rate) samples, each interpolated between the pushed samples
    // by a Hann-windowed sinc of 16 taps.
    PieceSearch(const std::vector<int16_t>& pushed, uint64_t first, uint32_t n, double rate,
                const std::vector<int16_t>& heard, double offset = 0)
        : heard_(heard) {
        constexpr int kTaps = 8;  // each side
        const std::vector<float>& kernel = Kernel();
        n_ = uint32_t(std::lround(n * rate));
        piece_.resize(n_);
        for (uint32_t j = 0; j < n_; ++j) {
            const double x = double(first) + (double(j) - offset) / rate;
            const int64_t k0 = int64_t(std::floor(x));
            double v = 0;
            if (x == double(k0)) {
                v = pushed[size_t(std::clamp<int64_t>(k0, 0, int64_t(pushed.size()) - 1))];
            } else {
                for (int64_t k = k0 - kTaps + 1; k <= k0 + kTaps; ++k) {
                    const double at = (x - double(k) + kTaps) * kKernelSteps;
                    const size_t i = size_t(at);
                    const double weight = kernel[i] + (kernel[i + 1] - kernel[i]) * (at - double(i));
                    v += pushed[size_t(std::clamp<int64_t>(k, 0, int64_t(pushed.size()) - 1))] * weight;
                }
            }
            piece_[j] = int32_t(std::lround(v));
        }
        for (uint32_t k = 0; k < n_; ++k) energy_ += double(piece_[k]) * piece_[k];
    }

    // The coefficient at one start.
    double At(int64_t start) const {
        if (start < 0 || start + int64_t(n_) > int64_t(heard_.size()) || energy_ == 0) return -2;
        const int16_t* y = heard_.data() + start;
        double window = 0;
        int64_t dot = 0;
        for (uint32_t k = 0; k < n_; ++k) {
            window += double(y[k]) * y[k];
            dot += int64_t(piece_[k]) * y[k];
        }
        return window > 0.5 ? double(dot) / std::sqrt(energy_ * window) : -2;
    }

    bool Silent() const { return energy_ == 0; }

    // The starts in [from, to] (clipped to the recording) where the
    // coefficient peaks above `floor`, higher than both neighbours, the
    // best first, at most `most` of them.
    struct Peak {
        int64_t start;
        double correlation;
    };
    std::vector<Peak> Search(int64_t from, int64_t to, double floor, size_t most) const {
        std::vector<Peak> peaks;
        from = std::max<int64_t>(from, 0);
        to = std::min<int64_t>(to, int64_t(heard_.size()) - int64_t(n_));
        if (to < from || energy_ == 0) return peaks;
        const int16_t* y = heard_.data() + from;
        double window = 0;
        for (uint32_t k = 0; k < n_; ++k) window += double(y[k]) * y[k];
        double before = -2, current = -2;
        for (int64_t start = from; start <= to + 1; ++start, ++y) {
            double c = -2;
            if (start <= to) {
                if (start > from) window += double(y[n_ - 1]) * y[n_ - 1] - double(y[-1]) * y[-1];
                if (window > 0.5) {
                    int64_t dot = 0;
                    for (uint32_t k = 0; k < n_; ++k) dot += int64_t(piece_[k]) * y[k];
                    c = double(dot) / std::sqrt(energy_ * window);
                }
            }
            // `current` is the coefficient at start - 1.
            if (start - 1 > from && start - 1 < to && current >= floor && current > before && current >= c)
                peaks.push_back({start - 1, current});
            before = current;
            current = c;
        }
        std::sort(peaks.begin(), peaks.end(),
                  [](const Peak& a, const Peak& b) { return a.correlation > b.correlation; });
        if (peaks.size() > most) peaks.resize(most);
        return peaks;
    }

private:
    std::vector<int32_t> piece_;
    uint32_t n_ = 0;
    const std::vector<int16_t>& heard_;
    double energy_ = 0;
};

// Where the piece fits best in [from, to], between samples. The piece is
// searched at every whole start four times, made a quarter of a sample
// apart: at 2-3 kHz the coefficient falls from 1 to about 0.8 half a sample
// off the true place, below a place a period of the tone away, so a search
// on whole samples alone would often pick that one. The best peaks of each
// search are then tried a tenth of a sample either way. Sets place and
// coefficient (below -1 when nothing fits).
void Fit(const std::vector<int16_t>& pushed, uint64_t first, uint32_t n, double rate,
         const std::vector<int16_t>& heard, int64_t from, int64_t to, double floor, size_t most,
         double& place, double& correlation) {
    correlation = -2;
    for (int quarter = 0; quarter < 4; ++quarter) {
        const double offset = quarter / 4.0;
        const PieceSearch coarse(pushed, first, n, rate, heard, offset);
        const auto peaks = coarse.Search(from, to, floor, most);
        if (peaks.empty()) continue;
        if (quarter == 0 && peaks.front().correlation > 0.9999) {  // an exact copy: nothing is nearer
            correlation = peaks.front().correlation;
            place = double(peaks.front().start);
            return;
        }
        const PieceSearch early(pushed, first, n, rate, heard, offset - 0.1),
            late(pushed, first, n, rate, heard, offset + 0.1);
        for (const PieceSearch::Peak& p : peaks) {
            const double tried[3] = {early.At(p.start), p.correlation, late.At(p.start)};
            for (int k = 0; k < 3; ++k)
                if (tried[k] > correlation)
                    correlation = tried[k], place = double(p.start) + offset + (k - 1) / 10.0;
        }
    }
}

}  // namespace

std::vector<HeardPiece> LocatePieces(const std::vector<int16_t>& pushed,
                                     const std::vector<PushedPacket>& packets,
                                     const std::vector<int16_t>& heard, const LocatorOptions& options) {
    const uint32_t n = options.pieceSamples;
    // A whole-sample peak is refined when it comes this close to the
    // threshold: between samples the coefficient can be some hundredths
    // higher.
    const double kCandidate = options.minCorrelation - 0.1;
    std::vector<HeardPiece> pieces;
    // Push time of each piece's first sample.
    size_t packet = 0;
    uint64_t packetFirst = 0;
    for (uint64_t first = 0; first + n <= pushed.size(); first += n) {
        while (packet + 1 < packets.size() && packetFirst + packets[packet].samples <= first)
            packetFirst += packets[packet++].samples;
        pieces.push_back({first, packets.empty() ? 0.0 : packets[packet].seconds});
    }

    // The rate at which the recording runs against the pushed audio (heard
    // samples per pushed sample), from the pieces found since the last jump
    // (at most the last 25); it carries over a jump.
    std::deque<const HeardPiece*> run;
    const HeardPiece* last = nullptr;
    double rate = 1;
    uint64_t missed = 0;  // pieces not found since the last one found
    for (HeardPiece& piece : pieces) {
        if (run.size() > 1)
            rate = std::clamp((last->heard - run.front()->heard) / double(last->pushed - run.front()->pushed),
                              0.9, 1.1);
        if (std::all_of(pushed.begin() + ptrdiff_t(piece.pushed),
                        pushed.begin() + ptrdiff_t(piece.pushed + n), [](int16_t v) { return v == 0; }))
            continue;
        double place = 0, correlation = -2;
        // The usual corrections of a resampling path, tried when the rate
        // seen does not fit: a path whose rate moved is found again near
        // the prediction at little cost.
        // Below 0.98: a path that catches up on a surplus, up to 7 % fast.
        constexpr double kTried[] = {1.0, 0.99, 1.01, 0.98, 1.02, 0.97, 0.96, 0.95, 0.94, 0.935};
        if (last) {
            const double distance = double(piece.pushed - last->pushed);
            const int64_t reach = 4 + int64_t(distance * 0.03);
            for (size_t k = 0; k <= std::size(kTried) && correlation < options.minCorrelation; ++k) {
                const double tried = k == 0 ? rate : kTried[k - 1];
                const double predicted = last->heard + distance * tried;
                double p = 0, c = -2;
                Fit(pushed, piece.pushed, n, tried, heard, int64_t(std::floor(predicted)) - reach,
                    int64_t(std::ceil(predicted)) + reach, kCandidate, 4, p, c);
                if (c > correlation) correlation = c, place = p;
                if (correlation >= options.minCorrelation && k > 0)
                    rate = tried, run.clear(), run.push_back(last);
            }
        }
        if (correlation < options.minCorrelation) {
            const int64_t from = int64_t(std::ceil(piece.pushedAt * kRate)) - 1;
            const int64_t to = int64_t((piece.pushedAt + options.maxLatency) * kRate);
            Fit(pushed, piece.pushed, n, rate, heard, from, to, kCandidate, 8, place, correlation);
            // Over the whole stretch the other rates are tried only before
            // any rate was seen, or for every fifth piece missed in a row:
            // a long stretch of audio that was never played (a cut) costs
            // little, and a path lost after its rate moved is found again.
            const bool tryRates = run.size() <= 1 || ++missed % 5 == 0;
            for (double tried : kTried) {
                if (correlation >= options.minCorrelation || !tryRates) break;
                if (tried == rate) continue;
                Fit(pushed, piece.pushed, n, tried, heard, from, to, kCandidate, 8, place, correlation);
                if (correlation >= options.minCorrelation) rate = tried;
            }
            if (correlation >= options.minCorrelation) run.clear();
        }
        if (correlation >= options.minCorrelation) missed = 0;
        if (correlation < options.minCorrelation) continue;
        piece.found = true;
        piece.heard = place;
        piece.correlation = correlation;
        run.push_back(&piece);
        if (run.size() > 25) run.pop_front();
        last = &piece;
    }
    DropStrayPieces(pieces);
    return pieces;
}

void DropStrayPieces(std::vector<HeardPiece>& pieces) {
    constexpr double kStray = 0.003 * kRate;  // samples
    // The last three found pieces kept: `first` and `before` give the rate,
    // `middle` is the one in question, `piece` the one after it.
    HeardPiece* first = nullptr;
    HeardPiece* before = nullptr;
    HeardPiece* middle = nullptr;
    for (HeardPiece& piece : pieces) {
        if (!piece.found) continue;
        if (first && before && middle) {
            const double rate = (before->heard - first->heard) / double(before->pushed - first->pushed);
            auto off = [&](const HeardPiece& p) {
                return std::fabs(p.heard - before->heard - double(p.pushed - before->pushed) * rate);
            };
            if (off(piece) <= kStray && off(*middle) > kStray) {
                middle->found = false;
                middle = &piece;
                continue;
            }
        }
        first = before;
        before = middle;
        middle = &piece;
    }
}

}  // namespace heard
