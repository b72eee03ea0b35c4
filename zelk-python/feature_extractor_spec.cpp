// Python bindings of FeatureExtractorSpec and WarmupPolicy.
//
// Every builder method checks its own arguments in a fixed order, builds the
// new definitions, and only then rebuilds the core spec; the object changes
// only when everything succeeded. Checks that need the whole group structure
// (window multiples, sources, duplicates) are the compiler's and run when an
// extractor is built or the spec is saved.
#include "zelk-python/feature_extractor_spec.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include "zelk-python/arguments.hpp"
#include "zelk-python/docstrings/feature_extractor_spec.hpp"
#include "zelk-python/docstrings/warmup_policy.hpp"
#include "zelk-python/module.hpp"
#include "zelk-python/repr.hpp"
#include "zelk-python/owned_items.hpp"
#include "zelk/features/artifacts/feature_extractor_spec.hpp"
#include "zelk/features/artifacts/serialization.hpp"
#include "zelk/features/feature_id.hpp"
#include "zelk/features/feature_key.hpp"
#include "zelk/symbols.hpp"

namespace zelk::python {

namespace nb = nanobind;
using namespace nb::literals;

namespace {

// Context is the only kind a caller may put on the global symbol; the two
// clock kinds always live there and take no symbol argument.
bool allows_global_symbol(FeatureKind kind) {
    // For example, a field on the global symbol gives false, which add_definitions turns into a
    // ValueError, while day_of_week always passes.
    return kind == FeatureKind::Context || kind == FeatureKind::DayOfWeek ||
           kind == FeatureKind::TimeSinceFirstEventOfDay;
}

}  // namespace

// The whole batch is checked before anything changes, and the spec is rebuilt from copies. spec_
// is assigned only after every rebuild step succeeded, so a call that raises leaves the builder as
// it was.
void SpecBuilder::add_definitions(std::vector<FeatureDefinition> added) {
    // The artifact admits per-symbol kinds only on a named symbol: refusing
    // them here keeps every spec the builder accepts writable and readable.
    for (const FeatureDefinition& definition : added) {
        // Every added definition is checked, so one per-symbol key on the global symbol refuses
        // the whole batch, for example every window of a cvd call.
        if (definition.key.symbol.is_global() && !allows_global_symbol(definition.key.kind)) {
            raise_value_error(fmt::format(
                "{} requires a symbol-specific scope; {} is only for context values and the "
                "clock features",
                kind_text(definition.key), quoted(GLOBAL_SYMBOL_NAME)));
        }
    }
    // A copy of the current definitions, extended with the new ones in call order; spec_ itself is
    // untouched so far.
    std::vector<FeatureDefinition> definitions = spec_.definitions();
    definitions.reserve(definitions.size() + added.size());
    for (auto& definition : added) definitions.push_back(std::move(definition));
    // Without an explicit capacity, the capacity follows the definition count: 3 existing plus 2
    // added gives 5. An explicit capacity is passed on unchanged.
    const size_t capacity = capacity_explicit_ ? spec_.capacity() : definitions.size();
    // with_metadata takes only definitions, capacity and checksum, so the old spec's order books
    // are attached again in a second step.
    auto rebuilt = unwrap(FeatureExtractorSpec::with_metadata(std::move(definitions), capacity,
                                                              spec_.checksum()));
    spec_ = unwrap(std::move(rebuilt).with_order_books(spec_.order_books()));
}

// Copies the order-book list, appends the entry and rebuilds. Any refusal comes through unwrap
// before spec_ is replaced, so a failed call changes nothing.
void SpecBuilder::add_order_book(OrderBookEntry entry) {
    std::vector<OrderBookEntry> books = spec_.order_books();
    books.push_back(std::move(entry));
    spec_ = unwrap(spec_.with_order_books(std::move(books)));
}

namespace {

// ---------------------------------------------------------------------------
// Argument parsing

// A feature's symbol: refused when empty (before interning it, so a refused
// call adds no name to the process-wide table), then interned.
Symbol feature_symbol(std::string_view name) {
    if (name.empty()) raise_value_error("symbol must not be empty");
    return intern_symbol(name);
}

// The four scalar fields by their exact (case-sensitive) names.
ScalarField parse_source(std::string_view text) {
    // Matching is exact, so "Price" or " price" is refused with a message that lists the four
    // accepted names.
    if (text == "price") return ScalarField::Price;
    if (text == "volume") return ScalarField::Volume;
    if (text == "trade_price") return ScalarField::TradePrice;
    if (text == "trade_volume") return ScalarField::TradeVolume;
    raise_value_error(fmt::format(
        "invalid `source` {}; expected \"price\", \"volume\", \"trade_price\", or \"trade_volume\"",
        quoted(text)));
}

// Space and the ASCII controls from tab through carriage return, independent of locale.
constexpr bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Strips those characters from both ends only; inner whitespace stays, and the duration parser
// then refuses it.
std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// "{digits}{unit}" after trimming, unit ms, s, m or h; leading zeros and
// zero are accepted (the compiler refuses a zero aggregation).
Duration parse_duration_argument(std::string_view text, std::string_view field) {
    // Only the ends are trimmed, so " 5m " parses while "5 m" leaves " m" as the unit and is
    // refused.
    const std::string_view trimmed = trim(text);
    // Typed to return Duration so each refusal reads as a return statement. It raises, quoting the
    // trimmed text and the field name the caller gave.
    const auto refuse = [&]() -> Duration {
        raise_value_error(fmt::format(
            "invalid `{}` duration {}; use an integer with a unit: \"500ms\", \"1s\", \"5m\", "
            "\"1h\"",
            field, quoted(trimmed)));
    };
    size_t digits = 0;
    uint64_t value = 0;
    while (digits < trimmed.size() && trimmed[digits] >= '0' && trimmed[digits] <= '9') {
        const auto digit = static_cast<uint64_t>(trimmed[digits] - '0');
        // value * 10 + digit fits in uint64_t exactly when value <= (max - digit) / 10, so a digit
        // string too large is refused before it can wrap.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return refuse();
        value = value * 10 + digit;
        ++digits;
    }
    // Text with no leading digit, such as "ms", "-5s" or "+5s", is refused. A bare "5" passes this
    // check but then fails the unit match.
    if (digits == 0) return refuse();
    // The unit is everything after the digits and must match one of four spellings exactly;
    // "5sec", "5S" and "5d" are refused.
    const std::string_view unit = trimmed.substr(digits);
    uint64_t millis_per_unit = 0;
    if (unit == "ms") {
        millis_per_unit = 1;
    } else if (unit == "s") {
        millis_per_unit = 1'000;
    } else if (unit == "m") {
        millis_per_unit = 60'000;
    } else if (unit == "h") {
        millis_per_unit = 3'600'000;
    } else {
        return refuse();
    }
    // A product that would overflow is refused by dividing before multiplying. For example, "90m"
    // gives 90 * 60000 = 5400000 milliseconds.
    if (value > std::numeric_limits<uint64_t>::max() / millis_per_unit) return refuse();
    return Duration::from_millis(value * millis_per_unit);
}

// Every window is parsed before any key is made, so the first bad entry raises and nothing is
// added.
std::vector<Duration> parse_windows(const SequenceArgument<std::string>& windows) {
    std::vector<Duration> parsed;
    parsed.reserve(windows.size());
    for (const auto& window : windows) parsed.push_back(parse_duration_argument(window, "windows"));
    return parsed;
}

// "UTC", "" or an optional "UTC" prefix with a fixed offset ("+3", "-05:30").
int64_t parse_tz(std::string_view tz) {
    // The offset parser gets the trimmed text, while the error message quotes the argument as
    // given.
    auto offset = parse_utc_offset(trim(tz));
    if (!offset) {
        raise_value_error(fmt::format(
            "invalid `tz` {}; use \"UTC\" or a fixed offset like \"UTC+3\" or \"-05:30\" (named "
            "zones are not supported: the core has no timezone database)",
            quoted(tz)));
    }
    return *offset;
}

// Each windowed method calls this first, before its symbol or any other argument is read.
void require_windows(size_t count) {
    if (count == 0) raise_value_error("windows must not be empty");
}

// Zero is checked over the whole list before the maximum, so [0, SIZE_MAX] reports "lags must be
// positive". The largest size_t is refused, and every other positive lag passes.
void require_lags(const SequenceArgument<size_t>& lags) {
    if (lags.empty()) raise_value_error("lags must not be empty");
    for (size_t lag : lags) {
        if (lag == 0) raise_value_error("lags must be positive");
    }
    for (size_t lag : lags) {
        if (lag == std::numeric_limits<size_t>::max()) raise_value_error("lags are too large");
    }
}

UpdatePolicy parse_update_policy_argument(std::string_view text) {
    // The accepted spellings are those of parse_update_policy; the message names monotonic and
    // contiguous.
    if (auto policy = parse_update_policy(text)) return *policy;
    raise_value_error("update_policy must be monotonic or contiguous");
}

// An explicit id is used as given, with no check here; otherwise the key supplies its default ID.
FeatureDefinition with_id(FeatureKey key, const std::optional<std::string>& id) {
    if (id) return FeatureDefinition{*id, std::move(key)};
    return FeatureDefinition::with_default_id(std::move(key));
}

// ---------------------------------------------------------------------------
// Builder methods. Each returns the same object.

using Self = SpecBuilder&;

// One definition with its default ID, added through add_definitions with its checks and its
// all-or-nothing update.
void add_one(Self self, FeatureKey key) {
    std::vector<FeatureDefinition> added;
    added.push_back(FeatureDefinition::with_default_id(std::move(key)));
    self.add_definitions(std::move(added));
}

// make_key is called with each index from 0 to count - 1, and all the keys go to one
// add_definitions call. A group such as the windows of one call is therefore added or refused as a
// whole.
template <typename MakeKey>
void add_each(Self self, size_t count, MakeKey&& make_key) {
    std::vector<FeatureDefinition> added;
    added.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        added.push_back(FeatureDefinition::with_default_id(make_key(i)));
    }
    self.add_definitions(std::move(added));
}

// The symbol is checked and interned before the definition is built; name is moved into the key.
Self context(Self self, std::string_view symbol, std::string name,
             const std::optional<std::string>& id) {
    const Symbol interned = feature_symbol(symbol);
    std::vector<FeatureDefinition> added;
    added.push_back(with_id(FeatureKey::context(interned, std::move(name)), id));
    self.add_definitions(std::move(added));
    return self;
}

// The symbol is checked before the source, so with an empty symbol and a bad source the symbol
// error is the one raised.
Self field(Self self, std::string_view symbol, std::string_view source,
           const std::optional<std::string>& id) {
    const Symbol interned = feature_symbol(symbol);
    const ScalarField parsed = parse_source(source);
    std::vector<FeatureDefinition> added;
    added.push_back(with_id(FeatureKey::field_of(interned, parsed), id));
    self.add_definitions(std::move(added));
    return self;
}

// Windows are checked, then the symbol. Each window value goes straight into one key, and all the
// keys share the trade-event source and the warmup.
Self cvd(Self self, std::string_view symbol, const SequenceArgument<uint64_t>& windows,
         const WarmupPolicyArgument& warmup) {
    require_windows(windows.size());
    const Symbol interned = feature_symbol(symbol);
    add_each(self, windows.size(), [&](size_t i) {
        return FeatureKey::cvd(interned, FeatureSource::of_event(EventKind::Trade), windows[i],
                               warmup.value);
    });
    return self;
}

// Lags are checked, then the symbol, then the source. Each lag gives one key on the chosen field,
// and log chooses log returns over simple ones.
Self returns(Self self, std::string_view symbol, const SequenceArgument<size_t>& lags,
             std::string_view source, bool log) {
    require_lags(lags);
    const Symbol interned = feature_symbol(symbol);
    const ScalarField parsed = parse_source(source);
    add_each(self, lags.size(), [&](size_t i) {
        return FeatureKey::returns(interned, FeatureSource::of_field(parsed), lags[i], log);
    });
    return self;
}

// Same order as cvd, with the source parsed after the symbol. Each window gives one volatility key
// on that field.
Self volatility(Self self, std::string_view symbol, const SequenceArgument<uint64_t>& windows,
                std::string_view source, const WarmupPolicyArgument& warmup) {
    require_windows(windows.size());
    const Symbol interned = feature_symbol(symbol);
    const ScalarField parsed = parse_source(source);
    add_each(self, windows.size(), [&](size_t i) {
        return FeatureKey::volatility(interned, FeatureSource::of_field(parsed), windows[i],
                                      warmup.value);
    });
    return self;
}

// The timed kinds over a scalar field: SmaTimed and VolatilityTimed.
template <FeatureKind Kind>
Self timed_field(Self self, std::string_view symbol, std::string_view aggregation,
                 const SequenceArgument<std::string>& windows, std::string_view source,
                 const WarmupPolicyArgument& warmup) {
    // Checks run in this order: windows present, symbol, source, aggregation, then each window. So
    // with both an empty symbol and a bad aggregation, the symbol error is raised.
    require_windows(windows.size());
    const Symbol interned = feature_symbol(symbol);
    const ScalarField parsed_source = parse_source(source);
    const Duration parsed_aggregation = parse_duration_argument(aggregation, "aggregation");
    const std::vector<Duration> parsed_windows = parse_windows(windows);
    // All keys of one call share the symbol, source, aggregation and warmup and differ only in the
    // window. Aggregation "1s" with windows ["1m", "5m"] adds two keys, with windows of 60000 and
    // 300000 ms.
    add_each(self, parsed_windows.size(), [&](size_t i) {
        return FeatureKey::timed(Kind, interned, FeatureSource::of_field(parsed_source),
                                 parsed_aggregation, parsed_windows[i], warmup.value);
    });
    return self;
}

// The timed kinds over classified trades: ObvTimed, TradeVolumeTimed, VwapTimed.
template <FeatureKind Kind>
Self timed_trade(Self self, std::string_view symbol, std::string_view aggregation,
                 const SequenceArgument<std::string>& windows, const WarmupPolicyArgument& warmup) {
    // Works like timed_field but takes no source argument; the source is fixed to trade events.
    require_windows(windows.size());
    const Symbol interned = feature_symbol(symbol);
    const Duration parsed_aggregation = parse_duration_argument(aggregation, "aggregation");
    const std::vector<Duration> parsed_windows = parse_windows(windows);
    add_each(self, parsed_windows.size(), [&](size_t i) {
        return FeatureKey::timed(Kind, interned, FeatureSource::of_event(EventKind::Trade),
                                 parsed_aggregation, parsed_windows[i], warmup.value);
    });
    return self;
}

// A single key with its default ID; the only check is on the symbol.
Self vpt(Self self, std::string_view symbol) {
    const Symbol interned = feature_symbol(symbol);
    add_one(self, FeatureKey::vpt(interned, FeatureSource::of_event(EventKind::Trade)));
    return self;
}

// Takes one window rather than a list, so there is no empty-list check. Aggregation is parsed
// before the window, and this parser accepts zero for either.
Self trade_count_timed(Self self, std::string_view symbol, std::string_view aggregation,
                       std::string_view window, const WarmupPolicyArgument& warmup) {
    const Symbol interned = feature_symbol(symbol);
    const Duration parsed_aggregation = parse_duration_argument(aggregation, "aggregation");
    const Duration parsed_window = parse_duration_argument(window, "window");
    add_one(self, FeatureKey::timed(FeatureKind::TradeCountTimed, interned,
                                    FeatureSource::of_event(EventKind::Trade), parsed_aggregation,
                                    parsed_window, warmup.value));
    return self;
}

// Always on the global symbol with any event as source, which allows_global_symbol admits.
Self day_of_week(Self self) {
    add_one(self, FeatureKey::day_of_week(Symbol::global(), FeatureSource::any_event()));
    return self;
}

// The tz text becomes a fixed offset stored in the key; the binding's default is "UTC".
Self time_since_first_event_of_day(Self self, std::string_view tz) {
    const int64_t offset = parse_tz(tz);
    add_one(self, FeatureKey::time_since_first_event_of_day(Symbol::global(),
                                                            FeatureSource::any_event(), offset));
    return self;
}

// Order books ---------------------------------------------------------------

Self configure_order_book(Self self, std::string_view symbol, std::string_view update_policy,
                          NotBool<size_t> buffer_size) {
    // The update policy is parsed before the symbol is checked, so a bad policy is reported first.
    // The empty-symbol check has its own message rather than feature_symbol's.
    const UpdatePolicy policy = parse_update_policy_argument(update_policy);
    if (symbol.empty()) raise_value_error("order-book symbol must not be empty");
    const Symbol interned = intern_symbol(symbol);
    self.add_order_book(
        OrderBookEntry{interned, OrderBookConfig{buffer_size.value, std::nullopt, policy}});
    return self;
}

template <FeatureKind Kind>
Self book_scalar(Self self, std::string_view symbol) {
    // The symbol is checked inside the argument list; the kind, fixed per binding, picks which
    // book scalar the key names.
    add_one(self, FeatureKey::book_scalar(Kind, feature_symbol(symbol)));
    return self;
}

Self book_imbalance(Self self, std::string_view symbol, const SequenceArgument<uint64_t>& n_levels) {
    // Valid means one to sixteen depths, none of them zero. [1, 5, 10] adds three keys, while [],
    // seventeen depths or [1, 0] are refused with the same message before the symbol is read.
    const bool valid = !n_levels.empty() && n_levels.size() <= 16 &&
                       std::ranges::none_of(n_levels, [](uint64_t n) { return n == 0; });
    if (!valid) raise_value_error("imbalance requires one to sixteen positive depths");
    const Symbol interned = feature_symbol(symbol);
    add_each(self, n_levels.size(),
             [&](size_t i) { return FeatureKey::book_imbalance(interned, n_levels[i]); });
    return self;
}

// OrderBookLevelSize and OrderBookDepthUntilPrice.
template <FeatureKind Kind>
Self book_price_query(Self self, std::string_view symbol, std::string_view side,
                      std::string_view price) {
    // The price is parsed first, then the symbol, then the side, so a bad price is reported ahead
    // of an empty symbol.
    const ExactDecimal parsed_price = parse_book_value(price);
    const Symbol interned = feature_symbol(symbol);
    const Side parsed_side = parse_book_side_argument(side);
    add_one(self, FeatureKey::book_price_query(Kind, interned, parsed_side, parsed_price));
    return self;
}

// OrderBookNthPrice and OrderBookNthSize.
template <FeatureKind Kind>
Self book_nth(Self self, std::string_view symbol, std::string_view side,
              NotBool<uint64_t> n_levels_argument) {
    const uint64_t n_levels = n_levels_argument.value;
    // A zero depth is refused before the symbol check; any positive count passes here.
    if (n_levels == 0) raise_value_error("n_levels must be positive");
    const Symbol interned = feature_symbol(symbol);
    const Side parsed_side = parse_book_side_argument(side);
    add_one(self, FeatureKey::book_nth(Kind, interned, parsed_side, n_levels));
    return self;
}

// The three OrderBookDepthUntilSize kinds.
template <FeatureKind Kind>
Self book_size_query(Self self, std::string_view symbol, std::string_view side,
                     std::string_view size) {
    const ExactDecimal parsed_size = parse_book_value(size);
    // A zero target size is refused right after parsing, before the symbol and side are read.
    if (parsed_size.is_zero()) raise_value_error("target size must be positive");
    const Symbol interned = feature_symbol(symbol);
    const Side parsed_side = parse_book_side_argument(side);
    add_one(self, FeatureKey::book_size_query(Kind, interned, parsed_side, parsed_size));
    return self;
}

Self book_volume_between(Self self, std::string_view symbol, std::string_view side,
                         std::string_view from_price, std::string_view to_price) {
    const ExactDecimal from = parse_book_value(from_price);
    const ExactDecimal to = parse_book_value(to_price);
    // Written as not-less-than so that equal bounds are refused too: "100" to "100" raises, while
    // "100" to "101" passes. The comparison is on the parsed decimals, not on the text.
    if (!(from < to)) raise_value_error("from_price must be less than to_price");
    const Symbol interned = feature_symbol(symbol);
    const Side parsed_side = parse_book_side_argument(side);
    add_one(self, FeatureKey::book_volume_between(interned, parsed_side, from, to));
    return self;
}

// Construction, JSON and read access ----------------------------------------

void construct(SpecBuilder* self, const std::optional<IntArgument>& capacity,
               std::optional<std::string> checksum) {
    // capacity.has_value() records whether a capacity was given. Without one, add_definitions lets
    // the capacity follow the definition count; with one, the given value is kept.
    new (self) SpecBuilder(
        unwrap(FeatureExtractorSpec::empty(capacity_argument(capacity), std::move(checksum))),
        capacity.has_value());
}

// A parse failure raises a ValueError with the parser's message, and no builder is made.
SpecBuilder spec_from_json(std::string_view json) {
    auto spec = from_json(json);
    if (!spec) raise_value_error(spec.error().message);
    // A spec read from JSON counts as having an explicit capacity, so adding definitions keeps the
    // loaded capacity.
    return SpecBuilder(std::move(*spec), true);
}

// Serialisation errors become a ValueError with the serialiser's message.
std::string spec_to_json(const SpecBuilder& self) {
    auto text = to_json(self.spec());
    if (!text) raise_value_error(text.error().message);
    return std::move(*text);
}

// The current spec's IDs, returned to Python as a list.
std::vector<std::string> feature_ids(const SpecBuilder& self) { return self.spec().feature_ids(); }

// WarmupPolicy --------------------------------------------------------------

std::string_view python_name(WarmupPolicy policy) {
    // Any policy other than FirstValue is named FULL_WINDOW here.
    return policy == WarmupPolicy::FirstValue ? "FIRST_VALUE" : "FULL_WINDOW";
}

namespace spec_doc = doc::feature_extractor_spec;

}  // namespace

