/*
** The words of a comment line that speak to dravik-check
** (script_directive.h).
*/
#include "script_directive.h"

#include <cstring>

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

/* Whether text[*at, to) begins with `word`; *at moves past it when so. */
bool take_word(const char *text, std::size_t *at, std::size_t to, const char *word)
{
    const std::size_t n = std::strlen(word);
    if (to - *at < n || std::memcmp(text + *at, word, n) != 0)
        return false;
    *at += n;
    return true;
}

} // namespace

comment_directive read_directive(const char *text, std::size_t from, std::size_t to)
{
    comment_directive d{directive_scope::none, {}};
    std::size_t at = from;
    if (at >= to || text[at] != ';')
        return d;
    ++at;
    while (at < to && blank(text[at]))
        ++at;
    if (!take_word(text, &at, to, directive_word) || at == to || !blank(text[at]))
        return d;
    while (at < to && blank(text[at]))
        ++at;
    /* "disable-file=" first: "disable" is the start of both. */
    directive_scope scope = take_word(text, &at, to, "disable-file=") ? directive_scope::file
                            : take_word(text, &at, to, "disable=")    ? directive_scope::next_line
                                                                      : directive_scope::none;
    if (scope == directive_scope::none)
        return d;
    d.scope = scope;
    std::size_t name = at;
    for (;; ++at) {
        if (at == to || blank(text[at]) || text[at] == ',') {
            d.names.push_back({name, at});
            if (at == to || blank(text[at]))
                break;
            name = at + 1;
        }
    }
    if (d.names.size() == 1 && d.names[0].from == d.names[0].to)
        d.names.clear();
    return d;
}
