// Mutation fuzzing of the checkpoint reader.
//
// Valid checkpoints of the realistic extractor and pipeline (sparse and
// dense book, several points of a mixed stream) are cut, bit-flipped, or
// edited in field-sized slots and resealed with a fresh CRC, and given to
// the reader. Each input must be refused with a CheckpointError or restore
// into an object that is sound: its checkpoint reads back, before and after
// further events.
//
// Runs in a process of its own: an accepted edit of a symbol name interns a
// new name. The normal run tries a fixed number of inputs from a fixed seed;
// ZELK_FUZZ_SECONDS=N runs for N seconds instead (the sanitizer build is the
// one to run long) and ZELK_FUZZ_SEED picks another seed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "tests/cpp/checkpoint/checkpoint_support.hpp"
#include "zelk/symbols.hpp"

namespace zelk::testing {
namespace {

struct Seed {
    std::vector<uint8_t> bytes;
    bool pipeline;
};

template <typename Runtime, typename Spec>
void add_seeds(std::vector<Seed>& seeds, const Spec& spec, const std::vector<Event>& events) {
    const std::string json = artifact(spec);
    Runtime runtime = std::move(*spec.build());
    size_t done = 0;
    for (const size_t cut : {size_t{0}, size_t{2}, size_t{300}, events.size()}) {
        for (; done < cut; ++done) step(runtime, events[done]);
        const HostState host{0, cut > 0, {Symbol::global(), *intern("ckpt")}};
        seeds.push_back({save_checkpoint(json, runtime, host), std::is_same_v<Runtime, Pipeline>});
    }
}

std::vector<uint8_t> mutate(std::mt19937_64& rng, std::vector<uint8_t> bytes) {
    const auto below = [&](size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng() % n); };
    static constexpr uint64_t EDGES[] = {0, 1, 2, 3, 7, 0x7F, 0x80, 0xFF, 0xFFFF,
                                         1ull << 31, 0xFFFFFFFF, 1ull << 63, ~0ull};
    const size_t body_from = CHECKPOINT_HEADER_SIZE;
    const size_t body_to = bytes.size() - CHECKPOINT_TRAILER_SIZE;
    switch (rng() % 5) {
        case 0:
            bytes.resize(below(bytes.size()));
            return bytes;
        case 1:
            bytes[below(bytes.size())] ^= static_cast<uint8_t>(1u << (rng() % 8));
            return bytes;
        case 2: {
            // Delete or insert a few bytes, keep the length field true.
            const size_t at = body_from + below(body_to - body_from);
            const size_t n = 1 + below(8);
            if (rng() % 2) {
                bytes.erase(bytes.begin() + at, bytes.begin() + std::min(at + n, body_to));
            } else {
                for (size_t i = 0; i < n; ++i) bytes.insert(bytes.begin() + at, uint8_t(rng()));
            }
            const uint64_t length = bytes.size() - CHECKPOINT_HEADER_SIZE - CHECKPOINT_TRAILER_SIZE;
            for (size_t i = 0; i < 8; ++i) bytes[13 + i] = uint8_t(length >> (8 * i));
            break;
        }
        default: {
            const size_t width = size_t{1} << (rng() % 4);
            const size_t at = body_from + below(body_to - body_from - width);
            const uint64_t value = rng() % 3 ? EDGES[below(std::size(EDGES))] : rng();
            for (size_t i = 0; i < width; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
        }
    }
    reseal(bytes);
    return bytes;
}

// A restored object is sound: its own checkpoint reads back, before and
// after further events.
template <typename Restored>
void exercise(Restored& restored, const std::vector<Event>& events) {
    const auto reads_back = [&](const char* when) {
        const auto bytes = save_checkpoint(restored.spec_json, restored.runtime, restored.host);
        const auto again = restore(bytes, &restored.runtime);
        EXPECT_TRUE(again.has_value())
            << "its own checkpoint " << when << " is refused: " << to_string(again.error());
    };
    reads_back("as restored");
    for (size_t i = 0; i < 40; ++i) step(restored.runtime, events[i * 37 % events.size()]);
    reads_back("after further events");
}

TEST(CheckpointFuzz, MutatedCheckpointsAreRefusedOrWork) {
    const Symbol s = *intern("ckpt");
    const std::vector<Event> events = bench::mixed_stream(s, 900, bench::Mix::All);
    std::vector<Seed> seeds;
    for (const bool dense : {false, true}) {
        add_seeds<FeatureExtractor>(seeds, bench::realistic_spec(s, dense), events);
        add_seeds<Pipeline>(seeds, realistic_pipeline_spec(s, dense), events);
    }

    const char* seconds_text = std::getenv("ZELK_FUZZ_SECONDS");
    const char* seed_text = std::getenv("ZELK_FUZZ_SEED");
    const double seconds = seconds_text ? std::atof(seconds_text) : 0;
    std::mt19937_64 rng(seed_text ? std::strtoull(seed_text, nullptr, 10) : 7);
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    size_t tried = 0, accepted = 0;
    while (seconds > 0 ? elapsed() < seconds : tried < 3000) {
        const Seed& seed = seeds[rng() % seeds.size()];
        const std::vector<uint8_t> input = mutate(rng, seed.bytes);
        ++tried;
        if (seed.pipeline) {
            auto restored = restore_pipeline(input);
            if (restored) ++accepted, exercise(*restored, events);
        } else {
            auto restored = restore_extractor(input);
            if (restored) ++accepted, exercise(*restored, events);
        }
    }
    std::printf("checkpoint fuzz: %zu inputs in %.0f s (%zu restored, %zu refused)\n", tried,
                elapsed(), accepted, tried - accepted);
    EXPECT_GT(accepted, 0u);
    EXPECT_GT(tried - accepted, tried / 2);
}

}  // namespace
}  // namespace zelk::testing