void add_warmup_policy(nb::module_& m) {
    // A plain class rather than an enum: its repr is "WarmupPolicy.FULL_WINDOW"
    // and its members compare equal only to policies of the same value.
    using Policy = WarmupPolicyArgument;
    nb::class_<Policy> cls(m, "WarmupPolicy", doc::warmup_policy::CLASS);
    // __int__, __index__ and __hash__ all return the policy's integer value, so policies that
    // compare equal also hash alike.
    cls.def("__repr__",
            [](Policy policy) { return fmt::format("WarmupPolicy.{}", python_name(policy.value)); })
        .def("__int__", [](Policy policy) { return static_cast<int>(policy.value); })
        .def("__index__", [](Policy policy) { return static_cast<int>(policy.value); })
        .def("__hash__", [](Policy policy) { return static_cast<int>(policy.value); })
        .def(
            "__eq__", [](Policy a, Policy b) { return a.value == b.value; }, nb::is_operator())
        .def(
            "__ne__", [](Policy a, Policy b) { return a.value != b.value; }, nb::is_operator());
    // Class-level properties rather than stored instances: an instance kept
    // in its own type's dictionary would be a reference cycle through the type.
    cls.def_prop_ro_static(
           "FIRST_VALUE", [](nb::handle) { return Policy{WarmupPolicy::FirstValue}; },
           doc::warmup_policy::FIRST_VALUE)
        .def_prop_ro_static(
            "FULL_WINDOW", [](nb::handle) { return Policy{WarmupPolicy::FullWindow}; },
            doc::warmup_policy::FULL_WINDOW);
}

