/*
 * Writes and reads checkpoints of the two runtime classes. seal writes the envelope: magic,
 * version, class tag, a u64 payload length patched once the payload is written, the payload, and a
 * CRC32 of everything before it. The payload holds the spec JSON, the host settings with symbol
 * handles stored as names, and the runtime state written by CheckpointAccess. restore reverses
 * this in a fixed order: check the envelope, parse and build the spec, read the host names, load
 * the runtime state, and reject leftover bytes. Only then does finish intern the names, so a
 * rejected checkpoint interns nothing.
 */
#include "zelk/checkpoint/checkpoint.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include "zelk/checkpoint/checkpoint_access.hpp"
#include "zelk/features/artifacts/feature_extractor_spec.hpp"
#include "zelk/features/artifacts/pipeline_spec.hpp"

namespace zelk {

// Unknown tags still get a readable name with their number, since the WrongClass error reports the
// tag found in the file.
std::string class_name(uint8_t tag) {
    switch (tag) {
        case static_cast<uint8_t>(CheckpointClass::FeatureExtractor):
            return "FeatureExtractor";
        case static_cast<uint8_t>(CheckpointClass::ModelInputPipeline):
            return "ModelInputPipeline";
        default:
            return fmt::format("unknown class {}", tag);
    }
}

// zlib's crc32 can continue from a previous value, so feeding 1 GiB pieces gives the same checksum
// as one pass while each length fits uInt. A 2.5 GiB buffer goes in as 1 GiB, 1 GiB and 0.5 GiB.
uint32_t checkpoint_crc32(std::span<const uint8_t> bytes) {
    // zlib takes lengths as uInt; feed it in pieces that fit.
    uLong crc = crc32(0L, Z_NULL, 0);
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t piece = std::min<size_t>(bytes.size() - done, 1u << 30);
        crc = crc32(crc, bytes.data() + done, static_cast<uInt>(piece));
        done += piece;
    }
    return static_cast<uint32_t>(crc);
}

