// Checkpoints of extractors and pipelines: a restored object continues bit
// for bit (cells and masks) from any point of a mixed stream with a sparse
// or dense book, its own checkpoint equals the one it came from, and the
// envelope refuses truncations, trailing bytes, other versions, altered bytes
// and the other class with their messages. Content refusals and mutation
// fuzzing are in tests/python/test_checkpoint.py and
// tests/cpp/isolated/checkpoint_fuzz_test.cpp.
#include <gtest/gtest.h>

#include <vector>

#include "tests/cpp/checkpoint/checkpoint_support.hpp"
#include "zelk/symbols.hpp"

namespace zelk::testing {
namespace {

template <typename Runtime, typename Spec>
void check_continuation(const Spec& spec, const std::vector<Event>& events,
                        std::vector<size_t> cuts) {
    const std::string json = artifact(spec);
    for (const size_t cut : cuts) {
        SCOPED_TRACE(::testing::Message() << "cut at event " << cut);
        Runtime original = std::move(*spec.build());
        for (size_t i = 0; i < cut; ++i) step(original, events[i]);
        const HostState host{1, true, {Symbol::global()}};
        const std::vector<uint8_t> bytes = save_checkpoint(json, original, host);

        auto restored = restore(bytes, static_cast<const Runtime*>(nullptr));
        ASSERT_TRUE(restored) << to_string(restored.error());
        EXPECT_EQ(restored->spec_json, json);
        EXPECT_EQ(restored->host.output_dtype, 1);
        EXPECT_TRUE(restored->host.locked);
        EXPECT_EQ(restored->host.handles, host.handles);
        // Nothing is lost or added on the way: the restored object saves
        // the very same bytes.
        EXPECT_EQ(save_checkpoint(json, restored->runtime, host), bytes);

        Runtime& copy = restored->runtime;
        ASSERT_EQ(observable(copy), observable(original));
        for (size_t i = cut; i < events.size(); ++i) {
            ASSERT_EQ(step(copy, events[i]), step(original, events[i])) << "event " << i;
            ASSERT_EQ(observable(copy), observable(original)) << "event " << i;
        }
    }
}

class CheckpointTest : public ::testing::TestWithParam<bool> {
  protected:
    Symbol s = *intern("ckpt");
    std::vector<Event> events = bench::mixed_stream(s, 1600, bench::Mix::All);
    // Before anything, right after the first snapshot, in the first window,
    // after the second snapshot, and near the end.
    std::vector<size_t> cuts = {0, 1, 37, 520, 1599};
};

TEST_P(CheckpointTest, ExtractorContinuesBitForBit) {
    check_continuation<FeatureExtractor>(bench::realistic_spec(s, GetParam()), events, cuts);
}

TEST_P(CheckpointTest, PipelineContinuesBitForBit) {
    check_continuation<Pipeline>(realistic_pipeline_spec(s, GetParam()), events, cuts);
}

INSTANTIATE_TEST_SUITE_P(SparseAndDense, CheckpointTest, ::testing::Bool());

TEST(CheckpointEnvelope, RefusalsNameWhatIsWrong) {
    const Symbol s = *intern("ckpt");
    const FeatureExtractorSpec spec = bench::realistic_spec(s);
    FeatureExtractor extractor = std::move(*spec.build());
    for (const Event& event : bench::mixed_stream(s, 50, bench::Mix::All)) step(extractor, event);
    const std::vector<uint8_t> good = save_checkpoint(artifact(spec), extractor, HostState{});

    const auto message = [](std::vector<uint8_t> bytes) {
        auto restored = restore_extractor(bytes);
        return restored ? std::string("accepted") : to_string(restored.error());
    };
    std::vector<uint8_t> version = good;
    version[8] = 2;
    std::vector<uint8_t> altered = good;
    altered[good.size() / 2] ^= 0x10;
    std::vector<uint8_t> trailing = good;
    trailing.push_back(0);
    const struct {
        std::vector<uint8_t> bytes;
        std::string message;
    } cases[] = {
        {{}, "invalid checkpoint: the data is not a zelk checkpoint"},
        {{'Z', 'E', 'L'}, "invalid checkpoint: the data is truncated (it ends inside the header)"},
        {{'{', '}'}, "invalid checkpoint: the data is not a zelk checkpoint"},
        {std::vector<uint8_t>(good.begin(), good.begin() + 14),
         "invalid checkpoint: the data is truncated (it ends inside the header)"},
        {std::vector<uint8_t>(good.begin(), good.end() - 1),
         "invalid checkpoint: the data is truncated (it ends inside the payload)"},
        {trailing, "invalid checkpoint: 1 unexpected bytes after the end of the checkpoint"},
        {version, "invalid checkpoint: unsupported format version 2 (this build reads version 1)"},
        {altered, "invalid checkpoint: checksum mismatch (the data was altered or corrupted)"},
    };
    for (const auto& c : cases) EXPECT_EQ(message(c.bytes), c.message);

    auto other = restore_pipeline(good);
    ASSERT_FALSE(other);
    EXPECT_EQ(to_string(other.error()),
              "invalid checkpoint: it holds a FeatureExtractor, not a ModelInputPipeline");

    // Every cut of a checkpoint is refused, and is never taken for another
    // fault than truncation or a missing magic.
    for (size_t n = 0; n < good.size(); n += 1 + n / 64) {
        auto restored = restore_extractor(std::span(good).first(n));
        ASSERT_FALSE(restored) << n;
        EXPECT_TRUE(restored.error().fault == CheckpointFault::Truncated ||
                    restored.error().fault == CheckpointFault::NotACheckpoint)
            << n << ": " << to_string(restored.error());
    }
}

}  // namespace
}  // namespace zelk::testing
