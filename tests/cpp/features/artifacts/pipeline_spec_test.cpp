// The model-input pipeline artifact: the exact layout the writer produces,
// byte-identical write -> read -> write over every transformation and stage
// kind, every reader refusal with its exact text (positioned for structural
// faults, bare for the checks that follow), and a stored document that must
// keep loading.
#include "zelk/features/artifacts/pipeline_spec.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/cpp/features/artifacts/artifact_test_support.hpp"
#include "zelk/features/artifacts/feature_extractor_spec.hpp"
#include "zelk/symbols.hpp"

namespace zelk {
namespace {

using testing::ReadCase;
namespace t = transformation;

// The ID that price_only()'s single feature carries under its default ID. Read documents must
// spell it exactly: the reader refuses an input it cannot find in the preceding layout, as the
// "price" case further down shows.
constexpr std::string_view PRICE_ID = "field:symbol=3:btc:source=field.price";

// Interns the symbol the documents write as "btc". Every spec here is built from it, so written
// specs and specs read back compare equal.
Symbol btc() {
    return *intern("btc");
}

// Builds an extractor spec with each key under its default ID. It uses EXPECT rather than ASSERT
// because gtest's ASSERT macros can only return from void functions, so a refusal is recorded and
// the test carries on.
FeatureExtractorSpec raw_spec(std::vector<FeatureKey> keys, size_t capacity,
                              std::optional<std::string> checksum = std::nullopt) {
    std::vector<FeatureDefinition> definitions;
    // The keys are taken by value so that each one can be moved into its definition.
    for (FeatureKey& key : keys) {
        definitions.push_back(FeatureDefinition::with_default_id(std::move(key)));
    }
    auto spec = FeatureExtractorSpec::with_metadata(std::move(definitions), capacity, checksum);
    EXPECT_TRUE(spec.has_value());
    return std::move(*spec);
}

// One price field with capacity 1. This is the same spec the compact RAW text below describes,
// which ReadsACompactDocument checks by equality.
FeatureExtractorSpec price_only() {
    return raw_spec({FeatureKey::field_of(btc(), ScalarField::Price)}, 1);
}

// Wraps PipelineSpec::with_stages. If validation refuses the spec, the error's text is attached to
// the failed expectation, so a bad fixture explains itself.
PipelineSpec make(FeatureExtractorSpec raw, std::vector<TransformerDefinition> transformations,
                  std::vector<FittedStage> stages, size_t capacity,
                  std::optional<std::string> checksum = std::nullopt) {
    auto spec = PipelineSpec::with_stages(std::move(raw), std::move(transformations),
                                          std::move(stages), capacity, std::move(checksum));
    EXPECT_TRUE(spec.has_value()) << to_string(spec.error());
    return std::move(*spec);
}

// Writes, reads back and writes again: the spec must survive unchanged and
// the two texts must be the same bytes. Returns the text.
std::string expect_round_trip(const PipelineSpec& spec) {
    // The first write. On failure the helper returns an empty string, so every find() the caller
    // does on the result also fails.
    const auto text = to_json(spec);
    EXPECT_TRUE(text.has_value()) << text.error().message;
    if (!text) return "";
    const auto back = pipeline_spec_from_json(*text);
    EXPECT_TRUE(back.has_value()) << back.error().message << "\n" << *text;
    // If the read fails, the first text is still returned, so the caller's layout checks run and
    // its failures show beside the read error.
    if (!back) return *text;
    // Each part is compared on its own so that a mismatch points at the part that drifted. The
    // spec as a whole is not compared in one step.
    EXPECT_EQ(back->raw(), spec.raw());
    EXPECT_EQ(back->transformations(), spec.transformations());
    EXPECT_EQ(back->stages(), spec.stages());
    EXPECT_EQ(back->capacity(), spec.capacity());
    EXPECT_EQ(back->checksum(), spec.checksum());
    // The second write must match the first byte for byte. This proves the reader keeps everything
    // the writer emits and that writing is deterministic.
    EXPECT_EQ(to_json(*back), text);
    return *text;
}

TEST(JsonPipelineSpec, WritesTheDocumentInItsFixedLayout) {
    const FeatureId price(PRICE_ID);
    // Three transformation kinds and two stage kinds feed one fixed text. The raw capacity is 1
    // and the model capacity is 2, so the test can tell which capacity lands in which object. The
    // checksum is "c".
    const auto spec = make(price_only(),
                           {t::Ema{price, "ema", 3, WarmupPolicy::FullWindow},
                            t::Lagged{price, "lag", 2},
                            t::StandardScale{price, "z", 0.1, 2.0}},
                           {stage::MinMaxScale{{"ema", "lag", "z"},
                                               {1.0, 0.5, 1e-7},
                                               {0.0, -2.5, 3.0},
                                               Bounds{0.0, 1.0}},
                            stage::Select{{"z"}, {2}}},
                           2, "c");
    const auto text = to_json(spec);
    ASSERT_TRUE(text.has_value()) << text.error().message;
    // Members come in a fixed order with two-space indents, and the checksum comes right after the
    // version. The model length is 1, not 3: the final select keeps only "z". Float 1e-7 is
    // written as "1e-07" and 2.0 keeps its ".0". The clip Bounds become a two-element array.
    EXPECT_EQ(*text, R"({
  "version": "3.0",
  "checksum": "c",
  "feature_extractor": {
    "version": "2.0",
    "capacity": 1,
    "length": 1,
    "required_events": [
      {
        "symbol": "btc",
        "event": "price"
      }
    ],
    "features": [
      {
        "symbol": "btc",
        "indicators": [
          {
            "kind": "field",
            "source": {
              "type": "field",
              "event": "price",
              "field": "value"
            },
            "outputs": [
              {}
            ]
          }
        ]
      }
    ]
  },
  "model_input": {
    "capacity": 2,
    "length": 1,
    "transformations": [
      {
        "type": "ema",
        "input": "field:symbol=3:btc:source=field.price",
        "output": "ema",
        "window": 3,
        "warmup_policy": "full_window"
      },
      {
        "type": "lagged",
        "input": "field:symbol=3:btc:source=field.price",
        "output": "lag",
        "lag_window": 2
      },
      {
        "type": "standard_scale",
        "input": "field:symbol=3:btc:source=field.price",
        "output": "z",
        "mean": 0.1,
        "scale": 2.0
      }
    ],
    "stages": [
      {
        "type": "min_max_scale",
        "outputs": [
          "ema",
          "lag",
          "z"
        ],
        "scale": [
          1.0,
          0.5,
          1e-07
        ],
        "min": [
          0.0,
          -2.5,
          3.0
        ],
        "clip": [
          0.0,
          1.0
        ]
      },
      {
        "type": "select",
        "outputs": [
          "z"
        ],
        "input_indices": [
          2
        ]
      }
    ]
  }
})");
    // The same spec must also survive the read and the second write unchanged.
    expect_round_trip(spec);
}

PipelineSpec every_kind_spec() {
    // Three raw features with capacity 5. The raw checksum holds quotes and non-ASCII text, so
    // escaping is exercised at both levels.
    const FeatureExtractorSpec raw =
        raw_spec({FeatureKey::field_of(btc(), ScalarField::Price),
                  FeatureKey::field_of(btc(), ScalarField::Volume),
                  FeatureKey::context(Symbol::global(), "funding")},
                 5, "raw \"sum\" ✓");
    // The pipeline checksum mixes a quote, a backslash, a newline, non-ASCII text, a tab and the
    // control byte 0x01, so every escape path of the writer runs.
    return testing::every_kind_pipeline(raw, "sha256:\"ab\\c\"\n — Prüfsumme ✓\t\x01");
}

TEST(JsonPipelineSpec, RoundTripsEveryTransformationAndStageKind) {
    const PipelineSpec spec = every_kind_spec();
    // Guards the number of stages the shared helper builds, so the round trip below really covers
    // that many.
    ASSERT_EQ(spec.stages().size(), 10u);
    const std::string text = expect_round_trip(spec);
    // The checksum is written verbatim with JSON's escapes, non-ASCII kept.
    EXPECT_NE(text.find(R"("checksum": "sha256:\"ab\\c\"\n — Prüfsumme ✓\t\u0001")"),
              std::string::npos);
    EXPECT_NE(text.find(R"("checksum": "raw \"sum\" ✓")"), std::string::npos);
    // Floats in their shortest round-trip form, integral ones with ".0".
    for (const char* literal : {"5e-324", "-1.7976931348623157e+308", "1e-300", "-0.0",
                                "123456789.125", "2.2250738585072014e-308", "1e-05"}) {
        // The literal is streamed into the failure message so a miss names the number.
        EXPECT_NE(text.find(literal), std::string::npos) << literal;
    }
    // Optional pairs are written only when present.
    EXPECT_EQ(text.find("\"clip\""), std::string::npos);
    ASSERT_NE(text.find("\"normal_clip\""), std::string::npos);
    // The first and last occurrences are at the same offset, so "normal_clip" appears exactly
    // once.
    EXPECT_EQ(text.find("\"normal_clip\""), text.rfind("\"normal_clip\""));
}

TEST(JsonPipelineSpec, SpecsWithoutStagesWriteAnEmptyList) {
    const FeatureId price(PRICE_ID);
    // One identity transformation, no stages and capacity 3, so the model length is the
    // transformation count, 1.
    const auto unstaged = make(price_only(), {t::Identity{price, "px"}}, {}, 3);
    const std::string text = expect_round_trip(unstaged);
    // "length" is followed directly by "transformations", with no stage-related member between
    // them.
    EXPECT_NE(text.find(R"(    "length": 1,
    "transformations": [)"),
              std::string::npos);
    // An empty stage list is still written, on one line, as the last member of model_input.
    EXPECT_NE(text.find(R"(    "stages": []
  })"),
              std::string::npos);
    // With no checksum, the key is omitted at every level, including inside the raw spec.
    EXPECT_EQ(text.find("checksum"), std::string::npos);

    // Nothing at all: an empty raw spec, no transformations, no stages.
    const auto empty = make(FeatureExtractorSpec::empty(0, std::nullopt), {}, {}, 0);
    const std::string empty_text = expect_round_trip(empty);
    EXPECT_NE(empty_text.find(R"("model_input": {
    "capacity": 0,
    "length": 0,
    "transformations": [],
    "stages": []
  })"),
              std::string::npos);
}

TEST(JsonPipelineSpec, RefusesSpecsItCannotWrite) {
    const Symbol s = btc();
    const auto price = FeatureSource::of_field(ScalarField::Price);
    // This raw spec is built without complaint, but its 1500 ms window is not a multiple of the
    // 1000 ms aggregation. The writer is what refuses it.
    const auto unwritable_raw = raw_spec(
        {FeatureKey::timed(FeatureKind::SmaTimed, s, price, Duration::from_millis(1000),
                           Duration::from_millis(1500), WarmupPolicy::FirstValue)},
        1);
    const auto refused = to_json(make(unwritable_raw, {}, {}, 0));
    ASSERT_FALSE(refused.has_value());
    // The pipeline writer passes the raw writer's error through word for word rather than wrapping
    // it.
    EXPECT_EQ(refused.error().message, to_json(unwritable_raw).error().message);
    EXPECT_EQ(refused.error().message,
              "invalid indicator definition at index 0: timed SMA: window must be an exact "
              "multiple of aggregation 1000ms, got 1500ms");

    // The lone 0xFF byte cannot start a UTF-8 sequence, so the writer refuses the checksum instead
    // of emitting invalid JSON.
    const auto not_utf8 = to_json(make(price_only(), {}, {}, 0, std::string("\xff")));
    ASSERT_FALSE(not_utf8.has_value());
    EXPECT_EQ(not_utf8.error().message, "string is not valid UTF-8");
}

// ---- Reading --------------------------------------------------------------

constexpr std::string_view RAW =
    R"({"version":"2.0","capacity":1,"length":1,)"
    R"("required_events":[{"symbol":"btc","event":"price"}],"features":[{"symbol":"btc",)"
    R"("indicators":[{"kind":"field","source":{"type":"field","event":"price","field":"value"}}]}]})";
// The identity transformation over PRICE_ID with output "px". Every staged document below builds
// on its single output.
constexpr std::string_view IDENTITY =
    R"({"type":"identity","input":"field:symbol=3:btc:source=field.price","output":"px"})";

// A compact document over RAW; `model` is the inside of model_input.
std::string document(std::string_view model, std::string_view version = "3.0",
                     std::string_view raw = RAW, std::string_view tail = "") {
    // Doubled braces are fmt's escapes for literal braces. The tail lands after model_input inside
    // the top object, so extra, duplicate or checksum members can be appended.
    return fmt::format(R"({{"version":"{}","feature_extractor":{},"model_input":{{{}}}{}}})",
                       version, raw, model, tail);
}
// The inside of model_input; `stages` is spliced in as written (with its
// member name, so that it can be left out).
std::string model(std::string_view transformations = IDENTITY,
                  std::string_view stages = R"(,"stages":[])", uint64_t length = 1,
                  uint64_t capacity = 1) {
    // The defaults give length 1 and capacity 1, which match the identity's one output. Passing an
    // empty string for stages drops the member altogether.
    return fmt::format(R"("capacity":{},"length":{},"transformations":[{}]{})", capacity, length,
                       transformations, stages);
}
// A document whose only stage is `stage`, over the identity output "px".
std::string staged(std::string_view stage, uint64_t length = 1, uint64_t capacity = 1) {
    // The defaults fit a stage whose final width is 1. Cases that test the width check pass other
    // numbers.
    return document(model(IDENTITY, fmt::format(R"(,"stages":[{}])", stage), length, capacity));
}
std::string with_transformation(std::string_view transformation) {
    // Replaces the only transformation and keeps an empty stage list, so a fault can only come
    // from that transformation.
    return document(model(transformation));
}

void expect_refused(const std::vector<ReadCase>& cases) {
    // Binds the pipeline reader to the shared case runner. Each case gives a document and its
    // exact message, and structural cases also give the text where the fault should be reported.
    testing::expect_refused(cases,
                            [](std::string_view text) { return pipeline_spec_from_json(text); });
}

TEST(JsonPipelineSpec, ReadsACompactDocument) {
    // No whitespace anywhere: the reader must not depend on the writer's layout.
    const auto spec = pipeline_spec_from_json(document(model()));
    ASSERT_TRUE(spec.has_value()) << spec.error().message;
    // Equality with price_only() shows the reader rebuilt the same default feature IDs from the
    // raw text.
    EXPECT_EQ(spec->raw(), price_only());
    const std::vector<TransformerDefinition> identity = {t::Identity{FeatureId(PRICE_ID), "px"}};
    EXPECT_EQ(spec->transformations(), identity);
    EXPECT_TRUE(spec->stages().empty());
    EXPECT_EQ(spec->capacity(), 1u);
    // No checksum member reads as no checksum.
    EXPECT_EQ(spec->checksum(), std::nullopt);
}

TEST(JsonPipelineSpec, RefusesStructuralFaultsWithTheirPosition) {
    const std::string good = document(model());
    // Edits the first occurrence of `from` in the good document, so each case changes exactly one
    // thing. The top-level version precedes the raw spec's, so "version":"3.0" hits the outer one.
    const auto replace = [&](std::string_view from, std::string_view to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // The allowed names appear in the message in this order, so the list must follow the reader's
    // order exactly.
    const std::string top_fields =
        "expected one of `version`, `checksum`, `feature_extractor`, `model_input`";
    const std::string transformation_tags =
        "expected one of `ema`, `sma`, `identity`, `lagged`, `standard_scale`";
    // A version given as a number is a type error, not a version mismatch. The raw spec's own
    // refusals, such as version 1.0 or a length that disagrees with its features, keep the raw
    // reader's positions. For unsigned members, -1, 1.0 and 1e0 are all refused even when the
    // value is integral. 1e999 overflows a double.
    expect_refused({
        // The document itself.
        {good + " {}", "trailing characters", "{}"},
        {good.substr(0, good.size() - 1), "EOF while parsing an object", "[]}", 0, true},
        {R"({"version":"3.0"})", "missing field `feature_extractor`", "{"},
        {fmt::format(R"({{"version":"3.0","feature_extractor":{}}})", RAW),
         "missing field `model_input`", "{"},
        {document(model(), "3.0", RAW, R"(,"extra":1)"), "unknown field `extra`, " + top_fields,
         R"("extra")"},
        {document(model(), "3.0", RAW, R"(,"version":"3.0")"), "duplicate field `version`",
         R"("version")", 2},
        {replace(R"("version":"3.0")", R"("version":3.0)"),
         "invalid type for `version`: expected a string, found a number", "3.0"},
        {document(model(), "3.0", RAW, R"(,"checksum":7)"),
         "invalid type for `checksum`: expected a string, found a number", "7}"},
        {document(model(), "3.0", "[]"),
         "invalid type for `feature_extractor`: expected an object, found an array", "[]"},
        // The embedded raw spec is read by its own reader, positions included.
        {document(model(), "3.0", R"({"version":"2.0"})"), "missing field `capacity`",
         R"({"version":"2.0"})"},
        {replace(R"("version":"2.0")", R"("version":"1.0")"),
         "unsupported feature-vector spec version \"1.0\"; expected \"2.0\"; migrate sample "
         "averages to field extraction plus sma/ema pipeline transformations",
         R"("1.0")"},
        {replace(R"("length":1,)", R"("length":2,)"),
         "length 2 does not match expanded definition count 1", "2,"},
        // model_input and its numbers.
        {document(R"("length":1,"transformations":[],"stages":[])"), "missing field `capacity`",
         R"({"length")"},
        {document(model(IDENTITY, R"(,"stages":[],"clip":[0,1])")),
         "unknown field `clip`, expected one of `capacity`, `length`, `transformations`, "
         "`stages`",
         R"("clip")"},
        {replace(R"("capacity":1,"length":1,"transformations")",
                 R"("capacity":-1,"length":1,"transformations")"),
         "invalid value for `capacity`: expected an unsigned 64-bit integer, found -1", "-1"},
        {replace(R"("length":1,"transformations")", R"("length":1.0,"transformations")"),
         "invalid value for `length`: expected an unsigned 64-bit integer, found 1.0", "1.0"},
        {replace(R"("length":1,"transformations")", R"("length":1e0,"transformations")"),
         "invalid value for `length`: expected an unsigned 64-bit integer, found 1e0", "1e0"},
        {document(R"("capacity":1,"length":1,"stages":[])"), "missing field `transformations`",
         R"({"capacity":1,"length":1,"stages")"},
        {document(R"("capacity":1,"length":1,"transformations":{},"stages":[])"),
         "invalid type for `transformations`: expected an array, found an object", "{}"},
        // Transformations.
        {with_transformation(R"("identity")"),
         "invalid type for `transformations`: expected an object, found a string",
         R"("identity")"},
        {with_transformation(R"({"input":"a","output":"b"})"), "missing field `type`",
         R"({"input")"},
        {with_transformation(R"({"type":"median","input":"a","output":"b"})"),
         "unknown variant `median` for `type`, " + transformation_tags, R"("median")"},
        {with_transformation(R"({"type":"Identity","input":"a","output":"b"})"),
         "unknown variant `Identity` for `type`, " + transformation_tags, R"("Identity")"},
        {with_transformation(R"({"type":"ema","input":"a","output":"b","window":3})"),
         "missing field `warmup_policy`", R"({"type":"ema")"},
        {with_transformation(
             R"({"type":"sma","input":"a","output":"b","window":3,"warmup_policy":"always"})"),
         "unknown variant `always` for `warmup_policy`, expected `first_value` or "
         "`full_window`",
         R"("always")"},
        {with_transformation(
             R"({"type":"sma","input":"a","output":"b","window":-3,"warmup_policy":"full_window"})"),
         "invalid value for `window`: expected an unsigned 64-bit integer, found -3", "-3"},
        {with_transformation(R"({"type":"lagged","input":"a","output":"b","lag_window":1.5})"),
         "invalid value for `lag_window`: expected an unsigned 64-bit integer, found 1.5", "1.5"},
        {with_transformation(R"({"type":"identity","input":"a","output":"b","window":1})"),
         "unknown field `window`, expected one of `type`, `input`, `output`", R"("window")"},
        {with_transformation(R"({"type":"identity","input":"a","output":null})"),
         "invalid type for `output`: expected a string, found null", "null"},
        {with_transformation(
             R"({"type":"standard_scale","input":"a","output":"b","mean":"0","scale":1})"),
         "invalid type for `mean`: expected a number, found a string", R"("0")"},
        {with_transformation(
             R"({"type":"standard_scale","input":"a","output":"b","mean":0,"scale":1e999})"),
         "invalid value for `scale`: expected a 64-bit float, found 1e999", "1e999"},
        {with_transformation(R"({"type":"standard_scale","input":"a","output":"b","mean":0})"),
         "missing field `scale`", R"({"type":"standard_scale")"},
    });
}

TEST(JsonPipelineSpec, RefusesStructuralFaultsInStages) {
    // The stage tags in the order the reader lists them in its unknown-variant message.
    const std::string stage_tags =
        "expected one of `scalar`, `select`, `standard_scale`, `min_max_scale`, "
        "`power_transform`, `quantile_transform`, `simple_impute`, `pca`";
    // A shared PCA prefix with valid outputs and mean. Each case appends only the part under test.
    const std::string_view pca_head = R"({"type":"pca","outputs":["p"],"mean":[0])";
    // quantiles must be an array of arrays, so the flat [0,1] fails at its first element. clip and
    // normal_clip must be exactly two numbers. A scalar stage's nested transformations use the
    // base tag list. The last case shows structural checks running before the version check.
    expect_refused({
        {document(model(IDENTITY, R"(,"stages":{})")),
         "invalid type for `stages`: expected an array, found an object", "{}"},
        {staged("[]"), "invalid type for `stages`: expected an object, found an array", "[]]"},
        {staged(R"({"type":"robust_scale"})"), "unknown variant `robust_scale` for `type`, " +
                                                   stage_tags,
         R"("robust_scale")"},
        {staged(R"({"type":"select","outputs":["px"],"input_indices":[0],"clip":[0,1]})"),
         "unknown field `clip`, expected one of `type`, `outputs`, `input_indices`",
         R"("clip")"},
        {staged(R"({"type":"select","outputs":["px"]})"), "missing field `input_indices`",
         R"({"type":"select")"},
        {staged(R"({"type":"select","outputs":[1],"input_indices":[0]})"),
         "invalid type for `outputs`: expected a string, found a number", "1]"},
        {staged(R"({"type":"select","outputs":["px"],"input_indices":[-1]})"),
         "invalid value for `input_indices`: expected an unsigned 64-bit integer, found -1",
         "-1"},
        {staged(R"({"type":"standard_scale","outputs":["px"],"mean":0,"scale":[1]})"),
         "invalid type for `mean`: expected an array, found a number", R"(0,"scale")"},
        {staged(R"({"type":"min_max_scale","outputs":["px"],"scale":[1],"min":[0],)"
                R"("clip":[0,1,2]})"),
         "invalid length for `clip`: expected 2 elements, found 3", "[0,1,2]"},
        {staged(R"({"type":"min_max_scale","outputs":["px"],"scale":[1],"min":[0],)"
                R"("clip":[0,"1"]})"),
         "invalid type for `clip`: expected a number, found a string", R"("1")"},
        {staged(R"({"type":"min_max_scale","outputs":["px"],"scale":[1],"min":[0],"clip":1})"),
         "invalid type for `clip`: expected an array, found a number", "1}]"},
        {staged(R"({"type":"power_transform","outputs":["px"],"method":1,"lambdas":[1],)"
                R"("mean":[0],"scale":[1]})"),
         "invalid type for `method`: expected a string, found a number", R"(1,"lambdas")"},
        {staged(R"({"type":"quantile_transform","outputs":["px"],)"
                R"("output_distribution":"normal","quantiles":[0,1],"references":[0,1],)"
                R"("all_nan_input_indices":[],"bounds_threshold":0,"normal_clip":[-5,5]})"),
         "invalid type for `quantiles`: expected an array, found a number", "0,1]"},
        {staged(R"({"type":"quantile_transform","outputs":["px"],)"
                R"("output_distribution":"normal","quantiles":[[0],[1]],"references":[0,1],)"
                R"("all_nan_input_indices":[],"bounds_threshold":0,"normal_clip":[5]})"),
         "invalid length for `normal_clip`: expected 2 elements, found 1", "[5]"},
        {staged(R"({"type":"quantile_transform","outputs":["px"],)"
                R"("output_distribution":"uniform","quantiles":[[0],[1]],"references":[0,1],)"
                R"("all_nan_input_indices":[]})"),
         "missing field `bounds_threshold`", R"({"type":"quantile_transform")"},
        {staged(R"({"type":"simple_impute","outputs":["px"],"retained_input_indices":[0],)"
                R"("replacement_values":[null],"indicator_input_indices":[]})"),
         "invalid type for `replacement_values`: expected a number, found null", "null"},
        {staged(std::string(pca_head) + R"(,"components":[[1],"x"],"output_scale":[1]})"),
         "invalid type for `components`: expected an array, found a string", R"("x")"},
        {staged(std::string(pca_head) + R"(,"components":[[1]]})"),
         "missing field `output_scale`", R"({"type":"pca")"},
        // A scalar stage's transformations are read like the base ones.
        {staged(R"({"type":"scalar","transformations":[{"type":"lag","input":"px"}]})"),
         "unknown variant `lag` for `type`, expected one of `ema`, `sma`, `identity`, "
         "`lagged`, `standard_scale`",
         R"("lag")"},
        {staged(R"({"type":"scalar"})"), "missing field `transformations`",
         R"({"type":"scalar")"},
        // Structure is checked before the version: a faulty stage in a
        // document of another version reports the fault.
        {document(model(IDENTITY, R"(,"stages":[{"type":"pca"}])"), "2.0"),
         "missing field `outputs`", R"({"type":"pca"})"},
    });
}

TEST(JsonPipelineSpec, ChecksTheMeaningInOrderWithoutPositions) {
    // Appended to every version refusal. The expected version is written bare, unlike the quoted
    // given one.
    const std::string migrate =
        "; expected 3.0; migrate sample averages to field extraction plus sma/ema "
        "transformations and re-export";
    // Selects index 0 of the identity's one output under the same name "px", so the final width
    // stays 1.
    const std::string_view select_px = R"({"type":"select","outputs":["px"],"input_indices":[0]})";
    // Builds a quantile stage whose quantile matrix is the given text. Each row has one column for
    // the single input "px".
    const auto quantiles = [](std::string_view column) {
        return fmt::format(R"({{"type":"quantile_transform","outputs":["px"],)"
                           R"("output_distribution":"uniform","quantiles":{},)"
                           R"("references":[0,0.5,1],"all_nan_input_indices":[],)"
                           R"("bounds_threshold":0}})",
                           column);
    };
    // The checks run in a fixed order: version, stages presence, length against content, capacity
    // against length, then the spec's own validation. For example, length 2 with capacity 0
    // reports the length, since that check comes first. Versions "3" and "3.00" fail, so the
    // comparison is on the exact string. Scale 5e-324 fails because its inverse overflows. The
    // second select refers to index 1 when the first leaves width 1.
    expect_refused({
        // The version, quoted and escaped as given; the expected one bare.
        {document(model(), "2.0"), "unsupported model-input spec version \"2.0\"" + migrate},
        {document(model(), "3"), "unsupported model-input spec version \"3\"" + migrate},
        {document(model(), "3.00"), "unsupported model-input spec version \"3.00\"" + migrate},
        {document(model(), R"(3.0\"\n)"),
         R"(unsupported model-input spec version "3.0\"\n")" + migrate},
        // Stages must be there; absent and null are alike, and the version
        // is checked first.
        {document(model(IDENTITY, "")), "missing field model_input.stages"},
        {document(model(IDENTITY, R"(,"stages":null)")), "missing field model_input.stages"},
        {document(model(IDENTITY, ""), "2.0"),
         "unsupported model-input spec version \"2.0\"" + migrate},
        // The length against the content, then the capacity against the length.
        {document(model(IDENTITY, R"(,"stages":[])", 2, 2)),
         "model_input.length 2 does not match transformation count or final stage width 1"},
        {document(model("", R"(,"stages":[])", 1, 1)),
         "model_input.length 1 does not match transformation count or final stage width 0"},
        {staged(select_px, 2, 2),
         "model_input.length 2 does not match transformation count or final stage width 1"},
        {staged(R"({"type":"scalar","transformations":[)" + std::string(IDENTITY) + "]}", 0, 0),
         "model_input.length 0 does not match transformation count or final stage width 1"},
        {document(model(IDENTITY, R"(,"stages":[])", 2, 0)),
         "model_input.length 2 does not match transformation count or final stage width 1"},
        {document(model(IDENTITY, R"(,"stages":[])", 1, 0)),
         "model_input.capacity 0 is smaller than model_input.length 1"},
        // Last, the spec's own validation, with the error's text.
        {document(model(IDENTITY, R"(,"stages":[])", 1, 65536)),
         "invalid argument: feature vector capacity 65536 exceeds the maximum of 65535"},
        {with_transformation(R"({"type":"identity","input":"price","output":"px"})"),
         "invalid transformation definition at index 0: input feature ID does not exist in the "
         "preceding layout"},
        {with_transformation(fmt::format(
             R"({{"type":"standard_scale","input":"{}","output":"z","mean":0,"scale":5e-324}})",
             PRICE_ID)),
         "invalid transformation definition at index 0: standard-scaler inverse scale must be "
         "finite"},
        {staged(quantiles("[[2],[1],[3]]")),
         "invalid pipeline stage 0: QuantileTransformer quantiles must be finite and "
         "nondecreasing per column"},
        {staged(R"({"type":"scalar","transformations":[{"type":"lagged","input":"px",)"
                R"("output":"lag","lag_window":0}]})"),
         "invalid pipeline stage 0: invalid transformation definition at index 0: lag window "
         "must be positive"},
        {staged(R"({"type":"select","outputs":["__reserved_0"],"input_indices":[0]})"),
         "invalid pipeline stage 0: output \"__reserved_0\" is reserved or duplicated"},
        {document(model(IDENTITY,
                        fmt::format(R"(,"stages":[{},{}])", select_px,
                                    R"({"type":"select","outputs":["px"],"input_indices":[1]})"))),
         "invalid pipeline stage 1: selection indices must be nonempty, unique, increasing, and "
         "below 1"},
    });
    // Nondecreasing quantiles with a repeated value pass.
    EXPECT_TRUE(pipeline_spec_from_json(staged(quantiles("[[1],[1],[2]]"))).has_value());
}

TEST(JsonPipelineSpec, OptionalMembersAndNumbers) {
    // Integer scale and min values in float members. The clip text is spliced in after them, or
    // left out.
    const auto min_max = [](std::string_view clip) {
        return staged(fmt::format(
            R"({{"type":"min_max_scale","outputs":["px"],"scale":[2],"min":[-1]{}}})", clip));
    };
    // Reads the document and returns the first stage's clip. std::get assumes that stage is a
    // MinMaxScale.
    const auto clip_of = [](const std::string& text) -> std::optional<Bounds> {
        const auto spec = pipeline_spec_from_json(text);
        EXPECT_TRUE(spec.has_value()) << spec.error().message;
        if (!spec) return std::nullopt;
        return std::get<stage::MinMaxScale>(spec->stages()[0]).clip;
    };
    EXPECT_EQ(clip_of(min_max("")), std::nullopt);
    // An explicit null clip means the same as no clip.
    EXPECT_EQ(clip_of(min_max(R"(,"clip":null)")), std::nullopt);
    EXPECT_EQ(clip_of(min_max(R"(,"clip":[0,1])")), (Bounds{0.0, 1.0}));
    // 1e2 reads as 100.0; exponent notation is accepted in float members, unlike in unsigned ones.
    EXPECT_EQ(clip_of(min_max(R"(,"clip":[-0.5,1e2])")), (Bounds{-0.5, 100.0}));

    // Without clip it is written back without clip; integers in float
    // members read as floats and are written as floats.
    const auto unclipped = pipeline_spec_from_json(min_max(""));
    ASSERT_TRUE(unclipped.has_value());
    const auto& stage = std::get<stage::MinMaxScale>(unclipped->stages()[0]);
    // The integer 2 in the text became the double 2.0.
    EXPECT_EQ(stage.scale, std::vector<double>{2.0});
    const auto written = to_json(*unclipped);
    ASSERT_TRUE(written.has_value());
    // An absent clip stays absent on writing; it is not turned into null.
    EXPECT_EQ(written->find("clip"), std::string::npos);
    // The integers read earlier are written back in float form, as 2.0 and -1.0.
    EXPECT_NE(written->find(R"("scale": [
          2.0
        ],
        "min": [
          -1.0
        ]
      })"),
              std::string::npos)
        << *written;

