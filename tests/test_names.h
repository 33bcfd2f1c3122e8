// Names of parameterized cases, the same in every build and stage: words,
// digits and underscores only, never the bytes of a parameter.
#ifndef LAGRANGE_TESTS_TEST_NAMES_H
#define LAGRANGE_TESTS_TEST_NAMES_H

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>

namespace test_names {

// A layout as the mixing flags give it: mono_out_stereo_src and so on.
inline std::string layout_name(bool stereo_out, bool stereo_source) {
    return std::string(stereo_out ? "stereo" : "mono") + "_out_" +
           (stereo_source ? "stereo" : "mono") + "_src";
}

// A number in its shortest form, with the characters a name cannot hold
// spelt out: 2.7 is 2_7, -0 is minus_0, 1e-45 is 1eminus_45.
inline std::string spelt_number(const char *text, const char *end) {
    std::string name;
    for (const char *c = text; c != end; ++c) {
        if (*c == '.') {
            name += '_';
        } else if (*c == '-') {
            name += "minus_";
        } else if (*c != '+') {
            name += *c;
        }
    }
    return name;
}
template <typename Number>
std::string number_name(Number value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return spelt_number(text, result.ptr);
}

// A bit pattern as eight hexadecimal digits.
inline std::string bits_name(uint32_t bits) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(bits));
    return text;
}

}  // namespace test_names

#endif
