// libFuzzer target for the INI reader and writer. For any bytes:
// - the image of a file, untouched, gives back exactly those bytes;
// - the values a load reads, once saved, load back as the same values;
// - a second save of them changes nothing, and a save adds at most one section of nine lines;
// - the integer reader agrees with an independent one built on std::from_chars.
// Any disagreement aborts, which libFuzzer reports with the input that caused it.

#include "settings/IniFile.h"
#include "settings/Settings.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "ini_fuzzer: %s\n", what);
        std::abort();
    }
}

std::size_t countLineEnds(std::string_view s)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n' || (s[i] == '\r' && !(i + 1 < s.size() && s[i + 1] == '\n')))
            ++n;
    }
    return n;
}

// Decimal with an optional sign, or "$"/"0x"/"0X" and hexadecimal digits, in the 32-bit signed range.
bool referenceInteger(std::string_view t, std::int32_t& out)
{
    int base = 10;
    if (!t.empty() && t[0] == '$') {
        base = 16;
        t.remove_prefix(1);
    } else if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        t.remove_prefix(2);
    }
    // from_chars takes no "+" and takes "-" only for decimal here.
    bool plus = false;
    if (base == 10 && !t.empty() && t[0] == '+') {
        plus = true;
        t.remove_prefix(1);
    }
    if (t.empty() || (base == 16 && t[0] == '-') || (plus && t[0] == '-'))
        return false;
    std::int32_t v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, base);
    if (ec != std::errc{} || end != t.data() + t.size())
        return false;
    out = v;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    std::int32_t mine = 0, reference = 0;
    const bool mineOk = TIniFile::parseInteger(input, mine);
    require(mineOk == referenceInteger(input, reference), "integer readers disagree on acceptance");
    require(!mineOk || mine == reference, "integer readers disagree on the value");

    TIniFile original = TIniFile::fromContent(input);
    require(original.content() == input, "untouched image differs from its bytes");

    TMonitorOptions loaded;
    LoadSettings(&original, loaded);
    SaveSettings(&original, loaded);
    const std::string saved = original.content();
    require(countLineEnds(saved) <= countLineEnds(input) + 11, "a save added more than one section");

    TIniFile again = TIniFile::fromContent(saved);
    TMonitorOptions reloaded{5, 5, 5, 5, 5, 5, 5, "x", "y"};
    LoadSettings(&again, reloaded);
    require(reloaded == loaded, "saved values load back differently");
    SaveSettings(&again, reloaded);
    require(again.content() == saved, "a second save changed the file");
    return 0;
}
