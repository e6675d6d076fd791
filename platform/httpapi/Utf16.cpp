/*
 * Converts between UTF-8 and UTF-16 one code point at a time, strictly in one direction and
 * leniently in the other. Utf8ToUtf16 gives up on the first malformed sequence DecodeUtf8 meets,
 * while Utf16ToUtf8 always yields a result, putting a replacement character where a surrogate has
 * no partner.
 */
#include "platform/httpapi/Utf16.h"

namespace platform::httpapi {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The code point of the sequence starting at text[index], advancing index; empty
// when the sequence is malformed.
std::optional<char32_t> DecodeUtf8(std::string_view text, size_t& index) {
    const auto lead = static_cast<unsigned char>(text[index++]);
    if (lead < 0x80)
        return lead;
    int continuation;
    char32_t value;
    char32_t minimum;
    // The lead byte's high bits give the number of continuation bytes, and minimum is the smallest
    // value that needs that length. E2 82 AC starts with value 2 and becomes 0x82, then 0x20AC.
    if ((lead & 0xE0) == 0xC0) {
        continuation = 1, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        continuation = 2, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        continuation = 3, value = lead & 0x07, minimum = 0x10000;
    } else {
        // A continuation byte in lead position, or F8 and above.
        return std::nullopt;
    }
    for (int i = 0; i < continuation; ++i) {
        if (index >= text.size())
            return std::nullopt;
        const auto next = static_cast<unsigned char>(text[index++]);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        value = (value << 6) | (next & 0x3F);
    }
    // Only the finished value shows these: C0 80 decodes to 0, below its minimum 0x80; ED A0 80
    // gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return value;
}

// Expects a value up to 0x10FFFF and does not check for surrogates; Utf16ToUtf8 replaces those
// first. 0xE9 becomes C3 A9.
void AppendUtf8(std::string& out, char32_t value) {
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (value >> 18));
        out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

}  // namespace

std::optional<std::u16string> Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Enough for the whole result: a sequence of one to three bytes gives one unit, and one of
    // four bytes gives two.
    out.reserve(text.size());
    size_t index = 0;
    while (index < text.size()) {
        const auto value = DecodeUtf8(text, index);
        if (!value)
            return std::nullopt;
        if (*value < 0x10000) {
            out += static_cast<char16_t>(*value);
        } else {
            // The 20 bits left are split between the two surrogates: U+1F600 leaves 0xF600, which
            // gives D83D and DE00.
            const char32_t offset = *value - 0x10000;
            out += static_cast<char16_t>(0xD800 | (offset >> 10));
            out += static_cast<char16_t>(0xDC00 | (offset & 0x3FF));
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A high surrogate counts as a pair only if a low one follows; otherwise it alone is
        // replaced and the next unit is looked at afresh.
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            // The low surrogate has been used up as well.
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

}  // namespace platform::httpapi
