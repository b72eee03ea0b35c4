// The byte layer of checkpoints: fixed constants, a little-endian writer
// and a bounds-checked reader.
//
// Every number is written little-endian at its fixed width, doubles as their
// IEEE-754 bit pattern, so a checkpoint means the same on every machine and
// never depends on pointer layout. Texts are a u64 length and their bytes.
//
// The reader never reads past its input: a read beyond the end marks the
// reader failed and yields zero, and every check made after that reports the
// truncation (not the zero it produced), so callers may read a whole record
// and test once. Lengths that come from the data are checked against the
// bytes left before anything is allocated for them.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/checkpoint/checkpoint_error.hpp"

namespace zelk {

inline constexpr std::array<uint8_t, 8> CHECKPOINT_MAGIC = {'Z', 'E', 'L', 'K',
                                                            'C', 'K', 'P', 'T'};
inline constexpr uint32_t CHECKPOINT_VERSION = 1;
// magic, version (u32), class (u8), payload length (u64).
inline constexpr size_t CHECKPOINT_HEADER_SIZE = 8 + 4 + 1 + 8;
// The CRC-32 closing the checkpoint.
inline constexpr size_t CHECKPOINT_TRAILER_SIZE = 4;

// Which runtime a checkpoint holds.
enum class CheckpointClass : uint8_t { FeatureExtractor = 1, ModelInputPipeline = 2 };

// "FeatureExtractor" / "ModelInputPipeline"; "unknown class {n}" otherwise.
std::string class_name(uint8_t tag);

// CRC-32 (the zlib polynomial) of `bytes`.
uint32_t checkpoint_crc32(std::span<const uint8_t> bytes);

using CheckStatus = std::expected<void, CheckpointError>;

class ByteWriter {
  public:
    void u8(uint8_t v) { bytes_.push_back(v); }
    void boolean(bool v) { u8(v ? 1 : 0); }
    void u32(uint32_t v) { put(v); }
    void u64(uint64_t v) { put(v); }
    void i64(int64_t v) { put(static_cast<uint64_t>(v)); }
    void f64(double v) { put(std::bit_cast<uint64_t>(v)); }
    // A presence byte, then the value when present.
    void opt_i64(const std::optional<int64_t>& v) {
        boolean(v.has_value());
        if (v) i64(*v);
    }
    void opt_f64(const std::optional<double>& v) {
        boolean(v.has_value());
        if (v) f64(*v);
    }
    void opt_u64(const std::optional<uint64_t>& v) {
        boolean(v.has_value());
        if (v) u64(*v);
    }
    void text(std::string_view s) {
        u64(s.size());
        bytes_.insert(bytes_.end(), s.begin(), s.end());
    }
    void raw(std::span<const uint8_t> b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
    // A run of doubles, without a length.
    void f64s(std::span<const double> values) {
        for (const double v : values) f64(v);
    }

    size_t size() const { return bytes_.size(); }
    // Overwrites 8 bytes at `at` with `v`. REQUIRES: at + 8 <= size().
    void patch_u64(size_t at, uint64_t v) {
        for (size_t i = 0; i < 8; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    std::vector<uint8_t>& bytes() { return bytes_; }
    void reserve(size_t n) { bytes_.reserve(n); }

  private:
    template <typename T>
    void put(T v) {
        uint8_t b[sizeof(T)];
        for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
        bytes_.insert(bytes_.end(), b, b + sizeof(T));
    }

    std::vector<uint8_t> bytes_;
};

class ByteReader {
  public:
    explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    // Names what is being read, for the truncation message.
    void section(std::string label) { section_ = std::move(label); }
    const std::string& current_section() const { return section_; }

    uint8_t u8() { return static_cast<uint8_t>(get<1>()); }
    uint32_t u32() { return static_cast<uint32_t>(get<4>()); }
    uint64_t u64() { return get<8>(); }
    int64_t i64() { return static_cast<int64_t>(get<8>()); }
    double f64() { return std::bit_cast<double>(get<8>()); }
    // A byte that must be 0 or 1; any other value fails the check below.
    bool boolean() {
        const uint8_t b = u8();
        if (b > 1) bad_flag_ = true;
        return b == 1;
    }
    std::optional<int64_t> opt_i64() {
        if (!boolean()) return std::nullopt;
        return i64();
    }
    std::optional<double> opt_f64() {
        if (!boolean()) return std::nullopt;
        return f64();
    }
    std::optional<uint64_t> opt_u64() {
        if (!boolean()) return std::nullopt;
        return u64();
    }
    // A text whose length must fit in the bytes left.
    std::string text() {
        const uint64_t n = u64();
        if (failed_ || n > remaining()) {
            failed_ = true;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
        pos_ += n;
        return s;
    }

    size_t remaining() const { return bytes_.size() - pos_; }
    size_t position() const { return pos_; }
    bool failed() const { return failed_; }

    // The state of the reads so far: the truncation of the current section,
    // a flag byte that was neither 0 nor 1, or success.
    CheckStatus check() const {
        if (failed_) return std::unexpected(truncated(section_));
        if (bad_flag_) {
            return std::unexpected(invalid_state(section_ + ": a flag byte is neither 0 nor 1"));
        }
        return {};
    }
    // `message` as an invalid state, unless the reads so far already failed
    // (then the truncation is what is wrong).
    std::unexpected<CheckpointError> fail(std::string message) const {
        if (auto status = check(); !status) return std::unexpected(status.error());
        return std::unexpected(invalid_state(std::move(message)));
    }

  private:
    template <size_t N>
    uint64_t get() {
        if (failed_ || remaining() < N) {
            failed_ = true;
            pos_ = bytes_.size();
            return 0;
        }
        uint64_t v = 0;
        for (size_t i = 0; i < N; ++i) v |= uint64_t{bytes_[pos_ + i]} << (8 * i);
        pos_ += N;
        return v;
    }

    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
    bool failed_ = false;
    bool bad_flag_ = false;
    std::string section_ = "the header";
};

}  // namespace zelk

// Returns from the enclosing function when `status` (a CheckStatus) failed.
#define ZELK_CHECK(status)                                         \
    do {                                                           \
        if (auto zelk_check_ = (status); !zelk_check_)             \
            return std::unexpected(std::move(zelk_check_.error())); \
    } while (false)