namespace {

template <typename Runtime>
std::vector<uint8_t> seal(CheckpointClass tag, std::string_view spec_json, const Runtime& runtime,
                          const HostState& host) {
    ByteWriter w;
    w.reserve(spec_json.size() + 4096);
    w.raw(CHECKPOINT_MAGIC);
    w.u32(CHECKPOINT_VERSION);
    w.u8(static_cast<uint8_t>(tag));
    // Writes 0 as a placeholder; the real payload length is only known once the runtime state has
    // been written.
    const size_t length_at = w.size();
    w.u64(0);
    const size_t payload_at = w.size();
    w.text(spec_json);
    w.u8(host.output_dtype);
    w.boolean(host.locked);
    w.u32(static_cast<uint32_t>(host.handles.size()));
    // Symbols are stored by name, and restore interns them again through intern_name.
    for (const Symbol symbol : host.handles) w.text(resolve_as_string(symbol));
    CheckpointAccess::save(w, runtime);
    // The length covers only the bytes between the length field and the checksum, which is what
    // open compares against the bytes that follow the header.
    w.patch_u64(length_at, w.size() - payload_at);
    // The checksum covers the header and payload, matching open's check over every byte before the
    // trailer.
    w.u32(checkpoint_crc32(w.bytes()));
    return std::move(w.bytes());
}

// The payload of a checkpoint of class `expected`, after the envelope's
// checks in order: magic, version, length, checksum, class.
std::expected<std::span<const uint8_t>, CheckpointError> open(std::span<const uint8_t> bytes,
                                                              CheckpointClass expected) {
    // Input shorter than the magic counts as a truncated header only if it is a non-empty prefix
    // of the magic. Empty input or any other bytes are reported as not a checkpoint.
    if (bytes.size() < CHECKPOINT_MAGIC.size()) {
        if (std::equal(bytes.begin(), bytes.end(), CHECKPOINT_MAGIC.begin()) && !bytes.empty()) {
            return std::unexpected(truncated("the header"));
        }
        return std::unexpected(CheckpointError{CheckpointFault::NotACheckpoint, {}});
    }
    if (!std::equal(CHECKPOINT_MAGIC.begin(), CHECKPOINT_MAGIC.end(), bytes.begin())) {
        return std::unexpected(CheckpointError{CheckpointFault::NotACheckpoint, {}});
    }
    ByteReader header(bytes.subspan(CHECKPOINT_MAGIC.size()));
    const uint32_t version = header.u32();
    if (header.failed()) return std::unexpected(truncated("the header"));
    if (version != CHECKPOINT_VERSION) {
        return std::unexpected(
            CheckpointError{CheckpointFault::UnsupportedVersion, {}, version});
    }
    const uint8_t tag = header.u8();
    const uint64_t length = header.u64();
    if (header.failed()) return std::unexpected(truncated("the header"));
    // The header reads above succeeded, so this subtraction is taken only after the header's bytes
    // have been read.
    const size_t available = bytes.size() - CHECKPOINT_HEADER_SIZE;
    // Comparing length with available first keeps available - length from wrapping, and the second
    // test requires room for the trailer after the payload.
    if (length > available || available - length < CHECKPOINT_TRAILER_SIZE) {
        return std::unexpected(truncated("the payload"));
    }
    const size_t end = CHECKPOINT_HEADER_SIZE + length + CHECKPOINT_TRAILER_SIZE;
    // Because of the check above, end never exceeds the input size; any excess is reported with
    // its byte count.
    if (end < bytes.size()) {
        return std::unexpected(
            CheckpointError{CheckpointFault::TrailingBytes, {}, bytes.size() - end});
    }
    ByteReader trailer(bytes.subspan(end - CHECKPOINT_TRAILER_SIZE));
    // The checksum is verified before the class tag, so a corrupted tag shows up as a checksum
    // mismatch rather than a wrong class.
    if (trailer.u32() != checkpoint_crc32(bytes.first(end - CHECKPOINT_TRAILER_SIZE))) {
        return std::unexpected(CheckpointError{CheckpointFault::ChecksumMismatch, {}});
    }
    if (tag != static_cast<uint8_t>(expected)) {
        return std::unexpected(CheckpointError{CheckpointFault::WrongClass, class_name(tag), 0,
                                               class_name(static_cast<uint8_t>(expected))});
    }
    return bytes.subspan(CHECKPOINT_HEADER_SIZE, length);
}

// Host settings with the handles still as plain strings, so reading them has no process-wide
// effect until finish interns them.
struct HostNames {
    uint8_t output_dtype = 0;
    bool locked = false;
    std::vector<std::string> handles;
};

std::expected<HostNames, CheckpointError> take_host(ByteReader& r) {
    r.section("the runtime's settings");
    HostNames host;
    host.output_dtype = r.u8();
    host.locked = r.boolean();
    const uint32_t count = r.u32();
    ZELK_CHECK(r.check());
    if (host.output_dtype > HostState::DTYPE_LIMIT) {
        return r.fail(fmt::format("unknown output dtype {}", host.output_dtype));
    }
    // The count is bounded before the loop, so a corrupt count cannot drive an unbounded read or
    // the quadratic duplicate scan below.
    if (count > SYMBOL_LIMIT) {
        return r.fail(fmt::format("{} symbol handles is more than the {} symbols a process holds",
                                  count, SYMBOL_LIMIT));
    }
    for (uint32_t i = 0; i < count; ++i) {
        std::string name = r.text();
        ZELK_CHECK(r.check());
        // Only ASCII capitals are rejected; every other byte value passes this test.
        for (const char c : name) {
            if (c >= 'A' && c <= 'Z') return r.fail("a symbol handle's name is not lower-cased");
        }
        for (const std::string& other : host.handles) {
            if (other == name) return r.fail(fmt::format("symbol {:?} has two handles", name));
        }
        host.handles.push_back(std::move(name));
    }
    return host;
}

// Interns the checked names: the only process-wide effect of a restore,
// made once everything else is known to be valid.
std::expected<Symbol, CheckpointError> intern_name(const std::string& name) {
    auto symbol = intern(name);
    if (!symbol) {
        return std::unexpected(invalid_state(
            fmt::format("symbol {:?} cannot be interned: {}", name, to_string(symbol.error()))));
    }
    return *symbol;
}

// Interns the mark names first, then the handle names. It sets the extractor's marks last, so an
// interning failure leaves the marks untouched. The partly filled host is a local of restore and
// is dropped on error.
CheckStatus finish(FeatureExtractor& extractor, const std::vector<NamedMark>& marks,
                   const HostNames& names, HostState& host) {
    std::vector<std::pair<Symbol, Timestamp>> symbols;
    for (const NamedMark& mark : marks) {
        auto symbol = intern_name(mark.name);
        if (!symbol) return std::unexpected(std::move(symbol.error()));
        symbols.emplace_back(*symbol, mark.timestamp);
    }
    host.output_dtype = names.output_dtype;
    host.locked = names.locked;
    for (const std::string& name : names.handles) {
        auto symbol = intern_name(name);
        if (!symbol) return std::unexpected(std::move(symbol.error()));
        host.handles.push_back(*symbol);
    }
    CheckpointAccess::set_marks(extractor, symbols);
    return {};
}

// The shared restore: open, read the artifact with `parse`, build with
// `build`, fill, finish.
template <typename Runtime, typename Spec, typename Parse, typename Build, typename Extractor>
std::expected<Restored<Runtime, Spec>, CheckpointError> restore(std::span<const uint8_t> bytes,
                                                                CheckpointClass tag, Parse&& parse,
                                                                Build&& build,
                                                                Extractor&& extractor_of) {
    // The envelope is checked before any payload byte is read, so each later read works on a span
    // already verified by length and checksum.
    auto payload = open(bytes, tag);
    if (!payload) return std::unexpected(std::move(payload.error()));
    ByteReader r(*payload);
    r.section("the spec artifact");
    std::string json = r.text();
    ZELK_CHECK(r.check());
    auto spec = parse(json);
    if (!spec) return std::unexpected(CheckpointError{CheckpointFault::InvalidSpec, spec.error()});
    // The runtime is built from the spec before any state is read, because load fills this freshly
    // built runtime and checks its values against it.
    auto runtime = build(*spec);
    if (!runtime) {
        return std::unexpected(CheckpointError{CheckpointFault::InvalidSpec, runtime.error()});
    }
    auto names = take_host(r);
    if (!names) return std::unexpected(std::move(names.error()));
    std::vector<NamedMark> marks;
    ZELK_CHECK(CheckpointAccess::load(r, *runtime, marks));
    // A payload that load did not read completely is rejected, with the number of unread bytes in
    // the message.
    if (r.remaining() != 0) {
        return std::unexpected(invalid_state(
            fmt::format("{} bytes are left over after the runtime state", r.remaining())));
    }
    HostState host;
    ZELK_CHECK(finish(extractor_of(*runtime), marks, *names, host));
    // Returns the JSON text exactly as stored, not re-serialized from the parsed spec.
    return Restored<Runtime, Spec>{std::move(*spec), std::move(json), std::move(*runtime),
                                   std::move(host)};
}

}  // namespace

