// Helpers shared by the artifact tests: where a fault sits in a document, a
// table of documents each refused with one exact message, and a pipeline
// spec holding every transformation and stage kind.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zelk/features/pipeline/specs.hpp"

namespace zelk::testing {

// " at line L column C" (columns in characters) of the `occurrence`-th
// `marker` in `text`, or of the character right after it when `after` is set.
inline std::string position_of(std::string_view text, std::string_view marker, int occurrence,
                               bool after) {
    size_t at = text.find(marker);
    for (int i = 0; i < occurrence && at != std::string_view::npos; ++i) {
        at = text.find(marker, at + 1);
    }
    if (at == std::string_view::npos) return "<marker not found>";
    if (after) at += marker.size();
    int line = 1;
    int column = 1;
    for (size_t i = 0; i < at; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++column;
        }
    }
    return fmt::format(" at line {} column {}", line, column);
}

struct ReadCase {
    std::string text;
    std::string message;
    std::string marker;  // the offending text; empty when the message has no position
    int occurrence = 0;
    bool after = false;  // the fault starts right after the marker
};

// Every case is refused by `read(text)` with exactly its message.
template <typename Read>
void expect_refused(const std::vector<ReadCase>& cases, Read read) {
    for (const ReadCase& c : cases) {
        const auto result = read(c.text);
        ASSERT_FALSE(result.has_value()) << c.text;
        const std::string where =
            c.marker.empty() ? "" : position_of(c.text, c.marker, c.occurrence, c.after);
        EXPECT_EQ(result.error().message, c.message + where) << c.text;
    }
}

// Over the first three active IDs of `raw` (it needs at least three): base
// transformations of every kind, then a stage of every kind (two power and
// two quantile transforms, one per method and output distribution), with
// floats at the edges of the double range. Capacity 7 of 5 active cells.
inline PipelineSpec every_kind_pipeline(const FeatureExtractorSpec& raw,
                                        std::optional<std::string> checksum) {
    namespace t = transformation;
    const std::vector<FeatureId> ids = raw.feature_ids();
    std::vector<TransformerDefinition> base = {
        t::Ema{ids[0], "e", 4, WarmupPolicy::FirstValue},
        t::Sma{ids[1], "s", 10000, WarmupPolicy::FullWindow},
        t::Identity{ids[2], "i"},
        t::Lagged{ids[0], "l", 10000},
        t::StandardScale{ids[1], "z", -1.7976931348623157e308, 1e-300},
    };
    std::vector<FittedStage> stages = {
        stage::Select{{"e", "i", "z"}, {0, 2, 4}},
        stage::StandardScale{{"e", "i", "z"}, {0.1, -2.0, 1e300}, {3.0, 0.5, 1e-300}},
        stage::MinMaxScale{{"e", "i", "z"}, {5e-324, 1.0, 0.25}, {0.0, -0.0, 123456789.125},
                           std::nullopt},
        stage::PowerTransform{{"e", "i", "z"}, "yeo-johnson", {0.5, 1.0, -0.25},
                              {0.0, 1.5, -3.0}, {1.0, 2.0, 0.75}},
        stage::PowerTransform{{"e", "i", "z"}, "box-cox", {0.0, 2.0, 1e-5}, {0.0, 0.0, 0.0},
                              {1.0, 1.0, 1.0}},
        stage::QuantileTransform{{"e", "i", "z"},
                                 "normal",
                                 {{-1.0, 0.0, 2.0}, {0.0, 0.0, 2.0}, {1.5, 0.0, 2.5}},
                                 {0.0, 0.5, 1.0},
                                 {1},
                                 1e-7,
                                 Bounds{-5.199337582605575, 5.199337582605575}},
        stage::SimpleImpute{{"e", "z", "missing \"i\""}, {0, 2}, {0.5, -1.0}, {1}},
        stage::Pca{{"pc1", "pc2"},
                   {3.0, -0.5, 0.1},
                   {{0.6, 0.8, 0.0}, {-0.8, 0.6, 2.2250738585072014e-308}},
                   {1.0, 2.5}},
        stage::Scalar{{
            t::Ema{"pc1", "pc1_ema", 2, WarmupPolicy::FullWindow},
            t::Sma{"pc2", "pc2_sma", 3, WarmupPolicy::FirstValue},
            t::Identity{"pc1", "pc1"},
            t::Lagged{"pc2", "pc2_lag", 1},
            t::StandardScale{"pc1", "pc1_z", 0.5, 4.0},
        }},
        stage::QuantileTransform{{"pc1_ema", "pc2_sma", "pc1", "pc2_lag", "pc1_z"},
                                 "uniform",
                                 {{0.0, 1.0, 2.0, 3.0, 4.0}},
                                 {0.0},
                                 {},
                                 0.0,
                                 std::nullopt},
    };
    auto spec = PipelineSpec::with_stages(raw, std::move(base), std::move(stages), 7,
                                          std::move(checksum));
    EXPECT_TRUE(spec.has_value()) << to_string(spec.error());
    return std::move(*spec);
}

}  // namespace zelk::testing
