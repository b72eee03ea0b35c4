// Field derivation: copies one scalar event field into its single cell.
#pragma once

#include "zelk/event.hpp"
#include "zelk/features/output_sink.hpp"
#include "zelk/features/source_field.hpp"

namespace zelk {

class FieldDerivation {
public:
    explicit FieldDerivation(SourceField source) : source_(source) {}

    // Kernel: the field's value of an event that carries it.
    bool on_value(double x, double* out, size_t /*count*/) const {
        out[0] = x;
        return true;
    }

    // No symbol check: the route only delivers events of the derivation's symbol.
    void update(const Event& event, size_t first, size_t count, OutputSink& sink) const {
        if (auto value = read_source_field(event, source_);
            value && on_value(*value, sink.cells(first), count)) {
            sink.mark(first, count);
        }
    }

    SourceField source() const { return source_; }

private:
    SourceField source_;
};

}  // namespace zelk