    // A null checksum is no checksum; a present one is kept verbatim.
    const auto no_checksum = pipeline_spec_from_json(
        document(model(), "3.0", RAW, R"(,"checksum":null)"));
    ASSERT_TRUE(no_checksum.has_value());
    // A null checksum reads as no checksum, the same as leaving the member out.
    EXPECT_EQ(no_checksum->checksum(), std::nullopt);
    const auto checksum = pipeline_spec_from_json(
        document(model(), "3.0", RAW, R"(,"checksum":"a\"b\u00e9")"));
    ASSERT_TRUE(checksum.has_value());
    // The JSON escapes for the quote and the é are decoded into characters. The checksum is not
    // kept as escaped text.
    EXPECT_EQ(checksum->checksum(), "a\"b\u00e9");
}

// The spec the golden document holds: every transformation and stage kind,
// two cells wide where possible.
PipelineSpec golden_spec() {
    // Two raw features with capacity 3 and checksum "raw-1".
    const FeatureExtractorSpec raw = raw_spec(
        {FeatureKey::field_of(btc(), ScalarField::Price),
         FeatureKey::context(Symbol::global(), "funding")},
        3, "raw-1");
    // Transformations refer to raw features by their position in feature_ids(), so the fixture
    // never spells out an ID.
    const std::vector<FeatureId> ids = raw.feature_ids();
    // Width trace: five transformations; select {0,4} leaves 2; the scalers and the power and
    // quantile transforms keep 2; SimpleImpute names 3 outputs; PCA turns those 3 means and one
    // 3-wide component into "pc"; the scalar stage gives 2. Final width 2 fits capacity 4.
    return make(raw,
                {
                    t::Ema{ids[1], "ema", 3, WarmupPolicy::FirstValue},
                    t::Sma{ids[1], "sma", 2, WarmupPolicy::FullWindow},
                    t::Identity{ids[0], "ctx"},
                    t::Lagged{ids[1], "lag", 1},
                    t::StandardScale{ids[1], "z", 100.5, 2.5},
                },
                {
                    stage::Select{{"ema", "z"}, {0, 4}},
                    stage::StandardScale{{"ema", "z"}, {1.5, 0.0}, {2.0, 1.0}},
                    stage::MinMaxScale{{"ema", "z"}, {0.5, 0.25}, {0.0, 0.5}, Bounds{0.0, 1.0}},
                    stage::PowerTransform{{"ema", "z"}, "yeo-johnson", {1.0, 0.5}, {0.0, 0.1},
                                          {1.0, 1.1}},
                    stage::QuantileTransform{{"ema", "z"},
                                             "normal",
                                             {{0.0, -1.0}, {1.0, 1.0}},
                                             {0.0, 1.0},
                                             {},
                                             1e-7,
                                             Bounds{-5.2, 5.2}},
                    stage::SimpleImpute{{"ema", "z", "z_missing"}, {0, 1}, {0.0, 0.0}, {1}},
                    stage::Pca{{"pc"}, {0.0, 0.0, 0.0}, {{0.6, 0.8, 0.0}}, {1.0}},
                    stage::Scalar{{t::Identity{"pc", "pc"},
                                   t::Ema{"pc", "pc_ema", 2, WarmupPolicy::FirstValue}}},
                },
                4, "golden ✓");
}

// A document written by this version of the format, kept as it was written:
// it must keep loading, into this exact spec, and write back byte for byte.
TEST(JsonPipelineSpec, GoldenDocumentKeepsLoading) {
    // The file is located beside this source through __FILE__, so the test needs the source tree
    // at that path when it runs.
    const auto path = std::filesystem::path(__FILE__).parent_path() / "golden" /
                      "model_input_pipeline_3_0.json";
    // Binary mode avoids newline translation, so the bytes compared below are the file's own.
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path;
    std::stringstream contents;
    contents << file.rdbuf();
    std::string text = contents.str();
    // The writer's text ends at the closing brace. A single trailing newline, as editors usually
    // add, is dropped before comparing.
    if (text.ends_with('\n')) text.pop_back();

    const auto spec = pipeline_spec_from_json(text);
    ASSERT_TRUE(spec.has_value()) << spec.error().message;
    // Comparing with the spec built in code catches any change in how the stored document is
    // interpreted, not just a failure to load it.
    EXPECT_EQ(*spec, golden_spec());
    // Writing back must reproduce the stored bytes exactly, so any change to the writer's layout
    // shows up here.
    EXPECT_EQ(to_json(*spec), text);
}

}  // namespace
}  // namespace zelk
