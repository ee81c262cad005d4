// From key records to the bytes of a terminal's input queue.
#include "console_input.h"

#include <cstring>

namespace injector
{

namespace
{

// Keys whose bytes do not come from their character.
const char *SpecialKeyBytes(WORD virtual_key)
{
    // Returns null for every key whose bytes come from its character instead.
    switch (virtual_key) {
    case VK_BACK:
        return "\x7f"; // the erase character
    case VK_TAB:
        return "\t";
    case VK_RETURN:
        return "\r";
    case VK_ESCAPE:
        return "\x1b";
    case VK_UP:
        return "\x1b[A";
    case VK_DOWN:
        return "\x1b[B";
    case VK_RIGHT:
        return "\x1b[C";
    case VK_LEFT:
        return "\x1b[D";
    case VK_HOME:
        return "\x1b[H";
    case VK_END:
        return "\x1b[F";
    case VK_DELETE:
        return "\x1b[3~";
    case VK_PRIOR:
        return "\x1b[5~";
    case VK_NEXT:
        return "\x1b[6~";
    default:
        return nullptr;
    }
}

bool IsHighSurrogate(char32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Encodes one code point as 1 to 4 UTF-8 bytes chosen by its range: 0xE9 is below 0x800, so it
// gives 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9.
void AppendUtf8(std::string &out, char32_t code_point)
{
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

} // namespace

// The record is zeroed first, so every field not set here reads as 0.
INPUT_RECORD MakeKeyRecord(bool down, WORD virtual_key, WCHAR character, DWORD control_state,
                           WORD repeat)
{
    INPUT_RECORD record;
    std::memset(&record, 0, sizeof record);
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
    record.Event.KeyEvent.wRepeatCount = repeat;
    record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
    record.Event.KeyEvent.uChar.UnicodeChar = character;
    record.Event.KeyEvent.dwControlKeyState = control_state;
    return record;
}

// Only key-down key records yield bytes; the pending high surrogate is carried from one record to
// the next, so a pair split over two records still forms one character.
std::string TerminalBytesForRecords(const INPUT_RECORD *records, std::size_t count)
{
    std::string out;
    char32_t high_surrogate = 0; // waiting for the second half of a pair
    for (std::size_t i = 0; i < count; ++i) {
        const INPUT_RECORD &record = records[i];
        if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
        const KEY_EVENT_RECORD &key = record.Event.KeyEvent;
        std::string bytes;
        if (const char *special = SpecialKeyBytes(key.wVirtualKeyCode)) {
            bytes = special;
            // A special key drops any high surrogate still waiting for its second half.
            high_surrogate = 0;
        } else {
            char32_t unit = key.uChar.UnicodeChar;
            if (IsHighSurrogate(unit)) {
                // The high half yields nothing until its low half comes; a second high half
                // replaces the first.
                high_surrogate = unit;
                continue;
            }
            if (IsLowSurrogate(unit)) {
                if (high_surrogate == 0) continue; // half a character: nothing to type
                // Joins the pair: 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                unit = 0x10000 + ((high_surrogate - 0xD800) << 10) + (unit - 0xDC00);
            }
            high_surrogate = 0;
            if (unit == 0) continue; // a key without a character, such as Shift
            AppendUtf8(bytes, unit);
        }
        // A repeat count of 0 counts as 1; a count of 3 appends the key's bytes three times.
        int repeat = key.wRepeatCount == 0 ? 1 : key.wRepeatCount;
        for (int r = 0; r < repeat; ++r)
            out += bytes;
    }
    return out;
}

} // namespace injector
