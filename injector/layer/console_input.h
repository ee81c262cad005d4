// Console input records in their fixed 20-byte layout (little-endian), the
// virtual-key codes the injector understands, and how a run of key records
// becomes the bytes a person typing them would produce at a terminal.
#ifndef INJECTOR_CONSOLE_INPUT_H
#define INJECTOR_CONSOLE_INPUT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "kernel_layer.h"

namespace injector
{

constexpr WORD KEY_EVENT = 0x0001;
constexpr WORD MOUSE_EVENT = 0x0002;
constexpr WORD WINDOW_BUFFER_SIZE_EVENT = 0x0004;
constexpr WORD MENU_EVENT = 0x0008;
constexpr WORD FOCUS_EVENT = 0x0010;

constexpr WORD VK_BACK = 0x08;
constexpr WORD VK_TAB = 0x09;
constexpr WORD VK_RETURN = 0x0D;
constexpr WORD VK_SHIFT = 0x10;
constexpr WORD VK_CONTROL = 0x11;
constexpr WORD VK_CANCEL = 0x03;
constexpr WORD VK_ESCAPE = 0x1B;
constexpr WORD VK_SPACE = 0x20;
constexpr WORD VK_PRIOR = 0x21; // Page Up
constexpr WORD VK_NEXT = 0x22;  // Page Down
constexpr WORD VK_END = 0x23;
constexpr WORD VK_HOME = 0x24;
constexpr WORD VK_LEFT = 0x25;
constexpr WORD VK_UP = 0x26;
constexpr WORD VK_RIGHT = 0x27;
constexpr WORD VK_DOWN = 0x28;
constexpr WORD VK_DELETE = 0x2E;

constexpr DWORD LEFT_CTRL_PRESSED = 0x0008;

struct KEY_EVENT_RECORD {
    BOOL bKeyDown;         // offset 4 of the record
    WORD wRepeatCount;     // 8
    WORD wVirtualKeyCode;  // 10
    WORD wVirtualScanCode; // 12
    union {
        WCHAR UnicodeChar;
        char AsciiChar;
    } uChar;                 // 14
    DWORD dwControlKeyState; // 16
};

struct INPUT_RECORD {
    WORD EventType; // offset 0, then 2 bytes of padding
    union {
        KEY_EVENT_RECORD KeyEvent;
        unsigned char raw[16];
    } Event; // offset 4
};

static_assert(sizeof(INPUT_RECORD) == 20, "INPUT_RECORD is 20 bytes");
static_assert(offsetof(INPUT_RECORD, Event) == 4, "event body at offset 4");
static_assert(offsetof(KEY_EVENT_RECORD, wRepeatCount) == 4, "repeat count at 8");
static_assert(offsetof(KEY_EVENT_RECORD, wVirtualKeyCode) == 6, "key code at 10");
static_assert(offsetof(KEY_EVENT_RECORD, uChar) == 10, "character at 14");
static_assert(offsetof(KEY_EVENT_RECORD, dwControlKeyState) == 12, "key state at 16");

// A key-down or key-up record for one key.
INPUT_RECORD MakeKeyRecord(bool down, WORD virtual_key, WCHAR character, DWORD control_state = 0,
                           WORD repeat = 1);

// The bytes that `count` records put into a terminal's input queue: key-down
// records only, each repeated by its repeat count (0 counts as 1).
std::string TerminalBytesForRecords(const INPUT_RECORD *records, std::size_t count);

} // namespace injector

#endif // INJECTOR_CONSOLE_INPUT_H
