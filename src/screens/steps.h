// Drawing steps of the screens and the dialog: row, column, colour and
// text, kept as tables in the source and packed when the program is
// compiled into one string of bytes per table: for each step its row,
// column and colour (a byte each), its text and a zero byte; a row byte of
// STEPS_END ends the table. Only the packed bytes are in the program.
//
// A row of CONTINUES_ROW continues the row where the text before ended. A
// text byte from 1 to FIELD_COUNT stands for a text given when the steps
// are drawn (the dialog's defaults).
#ifndef HLV_SCREENS_STEPS_H
#define HLV_SCREENS_STEPS_H

#include <stddef.h>

#include <array>

enum {
    CONTINUES_ROW = 0, // a step without a position of its own
    STEPS_END = 0xFF,  // the row byte behind a packed table's last step
    FIELD_COUNT = 3,
};

namespace {
struct ScreenStep {
    unsigned char row; // CONTINUES_ROW: no position of its own
    unsigned char column;
    unsigned char color;
    const char* text;
};
} // namespace

// The bytes of a packed table: three and the text's with its zero byte
// for each step, and the end byte.
template <size_t N> constexpr size_t packed_size(const ScreenStep (&steps)[N])
{
    size_t size = 1;
    for (const ScreenStep& step : steps) {
        size += 3 + 1;
        for (const char* p = step.text; *p; p++)
            size++;
    }
    return size;
}

template <size_t SIZE, size_t N>
constexpr std::array<char, SIZE> pack_steps(const ScreenStep (&steps)[N])
{
    std::array<char, SIZE> packed = {};
    size_t at = 0;
    for (const ScreenStep& step : steps) {
        packed[at++] = (char)step.row;
        packed[at++] = (char)step.column;
        packed[at++] = (char)step.color;
        for (const char* p = step.text; *p; p++)
            packed[at++] = *p;
        packed[at++] = 0;
    }
    packed[at] = (char)STEPS_END;
    return packed;
}

// Performs the packed steps in their order, the colour set at the first
// step and wherever it changes; fields[i - 1] is drawn for text byte i.
void draw_steps(const char* steps, const char* const* fields);

#endif
