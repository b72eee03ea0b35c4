// Runs one realistic stream through handle_event once, for counting
// instructions under callgrind (the counts repeat from run to run where
// timings on a shared machine do not):
//
//   valgrind --tool=callgrind --toggle-collect='zelk::FeatureExtractor::handle_event*' \
//       build/bench/extractor_realistic_count MIX
//
// MIX is 0 for the realistic mix, 1 prices, 2 trades, 3 book deltas (with the
// stream's snapshots). Prints the number of events handled; the collected
// total divided by it is the inclusive cost of one handle_event.
// `make perf-count` (tests/tools/perf_count.py) runs all four.
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "realistic_stream.hpp"

int main(int argc, char** argv) {
    using namespace zelk;
    const long mix = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (argc != 2 || mix < 0 || mix > 3) {
        std::fputs("usage: extractor_realistic_count MIX (0 all, 1 prices, 2 trades, 3 deltas)\n",
                   stderr);
        return 2;
    }
    const Symbol s = *intern("bench-realistic");
    std::vector<Event> events = bench::mixed_stream(s, 1 << 16, static_cast<bench::Mix>(mix));
    std::optional<FeatureExtractor> extractor = bench::realistic_extractor(s);
    for (Event& e : events) {
        if (!extractor->handle_event(std::move(e))) {
            std::fputs("event refused\n", stderr);
            return 1;
        }
    }
    std::printf("%zu\n", events.size());
    return 0;
}
