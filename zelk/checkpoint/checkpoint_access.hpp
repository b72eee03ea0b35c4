// CheckpointAccess: the one place that reads and writes the private state of
// the runtime units (indicators, derivations, books, transformers, stages,
// extractor, pipeline) for checkpoints. The units name it a friend and hold
// no checkpoint code of their own.
//
// save() writes a unit's state; load() fills a unit that was just built from
// the same spec and accepts only a state that some stream of events leaves
// behind: every invariant the unit's code relies on is checked, within the
// unit and against the extractor's timestamp marks, and a stored value that
// follows exactly from other stored values is checked bit for bit. A load
// that fails leaves a half-filled unit, which the caller discards (it never
// reaches a user).
// Caches that are pure functions of other state (the book derivations' and
// stages' memos, a schedule's last located bucket) are not stored: the
// fresh unit's empty caches give the same results.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zelk/checkpoint/checkpoint_format.hpp"
#include "zelk/features/derivation/feature_derivation.hpp"

namespace zelk {

class FeatureExtractor;
class OrderBook;
class Pipeline;
class Transformer;
class LaggedFeature;
class SimpleMovingAverage;
class AverageTransformer;
class CompiledStage;
template <typename T>
class HeapRingBuffer;

// A symbol's last accepted timestamp, the symbol given by its name.
struct NamedMark {
    std::string name;
    Timestamp timestamp = 0;
};

// What a derivation's stored times are checked against, from the marks of
// the events routed to it: the newest timestamp such an event can carry
// (none when no such event was accepted), and whether the derivation sees
// every event that moves that mark, so that its last event was exactly at
// `newest`.
struct DerivationClock {
    std::optional<Timestamp> newest;
    bool exact = false;
};

struct CheckpointAccess {
    // derivation_state.cpp
    static void save(ByteWriter& w, const FeatureDerivation& d);
    static CheckStatus load(ByteReader& r, FeatureDerivation& d, const std::string& what,
                            const DerivationClock& clock);
    // book_state.cpp. `marked`: whether the book's symbol has a timestamp
    // mark (an event of it was accepted).
    static void save(ByteWriter& w, const OrderBook& book);
    static CheckStatus load(ByteReader& r, OrderBook& book, const std::string& what, bool marked);
    // transformer_state.cpp. `has_events`: whether the extractor accepted an
    // event (every accepted event is one observed refresh).
    static void save(ByteWriter& w, const Transformer& t);
    static CheckStatus load(ByteReader& r, Transformer& t, const std::string& what,
                            bool has_events);
    static void save(ByteWriter& w, const CompiledStage& stage);
    static CheckStatus load(ByteReader& r, CompiledStage& stage, const std::string& what,
                            bool has_events);
    // runtime_state.cpp. The per-symbol timestamp marks are stored by
    // symbol name; load() hands them back as names (`marks`) so the caller
    // interns them only once the whole checkpoint proved valid, and then
    // sets them with set_marks().
    static void save(ByteWriter& w, const FeatureExtractor& extractor);
    static CheckStatus load(ByteReader& r, FeatureExtractor& extractor,
                            std::vector<NamedMark>& marks);
    static void set_marks(FeatureExtractor& extractor,
                          std::span<const std::pair<Symbol, Timestamp>> marks);
    static void save(ByteWriter& w, const Pipeline& pipeline);
    static CheckStatus load(ByteReader& r, Pipeline& pipeline, std::vector<NamedMark>& marks);

  private:
    // transformer_state.cpp: the checks of a loaded transformer's state.
    static CheckStatus check_lagged(const ByteReader& r, const LaggedFeature& lagged,
                                    const std::string& what);
    static CheckStatus check_simple_average(const ByteReader& r, const SimpleMovingAverage& sma,
                                            const std::string& what);
    template <typename Calculator>
    static CheckStatus check_outputs(const ByteReader& r, const AverageTransformer& a,
                                     const Calculator& calculator, const std::string& what);
};

}  // namespace zelk
