// Helpers shared by the artifact reader tests: where a fault sits in a
// document, and a table of documents each refused with one exact message.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zelk::testing {

// " at line L column C" (columns in characters) of the `occurrence`-th
// `marker` in `text`, or of the character right after it when `after` is set.
inline std::string position_of(std::string_view text, std::string_view marker, int occurrence,
                               bool after) {
    size_t at = text.find(marker);
    for (int i = 0; i < occurrence && at != std::string_view::npos; ++i) {
        at = text.find(marker, at + 1);
    }
    if (at == std::string_view::npos) return "<marker not found>";
    if (after) at += marker.size();
    int line = 1;
    int column = 1;
    for (size_t i = 0; i < at; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++column;
        }
    }
    return fmt::format(" at line {} column {}", line, column);
}

struct ReadCase {
    std::string text;
    std::string message;
    std::string marker;  // the offending text; empty when the message has no position
    int occurrence = 0;
    bool after = false;  // the fault starts right after the marker
};

// Every case is refused by `read(text)` with exactly its message.
template <typename Read>
void expect_refused(const std::vector<ReadCase>& cases, Read read) {
    for (const ReadCase& c : cases) {
        const auto result = read(c.text);
        ASSERT_FALSE(result.has_value()) << c.text;
        const std::string where =
            c.marker.empty() ? "" : position_of(c.text, c.marker, c.occurrence, c.after);
        EXPECT_EQ(result.error().message, c.message + where) << c.text;
    }
}

}  // namespace zelk::testing
