/*
 * Turns a feature extractor document into a validated spec, and a spec back into a document, with
 * JSON text at either end. Reading parses the JSON into the document structs and checks the
 * version. It then expands each indicator into definitions and collects the events their sources
 * consume, requiring them to equal the declared required_events. Length and capacity are checked,
 * and the spec is built with its metadata and then its order books. Each refusal carries the
 * position of the element at fault. Writing groups the definitions by symbol and then by group
 * key, making each definition one output of its indicator, and fills every position with an empty
 * value.
 */
#include "zelk/features/artifacts/feature_extractor_spec.hpp"

#include <map>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "zelk/features/artifacts/early_return.hpp"
#include "zelk/features/artifacts/feature_extractor_document.hpp"
#include "zelk/features/artifacts/feature_kind_text.hpp"
#include "zelk/features/artifacts/indicator_reader.hpp"
#include "zelk/features/artifacts/json_reader.hpp"
#include "zelk/features/artifacts/json_writer.hpp"
#include "zelk/features/artifacts/kind_rules.hpp"
#include "zelk/features/artifacts/serialization.hpp"
#include "zelk/features/group_key.hpp"
#include "zelk/symbols.hpp"

namespace zelk {

namespace {

using namespace artifact;

// ---- Reading ---------------------------------------------------------------

ArtifactResult<Symbol> intern_at(const Located<std::string>& name) {
    // Interning can fail; the error is reported at the name's position.
    auto symbol = intern(name.value);
    if (!symbol) return fail(to_string(symbol.error()), name.position);
    return *symbol;
}

// A Time event must name the global symbol, and no other event may name it. Example: Time with
// symbol "AAPL" is refused. Pairs are compared after interning, so two spellings that intern to
// the same symbol count as a duplicate.
ArtifactResult<RequiredEventSet> read_required_events(const FeatureExtractorDocument& doc) {
    RequiredEventSet declared;
    for (const RequiredEventDocument& e : doc.required_events.value) {
        auto event = parse_event_name(e.event.value);
        if (!event) return fail(event.error().message, e.event.position);
        ZELK_TRY(symbol, intern_at(e.symbol));
        if ((*event == EventKind::Time) != symbol.is_global()) {
            return fail(fmt::format("event {} has invalid symbol {}", quoted(e.event.value),
                                    quoted(e.symbol.value)),
                        e.position);
        }
        if (!declared.insert({symbol, *event}).second) {
            return fail("duplicate normalized required event", e.position);
        }
    }
    return declared;
}

ArtifactResult<ExactDecimal> read_grid_value(const OptionalText& text, std::string_view field,
                                             Position dense_at) {
    // A missing grid value is reported at the dense object, because it has no position of its own.
    // A value that fails to parse is reported at its own text.
    if (!text) return fail(missing_book_parameter(field).message, dense_at);
    auto value = parse_book_decimal(field, text->value);
    if (!value) return fail(value.error().message, text->position);
    return *value;
}

ArtifactResult<std::vector<OrderBookEntry>> read_order_books(const FeatureExtractorDocument& doc) {
    std::vector<OrderBookEntry> books;
    if (!doc.order_books) return books;
    for (const OrderBookDocument& b : doc.order_books->value) {
        // The empty name is refused before interning, with a message specific to books.
        if (b.symbol.value.empty()) {
            return fail("order-book symbol must not be empty", b.symbol.position);
        }
        ZELK_TRY(symbol, intern_at(b.symbol));
        OrderBookConfig config;
        config.buffer_size = b.buffer_size.value;
        config.update_policy = b.update_policy.value;
        if (b.dense) {
            // The grid itself is validated with the other books by with_order_books.
            ZELK_TRY(tick, read_grid_value(b.dense->tick_size, "tick_size", b.dense->position));
            ZELK_TRY(min, read_grid_value(b.dense->min_price, "min_price", b.dense->position));
            ZELK_TRY(max, read_grid_value(b.dense->max_price, "max_price", b.dense->position));
            config.dense = DenseBookConfig{tick, min, max};
        }
        books.push_back(OrderBookEntry{symbol, config});
    }
    return books;
}

ArtifactResult<FeatureExtractorSpec> read_spec(const FeatureExtractorDocument& doc) {
    // The version must match exactly. There is no compatibility range, and older documents are
    // told how to migrate.
    if (doc.version.value != FEATURE_EXTRACTOR_SPEC_VERSION) {
        return fail(fmt::format("unsupported feature-vector spec version {}; expected {}; migrate "
                                "sample averages to field extraction plus sma/ema pipeline "
                                "transformations",
                                quoted(doc.version.value), quoted(FEATURE_EXTRACTOR_SPEC_VERSION)),
                    doc.version.position);
    }

    RequiredEventSet derived;
    std::vector<ReadDefinition> read;
    std::set<Symbol> groups;
    for (const FeatureGroupDocument& group : doc.features.value) {
        if (group.symbol.value.empty()) {
            return fail("feature group symbol must not be empty", group.symbol.position);
        }
        if (group.indicators.value.empty()) {
            return fail(fmt::format("feature group {} must contain at least one indicator",
                                    quoted(group.symbol.value)),
                        group.indicators.position);
        }
        ZELK_TRY(symbol, intern_at(group.symbol));
        // Groups are keyed by interned symbol, so differently written names that intern alike
        // collide here.
        if (!groups.insert(symbol).second) {
            return fail(fmt::format("duplicate normalized symbol group {}",
                                    quoted(resolve_as_string(symbol))),
                        group.symbol.position);
        }
        for (const IndicatorDocument& indicator : group.indicators.value) {
            // Events are derived from each indicator's source before it is expanded, so an
            // indicator that fails expansion returns before its events matter.
            add_required_events(indicator.source, symbol, derived);
            ZELK_TRY(definitions, read_indicator(indicator, symbol));
            for (ReadDefinition& d : definitions) read.push_back(std::move(d));
        }
    }

    ZELK_TRY(declared, read_required_events(doc));
    // The two sets must be equal, so both missing events and extra declared events are refused.
    if (declared != derived) {
        return fail("required_events does not match feature extractor inputs",
                    doc.required_events.position);
    }
    const uint64_t length = doc.length.value;
    // length counts the expanded definitions, not the indicators. Example: one indicator whose
    // read_indicator yields three definitions contributes 3.
    if (length != read.size()) {
        return fail(fmt::format("length {} does not match expanded definition count {}", length,
                                read.size()),
                    doc.length.position);
    }
    const uint64_t capacity = doc.capacity.value;
    if (capacity < length) {
        return fail(fmt::format("capacity {} is smaller than length {}", capacity, length),
                    doc.capacity.position);
    }
    // Books are read only after the feature checks, so feature errors are reported first.
    ZELK_TRY(books, read_order_books(doc));

    std::vector<FeatureDefinition> definitions;
    definitions.reserve(read.size());
    // Positions are dropped from the definitions but kept in read, so a failure can be reported at
    // the definition's output.
    for (const ReadDefinition& d : read) definitions.push_back(d.definition);
    std::optional<std::string> checksum;
    if (doc.checksum) checksum = doc.checksum->value;
    auto spec = FeatureExtractorSpec::with_metadata(std::move(definitions), capacity, checksum);
    if (!spec) {
        // A reserved ID is reported at its output; anything else at the list.
        Position at = doc.features.position;
        if (const auto* arg = spec.error().get_if<err::InvalidArgument>()) {
            if (const auto* r = std::get_if<arg::ReservedFeatureId>(&arg->error.reason)) {
                // The reported index is checked against read before use. An index outside it
                // leaves the position at the features list.
                if (r->definition_index < read.size()) at = read[r->definition_index].position;
            }
        }
        return fail(to_string(spec.error()), at);
    }
    // The books are attached only to a spec that already holds valid definitions.
    auto with_books = std::move(*spec).with_order_books(std::move(books));
    if (!with_books) {
        // Only a document with books can fail here; the list is the position.
        const Position at = doc.order_books ? doc.order_books->position : doc.features.position;
        return fail(to_string(with_books.error()), at);
    }
    return std::move(*with_books);
}

// ---- Writing ---------------------------------------------------------------

std::unexpected<ArtifactError> refuse(std::string message) {
    // Errors found while writing have no source position.
    return std::unexpected(ArtifactError{std::move(message)});
}

Located<std::string> text(std::string_view s) {
    // Written documents have no source, so every position is left default.
    return {std::string(s), {}};
}

SourceDocument source_document(const FeatureKey& key) {
    SourceDocument s;
    // A field source writes its event kind together with the field's member name.
    const auto field_source = [&](ScalarField f) {
        s.type = text("field");
        s.event = text(event_name(event_kind_of(f)));
        s.field = text(field_member_text(f));
    };
    if (key.kind == FeatureKind::Context) {
        s.type = text("context");
    } else if (is_order_book_kind(key.kind)) {
        s.type = text("order_book");
    } else if (key.kind == FeatureKind::Field) {
        // Field kinds take their field from key.field directly. Other kinds take it from
        // key.source, which can also name an event or any event.
        field_source(key.field);
    } else {
        switch (key.source.type) {
            case FeatureSource::Type::Field:
                field_source(key.source.field);
                break;
            case FeatureSource::Type::Event:
                s.type = text("event");
                s.event = text(event_name(key.source.event));
                break;
            case FeatureSource::Type::AnyEvent:
                s.type = text("any_event");
                break;
        }
    }
    return s;
}

ArtifactResult<std::optional<OptionsDocument>> options_document(const FeatureKey& key) {
    OptionsDocument o;
    if (key.kind == FeatureKind::Context) {
        o.name = text(key.name);
    } else if (is_timed_kind(key.kind)) {
        ZELK_TRY(aggregation, format_duration(key.aggregation));
        o.aggregation = text(aggregation);
    } else if (key.kind == FeatureKind::TimeSinceFirstEventOfDay) {
        o.utc_offset = text(format_utc_offset(key.utc_offset_ms));
    } else if (const QueryParameters q = query_parameters(key.kind); q.any()) {
        o.side = text(external_name(key.side));
        if (q.price) o.price = text(key.price.to_normalized_string());
        if (q.size) o.size = text(key.size.to_normalized_string());
        if (q.range) {
            o.from_price = text(key.price.to_normalized_string());
            o.to_price = text(key.price_to.to_normalized_string());
        }
        if (q.n_levels) o.n_levels = Located<uint64_t>{key.n_levels, {}};
    } else {
        // An empty optional means the indicator is written with no options object at all.
        return std::optional<OptionsDocument>{};
    }
    return std::optional<OptionsDocument>{std::move(o)};
}

ArtifactResult<OutputDocument> output_document(const FeatureDefinition& definition) {
    const FeatureKey& key = definition.key;
    OutputDocument o;
    // Each shape stores its parameter in a different output member. A Lag writes key.window as
    // lag, and time windows are formatted as duration text.
    switch (output_shape(key.kind)) {
        case OutputShape::Scalar:
            break;
        case OutputShape::SampleWindow:
            o.window = Located<WindowValue>{key.window, {}};
            break;
        case OutputShape::Lag:
            o.lag = Located<uint64_t>{key.window, {}};
            break;
        case OutputShape::TimeWindow:
        case OutputShape::SingleTimeWindow: {
            ZELK_TRY(window, format_duration(key.window_duration));
            o.window = Located<WindowValue>{std::move(window), {}};
            break;
        }
        case OutputShape::Depth:
            o.n_levels = Located<uint64_t>{key.n_levels, {}};
            break;
    }
    // An ID is written only when it differs from the one derived from the key, so default IDs stay
    // implicit.
    if (definition.id != feature_id_from_key(key)) o.id = text(definition.id);
    return o;
}

ArtifactResult<IndicatorDocument> indicator_document(const FeatureKey& key) {
    IndicatorDocument ind;
    ind.kind = text(kind_text(key));
    ind.source = source_document(key);
    if (requires_warmup(key.kind)) ind.warmup_policy = Located<WarmupPolicy>{key.warmup, {}};
    ZELK_TRY(options, options_document(key));
    ind.options = std::move(options);
    // Outputs is set to an empty list so that write_document can append to it through outputs->.
    ind.outputs = Located<std::vector<OutputDocument>>{{}, {}};
    return ind;
}

// Builds the (symbol name, event name) pairs the definitions consume.
void collect_required_events(const FeatureKey& key,
                             std::set<std::pair<std::string, std::string_view>>& events) {
    // The key's own symbol name is resolved once and reused. Only the global symbol added for
    // AnyEvent needs resolving again.
    const std::string name = resolve_as_string(key.symbol);
    const auto add = [&](Symbol symbol, EventKind event) {
        events.insert({symbol == key.symbol ? name : resolve_as_string(symbol), event_name(event)});
    };
    // Context features consume no events.
    if (key.kind == FeatureKind::Context) return;
    if (is_order_book_kind(key.kind)) {
        // Book kinds depend on both the delta and the snapshot events of their symbol.
        add(key.symbol, EventKind::OrderBookDelta);
        add(key.symbol, EventKind::OrderBookSnapshot);
    } else if (key.kind == FeatureKind::Field) {
        add(key.symbol, event_kind_of(key.field));
    } else {
        switch (key.source.type) {
            case FeatureSource::Type::Field:
                add(key.symbol, event_kind_of(key.source.field));
                break;
            case FeatureSource::Type::Event:
                add(key.symbol, key.source.event);
                break;
            case FeatureSource::Type::AnyEvent:
                // AnyEvent sources depend on the global Time event, whatever the key's symbol.
                add(Symbol::global(), EventKind::Time);
                break;
        }
    }
}

ArtifactResult<FeatureExtractorDocument> write_document(const FeatureExtractorSpec& spec) {
    FeatureExtractorDocument doc;
    doc.version = text(FEATURE_EXTRACTOR_SPEC_VERSION);
    doc.capacity = {spec.capacity(), {}};
    doc.length = {spec.definitions().size(), {}};
    if (spec.checksum()) doc.checksum = text(*spec.checksum());

    // A sorted set removes duplicate events, so required_events is written in sorted order, each
    // pair once.
    std::set<std::pair<std::string, std::string_view>> events;
    // Feature groups are created in the order their symbols first appear among the definitions.
    std::map<Symbol, size_t> group_of_symbol;
    // Per feature group: the indicator index of each group key.
    std::vector<std::unordered_map<GroupKey, size_t, GroupKeyHash>> indicator_of_group;
    const auto& definitions = spec.definitions();
    for (size_t i = 0; i < definitions.size(); ++i) {
        const FeatureDefinition& definition = definitions[i];
        const FeatureKey& key = definition.key;
        auto grouped = group_key(i, key);
        if (!grouped) return refuse(to_string(grouped.error()));
        // Book kinds cannot be written under the global symbol, because reading refuses empty book
        // scopes and global Time pairs alike.
        if (is_order_book_kind(key.kind) && key.symbol.is_global()) {
            return refuse(fmt::format("{} requires a symbol-specific scope", kind_text(key)));
        }
        collect_required_events(key, events);

        // The new group's index is the current group count, which is the slot it is pushed into
        // just below.
        auto [symbol_it, new_symbol] =
            group_of_symbol.try_emplace(key.symbol, doc.features.value.size());
        if (new_symbol) {
            doc.features.value.push_back(
                FeatureGroupDocument{text(resolve_as_string(key.symbol)), {}, {}});
            indicator_of_group.emplace_back();
        }
        FeatureGroupDocument& group = doc.features.value[symbol_it->second];
        auto& indicators = indicator_of_group[symbol_it->second];
        // Definitions that share a group key become outputs of one indicator. The first one
        // creates it, at the index it is about to occupy.
        auto [it, new_indicator] =
            indicators.try_emplace(grouped->group, group.indicators.value.size());
        if (new_indicator) {
            ZELK_TRY(indicator, indicator_document(key));
            group.indicators.value.push_back(std::move(indicator));
        } else if (group_members_of(key.kind) == GroupMembers::Scalar) {
            return refuse(
                fmt::format("indicator {} has more than one scalar output", kind_text(key)));
        }
        ZELK_TRY(output, output_document(definition));
        // Outputs are appended in definition order, which is the order read_spec expands them back
        // into.
        group.indicators.value[it->second].outputs->value.push_back(std::move(output));
    }
    for (const auto& [symbol, event] : events) {
        doc.required_events.value.push_back(RequiredEventDocument{text(symbol), text(event), {}});
    }
    // An empty book list writes no order_books key, and it reads back as no books.
    if (!spec.order_books().empty()) {
        doc.order_books.emplace();
        for (const OrderBookEntry& entry : spec.order_books()) {
            OrderBookDocument b;
            b.symbol = text(resolve_as_string(entry.symbol));
            b.update_policy = {entry.config.update_policy, {}};
            b.buffer_size = {entry.config.buffer_size, {}};
            if (const auto& grid = entry.config.dense) {
                b.dense = DenseDocument{text(grid->tick_size.to_normalized_string()),
                                        text(grid->min_price.to_normalized_string()),
                                        text(grid->max_price.to_normalized_string()),
                                        {}};
            }
            doc.order_books->value.push_back(std::move(b));
        }
    }
    return doc;
}

}  // namespace

ArtifactResult<std::string> to_json(const FeatureExtractorSpec& spec) {
    // The spec is converted to a document tree first; only then is it printed, so conversion
    // errors come before formatting errors.
    ZELK_TRY(tree, artifact::to_json_value(spec));
    auto written = json::write_pretty(tree);
    if (!written) return refuse(written.error());
    return std::move(*written);
}

ArtifactResult<FeatureExtractorSpec> from_json(std::string_view text) {
    auto tree = json::parse(text);
    // Parse errors are given a location before being returned.
    if (!tree) return std::unexpected(located(tree.error()));
    return artifact::from_json_value(*tree);
}

namespace artifact {

ArtifactResult<json::Value> to_json_value(const FeatureExtractorSpec& spec) {
    ZELK_TRY(doc, write_document(spec));
    return to_value(doc);
}

ArtifactResult<FeatureExtractorSpec> from_json_value(const json::Value& root) {
    // A structural error in the tree is reported before any semantic check in read_spec runs.
    auto doc = read_document(root);
    if (!doc) return std::unexpected(located(doc.error()));
    return read_spec(*doc);
}

}  // namespace artifact

}  // namespace zelk