void add_feature_extractor_spec(nb::module_& m) {
    // With the reference policy, a builder method returning self gives back the existing Python
    // object rather than a copy, so calls chain on one spec.
    constexpr auto reference = nb::rv_policy::reference;
    // A lambda, so each def gets its own warmup argument, defaulting to FULL_WINDOW.
    const auto warmup = [] {
        return nb::arg("warmup") = WarmupPolicyArgument{WarmupPolicy::FullWindow};
    };

    // Some docstrings are formatted at run time; their c_str() pointers are passed to the defs
    // below.
    const spec_doc::FormattedDocs& docs = spec_doc::formatted_docs();

    nb::class_<SpecBuilder> cls(m, "FeatureExtractorSpec", spec_doc::CLASS);
    // capacity and checksum are keyword-only and both default to None.
    cls.def("__init__", &construct, nb::kw_only(), "capacity"_a = nb::none(),
            "checksum"_a = nb::none(), spec_doc::INIT)
        .def_static("from_json", &spec_from_json, "json"_a, spec_doc::FROM_JSON)
        .def("to_json", &spec_to_json, spec_doc::TO_JSON)
        .def("__repr__",
             [](const SpecBuilder& self) {
                 // The repr reports the active count, capacity, IDs and checksum, then appends the
                 // number of configured order books.
                 const FeatureExtractorSpec& spec = self.spec();
                 return describe("FeatureExtractorSpec", spec.active_feature_count(),
                                 spec.capacity(), spec.feature_ids(), spec.checksum(),
                                 fmt::format(" order_books={}", spec.order_books().size()));
             })
        .def(
            "indicator_count",
            [](const SpecBuilder& self) { return self.spec().indicator_count(); },
            spec_doc::INDICATOR_COUNT)
        .def(
            "output_count",
            [](const SpecBuilder& self) { return self.spec().active_feature_count(); },
            spec_doc::OUTPUT_COUNT)
        .def("feature_ids", &feature_ids, spec_doc::FEATURE_IDS)
        .def_prop_ro(
            "capacity", [](const SpecBuilder& self) { return self.spec().capacity(); },
            spec_doc::CAPACITY)
        .def_prop_ro(
            "active_feature_count",
            [](const SpecBuilder& self) { return self.spec().active_feature_count(); },
            spec_doc::ACTIVE_FEATURE_COUNT)
        .def_prop_ro(
            "checksum", [](const SpecBuilder& self) { return self.spec().checksum(); },
            spec_doc::CHECKSUM)
        // Scalar features
        .def("context", &context, "symbol"_a, "name"_a, nb::kw_only(), "id"_a = nb::none(),
             reference, spec_doc::CONTEXT)
        .def("field", &field, "symbol"_a, nb::kw_only(), "source"_a = "price", "id"_a = nb::none(),
             reference, spec_doc::FIELD)
        .def("cvd", &cvd, "symbol"_a, "windows"_a, nb::kw_only(), warmup(), reference,
             spec_doc::CVD)
        .def(
            "simple_returns",
            [](Self self, std::string_view symbol, const SequenceArgument<size_t>& lags,
               std::string_view source) -> Self {
                // simple_returns and log_returns share returns() and differ only in its last
                // argument.
                return returns(self, symbol, lags, source, false);
            },
            "symbol"_a, "lags"_a, nb::kw_only(), "source"_a = "price", reference,
            docs.simple_returns.c_str())
        .def(
            "log_returns",
            [](Self self, std::string_view symbol, const SequenceArgument<size_t>& lags,
               std::string_view source) -> Self {
                return returns(self, symbol, lags, source, true);
            },
            "symbol"_a, "lags"_a, nb::kw_only(), "source"_a = "price", reference,
            docs.log_returns.c_str())
        .def("volatility", &volatility, "symbol"_a, "windows"_a, nb::kw_only(),
             "source"_a = "price", warmup(), reference, spec_doc::VOLATILITY)
        .def("sma_timed", &timed_field<FeatureKind::SmaTimed>, "symbol"_a, "aggregation"_a,
             "windows"_a, nb::kw_only(), "source"_a = "price", warmup(), reference,
             docs.sma_timed.c_str())
        .def("volatility_timed", &timed_field<FeatureKind::VolatilityTimed>, "symbol"_a,
             "aggregation"_a, "windows"_a, nb::kw_only(), "source"_a = "price", warmup(), reference,
             docs.volatility_timed.c_str())
        .def("obv_timed", &timed_trade<FeatureKind::ObvTimed>, "symbol"_a, "aggregation"_a,
             "windows"_a, nb::kw_only(), warmup(), reference, docs.obv_timed.c_str())
        .def("trade_volume_timed", &timed_trade<FeatureKind::TradeVolumeTimed>, "symbol"_a,
             "aggregation"_a, "windows"_a, nb::kw_only(), warmup(), reference,
             docs.trade_volume_timed.c_str())
        .def("vwap_timed", &timed_trade<FeatureKind::VwapTimed>, "symbol"_a, "aggregation"_a,
             "windows"_a, nb::kw_only(), warmup(), reference, docs.vwap_timed.c_str())
        .def("vpt", &vpt, "symbol"_a, reference, spec_doc::VPT)
        .def("trade_count_timed", &trade_count_timed, "symbol"_a, "aggregation"_a, "window"_a,
             nb::kw_only(), warmup(), reference, spec_doc::TRADE_COUNT_TIMED)
        .def("day_of_week", &day_of_week, reference, spec_doc::DAY_OF_WEEK)
        .def("time_since_first_event_of_day", &time_since_first_event_of_day, "tz"_a = "UTC",
             reference, spec_doc::TIME_SINCE_FIRST_EVENT_OF_DAY)
        // Order books
        .def("configure_order_book", &configure_order_book, "symbol"_a, nb::kw_only(),
             "update_policy"_a, "buffer_size"_a, reference, spec_doc::CONFIGURE_ORDER_BOOK);

    // The order-book feature methods are added in a second chain. The nine scalar_book docstrings
    // are used in index order 0 to 8, one for each book_scalar kind.
    cls.def("order_book_mid_price", &book_scalar<FeatureKind::OrderBookMidPrice>, "symbol"_a,
            reference, docs.scalar_book[0].c_str())
        .def("order_book_spread", &book_scalar<FeatureKind::OrderBookSpread>, "symbol"_a, reference,
             docs.scalar_book[1].c_str())
        .def("order_book_spread_bps", &book_scalar<FeatureKind::OrderBookSpreadBps>, "symbol"_a,
             reference, docs.scalar_book[2].c_str())
        .def("order_book_weighted_mid_price", &book_scalar<FeatureKind::OrderBookWeightedMidPrice>,
             "symbol"_a, reference, docs.scalar_book[3].c_str())
        .def("order_book_microprice", &book_scalar<FeatureKind::OrderBookMicroprice>, "symbol"_a,
             reference, docs.scalar_book[4].c_str())
        .def("order_book_best_bid_price", &book_scalar<FeatureKind::OrderBookBestBidPrice>,
             "symbol"_a, reference, docs.scalar_book[5].c_str())
        .def("order_book_best_bid_size", &book_scalar<FeatureKind::OrderBookBestBidSize>,
             "symbol"_a, reference, docs.scalar_book[6].c_str())
        .def("order_book_best_ask_price", &book_scalar<FeatureKind::OrderBookBestAskPrice>,
             "symbol"_a, reference, docs.scalar_book[7].c_str())
        .def("order_book_best_ask_size", &book_scalar<FeatureKind::OrderBookBestAskSize>,
             "symbol"_a, reference, docs.scalar_book[8].c_str())
        .def("order_book_imbalance", &book_imbalance, "symbol"_a, "n_levels"_a, reference,
             spec_doc::IMBALANCE)
        .def("order_book_level_size", &book_price_query<FeatureKind::OrderBookLevelSize>,
             "symbol"_a, "side"_a, "price"_a, reference, docs.level_size.c_str())
        .def("order_book_nth_price", &book_nth<FeatureKind::OrderBookNthPrice>, "symbol"_a,
             "side"_a, "n_levels"_a, reference, docs.nth_price.c_str())
        .def("order_book_nth_size", &book_nth<FeatureKind::OrderBookNthSize>, "symbol"_a, "side"_a,
             "n_levels"_a, reference, docs.nth_size.c_str())
        .def("order_book_depth_until_price",
             &book_price_query<FeatureKind::OrderBookDepthUntilPrice>, "symbol"_a, "side"_a,
             "price"_a, reference, docs.depth_until_price.c_str())
        .def("order_book_depth_until_size_price_from",
             &book_size_query<FeatureKind::OrderBookDepthUntilSizePriceFrom>, "symbol"_a, "side"_a,
             "size"_a, reference, docs.depth_until_size_price_from.c_str())
        .def("order_book_depth_until_size_price_to",
             &book_size_query<FeatureKind::OrderBookDepthUntilSizePriceTo>, "symbol"_a, "side"_a,
             "size"_a, reference, docs.depth_until_size_price_to.c_str())
        .def("order_book_depth_until_size_total_size",
             &book_size_query<FeatureKind::OrderBookDepthUntilSizeTotalSize>, "symbol"_a, "side"_a,
             "size"_a, reference, docs.depth_until_size_total_size.c_str())
        .def("order_book_volume_between_prices", &book_volume_between, "symbol"_a, "side"_a,
             "from_price"_a, "to_price"_a, reference, docs.volume_between_prices.c_str());
}

}  // namespace zelk::python