std::vector<uint8_t> save_checkpoint(std::string_view spec_json, const FeatureExtractor& extractor,
                                     const HostState& host) {
    // The JSON is stored as given; seal does not compare it with the extractor.
    return seal(CheckpointClass::FeatureExtractor, spec_json, extractor, host);
}

std::vector<uint8_t> save_checkpoint(std::string_view spec_json, const Pipeline& pipeline,
                                     const HostState& host) {
    return seal(CheckpointClass::ModelInputPipeline, spec_json, pipeline, host);
}

std::expected<RestoredExtractor, CheckpointError> restore_extractor(
    std::span<const uint8_t> bytes) {
    // The parse error keeps only its message, the build error is rendered with to_string, and the
    // marks go onto the extractor itself.
    return restore<FeatureExtractor, FeatureExtractorSpec>(
        bytes, CheckpointClass::FeatureExtractor,
        [](std::string_view json) -> std::expected<FeatureExtractorSpec, std::string> {
            auto spec = from_json(json);
            if (!spec) return std::unexpected(spec.error().message);
            return std::move(*spec);
        },
        [](const FeatureExtractorSpec& spec) -> std::expected<FeatureExtractor, std::string> {
            auto built = spec.build();
            if (!built) return std::unexpected(to_string(built.error()));
            return std::move(*built);
        },
        [](FeatureExtractor& extractor) -> FeatureExtractor& { return extractor; });
}

std::expected<RestoredPipeline, CheckpointError> restore_pipeline(std::span<const uint8_t> bytes) {
    return restore<Pipeline, PipelineSpec>(
        bytes, CheckpointClass::ModelInputPipeline,
        [](std::string_view json) -> std::expected<PipelineSpec, std::string> {
            auto spec = pipeline_spec_from_json(json);
            if (!spec) return std::unexpected(spec.error().message);
            return std::move(*spec);
        },
        [](const PipelineSpec& spec) -> std::expected<Pipeline, std::string> {
            auto built = spec.build();
            if (!built) return std::unexpected(to_string(built.error()));
            return std::move(*built);
        },
        [](Pipeline& pipeline) -> FeatureExtractor& { return pipeline.extractor(); });
}

}  // namespace zelk
