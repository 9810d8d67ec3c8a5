#pragma once

#include <QtGlobal>

// One multi-byte UTF-8 sequence at p[i] (whose first byte is not ASCII), as
// the standard allows it: no overlong forms, no surrogates, nothing beyond
// U+10FFFF. Answers the sequence's length in bytes and sets `cp`, or answers
// 0 for bytes that are no valid sequence.
inline int utf8Sequence(const unsigned char* p, qsizetype i, qsizetype n, char32_t* cp)
{
    const unsigned char c = p[i];
    int extra;
    char32_t value;
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
        value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        value = c & 0x07;
    } else {
        return 0;
    }
    for (int k = 1; k <= extra; ++k) {
        if (i + k >= n || (p[i + k] & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (p[i + k] & 0x3F);
    }
    if ((extra == 2 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
        (extra == 3 && (value < 0x10000 || value > 0x10FFFF)))
        return 0;
    *cp = value;
    return extra + 1;
}
