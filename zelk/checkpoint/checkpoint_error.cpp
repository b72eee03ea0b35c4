/*
 * Turns a CheckpointError into its one user-facing message: the fault picks a fixed sentence and
 * fills in only the fields that fault uses (detail, found, expected_class, or this build's
 * CHECKPOINT_VERSION). Every refusal begins with the "invalid checkpoint: " prefix;
 * SpecNotWritable, the one fault raised while saving, has its own lead-in instead.
 */
#include "zelk/checkpoint/checkpoint_error.hpp"

#include <fmt/format.h>

#include "zelk/checkpoint/checkpoint_format.hpp"

namespace zelk {

std::string to_string(const CheckpointError& error) {
    constexpr std::string_view prefix = "invalid checkpoint: ";
    switch (error.fault) {
        case CheckpointFault::Truncated:
            return fmt::format("{}the data is truncated (it ends inside {})", prefix,
                               error.detail);
        case CheckpointFault::NotACheckpoint:
            return fmt::format("{}the data is not a zelk checkpoint", prefix);
        case CheckpointFault::UnsupportedVersion:
            return fmt::format("{}unsupported format version {} (this build reads version {})",
                               prefix, error.found, CHECKPOINT_VERSION);
        case CheckpointFault::ChecksumMismatch:
            return fmt::format("{}checksum mismatch (the data was altered or corrupted)", prefix);
        case CheckpointFault::TrailingBytes:
            return fmt::format("{}{} unexpected bytes after the end of the checkpoint", prefix,
                               error.found);
        case CheckpointFault::WrongClass:
            return fmt::format("{}it holds a {}, not a {}", prefix, error.detail,
                               error.expected_class);
        case CheckpointFault::InvalidSpec:
            return fmt::format("{}the embedded spec does not load: {}", prefix, error.detail);
        case CheckpointFault::InvalidState:
            return fmt::format("{}{}", prefix, error.detail);
        case CheckpointFault::SpecNotWritable:
            return fmt::format("cannot write a checkpoint: {}", error.detail);
    }
    // Reached only when fault holds a value outside the enumerators, since every listed case
    // returns; the bare prefix keeps the message's usual start.
    return std::string(prefix);
}

}  // namespace zelk
