// The channel's read loop over an answer's body, apart from where the bytes come from.
#pragma once

#include "platform/oleaut.h"

namespace sorvik::core {

// Each read asks for all but one unit of the buffer; the zero unit written after what came ends
// the chunk's text there (an odd last byte is dropped with it, and so is anything after a zero
// unit in the chunk). A short read, or an empty one, is the end. read(into, size, got) reads up
// to size bytes, false when the exchange broke; so does this loop then.
template <class Read>
bool ReadAnswerText(OLECHAR* buffer, ULONG units, Read&& read, OleString& answer) {
    const auto ask = static_cast<DWORD>(2 * (units - 1));
    DWORD got = 0;
    do {
        if (!read(buffer, ask, got))
            return false;
        buffer[got / 2] = 0;
        answer += buffer;
    } while (got == ask && got > 0);
    return true;
}

}  // namespace sorvik::core
