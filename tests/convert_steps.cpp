/*
** The conversion as a walk through its steps: A (line start), P (pragma
** line), S (skip a line), B (slash), D (patch line) and E (end).  This is
** deliberately slow and literal; it must never be tuned.
*/
#include "convert_steps.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>

namespace test {

namespace {

// Every look at the text goes through at(), so `highest` misses no read; advance() reads nothing,
// so `p` may stand anywhere until the next read checks it.
struct walk {
    std::string text;           /* the script and four zeros */
    std::size_t p = 0;
    std::size_t highest = 0;
    std::string out;

    unsigned char at(std::size_t i)
    {
        if (i >= text.size()) {
            std::fprintf(stderr, "convert_by_steps: read at %zu of %zu\n", i, text.size());
            std::abort();
        }
        highest = std::max(highest, i);
        return static_cast<unsigned char>(text[i]);
    }
    unsigned char here() { return at(p); }
    void advance() { ++p; }
};

// Tab and LF do not stop a field; nibble() takes them as digits worth 0.
bool field_stop(unsigned char c) { return c == 0 || c == '\r' || c == ' '; }

int nibble(unsigned char c)
{
    const std::string digits = "0123456789ABCDEF";
    std::size_t i = c == 0 ? std::string::npos : digits.find(static_cast<char>(c));
    return i == std::string::npos ? 0 : static_cast<int>(i);
}

/* The pragma texts, compared byte for byte up to the first difference. */
bool matches(walk &w, const std::string &pragma)
{
    for (std::size_t i = 0; i < pragma.size(); ++i)
        if (w.at(w.p + i) != static_cast<unsigned char>(pragma[i]))
            return false;
    return true;
}

enum class step { A, P, S, B, D, E };

} // namespace

steps_result convert_by_steps(const std::string &script, patch_mode mode)
{
    walk w;
    // "0000" in apply mode needs all four: the colon search stops at index 4, and three advances
    // lead to the last look, at 7.
    w.text = script + std::string(4, '\0');
    // Kept from line to line. When set, apply takes the first field instead of the second, and
    // restore writes FF for each pair.
    bool f = false;
    step next = step::A;
    while (next != step::E) {
        switch (next) {
        case step::A:
            switch (w.here()) {
            case '#': next = step::P; break;
            case ';': next = step::S; break;
            case '/': next = step::B; break;
            default: next = step::D; break;
            }
            break;
        case step::P:
            /* One branch per pragma, in the order they are tried. */
            // NOLINTBEGIN(bugprone-branch-clone)
            if (matches(w, "#pragma disable old_equal_ff"))
                f = false;
            else if (matches(w, "#pragma enable old_equal_ff"))
                f = true;
            else if (matches(w, "#pragma disable warn_no_old"))
                f = true;
            else if (matches(w, "#pragma enable warn_no_old"))
                f = false;
            // NOLINTEND(bugprone-branch-clone)
            next = step::S;
            break;
        case step::S:
            w.advance();
            while (w.here() != '\r' && w.here() != 0)
                w.advance();
            if (w.here() == '\r') {
                w.advance();
                w.advance();
            }
            next = step::D;
            break;
        case step::B:
            w.advance();
            if (w.here() == '*') {
                w.advance();
                while (w.here() != 0 && !(w.at(w.p) == '*' && w.at(w.p + 1) == '/'))
                    w.advance();
            }
            next = step::D;
            break;
        case step::D:
            if (w.here() == 0) {
                next = step::E;
                break;
            }
            // The first byte is passed untested, so a colon there does not count. The search below
            // runs on across line ends.
            w.advance();
            while (w.here() != ':' && w.here() != 0)
                w.advance();
            w.advance();
            if (mode == patch_mode::apply) {
                if (!f) {
                    w.advance();
                    // The output loop steps over whatever stopped this one. After a lone field
                    // that is the CR, and the pairs go on from the LF into the next line.
                    while (!field_stop(w.here()))
                        w.advance();
                }
                for (;;) {
                    w.advance();
                    if (field_stop(w.here()))
                        break;
                    // Only a pair's first byte can stop the field: "0\r" gives 00, and reading
                    // resumes at the LF.
                    w.out += static_cast<char>(nibble(w.at(w.p)) * 16 + nibble(w.at(w.p + 1)));
                    w.advance();
                }
            } else {
                for (;;) {
                    w.advance();
                    if (field_stop(w.here()))
                        break;
                    w.out += f ? '\xFF' : static_cast<char>(nibble(w.at(w.p)) * 16 + nibble(w.at(w.p + 1)));
                    w.advance();
                }
            }
            while (w.here() != 0 && w.here() != '\r')
                w.advance();
            if (w.here() == '\r') {
                w.advance();
                w.advance();
            }
            next = w.here() == 0 ? step::E : step::A;
            break;
        case step::E:
            break;
        }
    }
    return {w.out, w.highest};
}

} // namespace test
