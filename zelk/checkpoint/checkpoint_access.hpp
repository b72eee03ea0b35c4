// CheckpointAccess: the one place that reads and writes the private state of
// the runtime units (indicators, derivations, books, transformers, stages,
// extractor, pipeline) for checkpoints. The units name it a friend and hold
// no checkpoint code of their own.
//
// save() writes a unit's state; load() fills a unit that was just built from
// the same spec, checking every invariant it can: a load that fails leaves a
// half-filled unit, which the caller discards (it never reaches a user).
// Caches that are pure functions of other state (the book derivations' and
// stages' memos, a schedule's last located bucket) are not stored: the
// fresh unit's empty caches give the same results.
#pragma once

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
class CompiledStage;
template <typename T>
class HeapRingBuffer;

// A symbol's last accepted timestamp, the symbol given by its name.
struct NamedMark {
    std::string name;
    Timestamp timestamp = 0;
};

struct CheckpointAccess {
    // derivation_state.cpp
    static void save(ByteWriter& w, const FeatureDerivation& d);
    static CheckStatus load(ByteReader& r, FeatureDerivation& d, const std::string& what);
    // book_state.cpp
    static void save(ByteWriter& w, const OrderBook& book);
    static CheckStatus load(ByteReader& r, OrderBook& book, const std::string& what);
    // transformer_state.cpp
    static void save(ByteWriter& w, const Transformer& t);
    static CheckStatus load(ByteReader& r, Transformer& t, const std::string& what);
    static void save(ByteWriter& w, const CompiledStage& stage);
    static CheckStatus load(ByteReader& r, CompiledStage& stage, const std::string& what);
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

};

}  // namespace zelk
