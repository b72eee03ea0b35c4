// CheckpointError: why a checkpoint was refused (or could not be written).
//
// Every refusal renders to one English message that starts with
// "invalid checkpoint: "; the Python layer raises ValueError with exactly
// that text. The texts are built only in checkpoint_error.cpp.
#pragma once

#include <cstdint>
#include <string>

namespace zelk {

enum class CheckpointFault : uint8_t {
    Truncated,           // the bytes end before `detail` could be read
    NotACheckpoint,      // the leading magic is missing
    UnsupportedVersion,  // `found` is not a version this build reads
    ChecksumMismatch,    // the stored CRC-32 disagrees with the bytes
    TrailingBytes,       // `found` bytes follow the declared end
    WrongClass,          // the checkpoint holds `detail`, not `expected_class`
    InvalidSpec,         // the embedded artifact does not load: `detail`
    InvalidState,        // a value breaks an invariant: `detail`
    SpecNotWritable,     // saving: the spec has no artifact form: `detail`
};

struct CheckpointError {
    CheckpointFault fault;
    std::string detail = {};
    uint64_t found = 0;
    std::string expected_class = {};  // WrongClass only

    friend bool operator==(const CheckpointError&, const CheckpointError&) = default;
};

// The user-facing message.
std::string to_string(const CheckpointError& error);

// Shorthands for the two cases built all over the readers.
inline CheckpointError invalid_state(std::string detail) {
    return CheckpointError{CheckpointFault::InvalidState, std::move(detail)};
}
inline CheckpointError truncated(std::string what) {
    return CheckpointError{CheckpointFault::Truncated, std::move(what)};
}

}  // namespace zelk
