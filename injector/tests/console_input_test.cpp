// Input records: their byte layout, how key records become terminal bytes,
// and how the sender turns text and key names into records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "layer/console_input.h"
#include "sender/injector_sender.h"
#include "test_support.h"

using namespace injector;

namespace
{

// A key-down record with no control keys pressed; the repeat count defaults to 1, so each call
// types its character once.
INPUT_RECORD Down(WORD key, WCHAR character, WORD repeat = 1)
{
    return MakeKeyRecord(true, key, character, 0, repeat);
}

// The whole vector goes in one call, as one message's records would, so state carried from record
// to record (a pending high surrogate) is seen the way the injector sees it.
std::string Bytes(const std::vector<INPUT_RECORD> &records)
{
    return TerminalBytesForRecords(records.data(), records.size());
}

// A record is 20 bytes, which is what makes a message fit its slot: 8 bytes of type and count plus
// 80 records of 20 bytes is 1608.
TEST(InputRecordLayout, FieldsSitAtTheirFixedOffsets)
{
    unsigned char raw[20] = {};
    raw[0] = 0x01;  // EventType = KEY_EVENT
    raw[4] = 0x01;  // bKeyDown
    raw[8] = 0x03;  // wRepeatCount = 3
    raw[10] = 0x41; // wVirtualKeyCode = 'A'
    raw[12] = 0x1E; // wVirtualScanCode
    // The character is little-endian: the low byte 0xAC comes first, then 0x20.
    raw[14] = 0xAC;
    raw[15] = 0x20; // UnicodeChar = U+20AC
    raw[16] = 0x08; // dwControlKeyState
    INPUT_RECORD record;
    std::memcpy(&record, raw, sizeof raw);
    EXPECT_EQ(record.EventType, KEY_EVENT);
    EXPECT_EQ(record.Event.KeyEvent.bKeyDown, TRUE);
    EXPECT_EQ(record.Event.KeyEvent.wRepeatCount, 3);
    EXPECT_EQ(record.Event.KeyEvent.wVirtualKeyCode, 0x41);
    EXPECT_EQ(record.Event.KeyEvent.wVirtualScanCode, 0x1E);
    EXPECT_EQ(record.Event.KeyEvent.uChar.UnicodeChar, u'\u20AC');
    EXPECT_EQ(record.Event.KeyEvent.dwControlKeyState, LEFT_CTRL_PRESSED);
}

// `what` names the case in the failure output, since all cases share one loop.
struct KeyCase {
    const char *what;
    std::vector<INPUT_RECORD> records;
    std::string bytes;
};

TEST(TerminalBytes, KeyRecordsBecomeWhatATerminalReceives)
{
    // The pair D834 DD1E joins to (0x34 << 10) + 0x11E + 0x10000 = U+1D11E, four UTF-8 bytes; a
    // key-up between the halves does not break the pair, while a half without its partner types
    // nothing.
    const KeyCase cases[] = {
        {"letters", {Down('H', u'h'), Down('I', u'i')}, "hi"},
        {"two-byte UTF-8", {Down(0xE7, u'\u00E9')}, "\xC3\xA9"},
        {"three-byte UTF-8", {Down(0xE7, u'\u20AC')}, "\xE2\x82\xAC"},
        {"surrogate pair", {Down(0xE7, 0xD834), Down(0xE7, 0xDD1E)}, "\xF0\x9D\x84\x9E"},
        {"pair across key-ups",
         {Down(0xE7, 0xD834), MakeKeyRecord(false, 0xE7, 0xD834), Down(0xE7, 0xDD1E)},
         "\xF0\x9D\x84\x9E"},
        {"lone low surrogate", {Down(0xE7, 0xDD1E), Down('A', u'a')}, "a"},
        {"high surrogate then a letter", {Down(0xE7, 0xD834), Down('A', u'a')}, "a"},
        {"enter", {Down(VK_RETURN, u'\r')}, "\r"},
        {"enter without a character", {Down(VK_RETURN, 0)}, "\r"},
        {"backspace is the erase character", {Down(VK_BACK, 0x08)}, "\x7f"},
        {"tab", {Down(VK_TAB, u'\t')}, "\t"},
        {"escape", {Down(VK_ESCAPE, 0x1B)}, "\x1b"},
        {"control character", {MakeKeyRecord(true, 'C', 0x03, LEFT_CTRL_PRESSED)}, "\x03"},
        {"arrows",
         {Down(VK_UP, 0), Down(VK_DOWN, 0), Down(VK_RIGHT, 0), Down(VK_LEFT, 0)},
         "\x1b[A\x1b[B\x1b[C\x1b[D"},
        {"home and end", {Down(VK_HOME, 0), Down(VK_END, 0)}, "\x1b[H\x1b[F"},
        {"delete, page up, page down",
         {Down(VK_DELETE, 0), Down(VK_PRIOR, 0), Down(VK_NEXT, 0)},
         "\x1b[3~\x1b[5~\x1b[6~"},
        {"repeat count", {Down('X', u'x', 3), Down(VK_LEFT, 0, 2)}, "xxx\x1b[D\x1b[D"},
        {"repeat count 0 types once", {Down('X', u'x', 0)}, "x"},
        {"key-up records type nothing", {MakeKeyRecord(false, 'A', u'a')}, ""},
        {"a key without a character", {Down(VK_SHIFT, 0)}, ""},
    };
    for (const KeyCase &c : cases) {
        EXPECT_EQ(Bytes(c.records), c.bytes) << c.what;
    }
}

// Kind 0 is included alongside the named kinds, so a record with no known kind is covered too.
TEST(TerminalBytes, OtherEventKindsTypeNothing)
{
    for (WORD kind : {MOUSE_EVENT, WINDOW_BUFFER_SIZE_EVENT, MENU_EVENT, FOCUS_EVENT, WORD(0)}) {
        INPUT_RECORD record = Down('A', u'a');
        record.EventType = kind;
        EXPECT_EQ(TerminalBytesForRecords(&record, 1), "") << "kind " << kind;
    }
}

TEST(SenderRecords, TextTypesBackAsItself)
{
    // "ctrl\x01" and "a" are separate literals because \x01a would be read as a single hex escape.
    const std::string texts[] = {"plain words 123", "h\xC3\xA9llo \xE2\x82\xAC",
                                 "clef \xF0\x9D\x84\x9E!", "tab\there",
                                 "ctrl\x01"
                                 "a"};
    for (const std::string &text : texts) {
        std::vector<INPUT_RECORD> records;
        ASSERT_TRUE(RecordsForText(text, &records)) << text;
        EXPECT_EQ(Bytes(records), text) << text;
    }
    std::vector<INPUT_RECORD> records;
    // "a", newline, "b" and DEL are four characters, hence the eight records checked below.
    ASSERT_TRUE(RecordsForText("a\nb\x7f", &records));
    EXPECT_EQ(Bytes(records), "a\rb\x7f"); // newline types Enter, DEL types Backspace
    // Every character is a key-down followed by its key-up.
    ASSERT_EQ(records.size(), 8u);
    EXPECT_TRUE(records[0].Event.KeyEvent.bKeyDown);
    EXPECT_FALSE(records[1].Event.KeyEvent.bKeyDown);
}

// The receiver is constructed after the sender, so it opens the sender's mailbox rather than
// making one.
TEST(SenderRecords, ACharacterBeyond16BitsIsNeverSplitAcrossMessages)
{
    // The injector joins the two halves of a UTF-16 pair within one message;
    // a message boundary may fall anywhere near the pair.
    const std::string name = injector_test::UniqueMailboxName("split");
    InjectorSender sender(name, nullptr, kInjectorSlotCount);
    CMclMailbox receiver(kInjectorSlotCount, kInjectorSlotSize, name.c_str());
    ASSERT_TRUE(sender.usable());
    ASSERT_TRUE(receiver.usable());
    HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // At two records per letter, 37 to 40 letters fill 74 to 80 records ahead of the pair, moving
    // the 80-record end of the first message across the pair's records.
    for (int letters = 37; letters <= 40; ++letters) {
        const std::string text = std::string(letters, 'a') + "\xF0\x9D\x84\x9E" + "z";
        std::vector<INPUT_RECORD> records;
        ASSERT_TRUE(RecordsForText(text, &records));
        ASSERT_TRUE(sender.SendRecords(records, 0));
        std::string typed;
        injector_message message;
        // With a time-out of 0, receive returns false as soon as nothing is pending, which ends
        // the loop; `stop` is never signalled.
        while (receiver.receive(&message, stop, 0)) {
            ASSERT_LE(message.count_or_code, kMaxRecordsPerMessage);
            // Only the first count_or_code records of a message are typed; the rest of its slot is
            // ignored.
            typed += TerminalBytesForRecords(message.records, message.count_or_code);
        }
        EXPECT_EQ(typed, text) << letters << " letters first";
    }
    CloseHandle(stop);
}

TEST(SenderRecords, MalformedUtf8IsRefusedWhole)
{
    // Lone continuation byte, truncated lead byte, overlong forms, encoded surrogates, a code
    // point past U+10FFFF, and a bad byte after valid text.
    const std::string bad[] = {"\x80",         "\xC3",         "\xC0\xAF",         "\xE0\x80\xAF",
                               "\xED\xA0\x80", "\xED\xBF\xBF", "\xF4\x90\x80\x80", "ok\xFF"};
    for (const std::string &text : bad) {
        std::vector<INPUT_RECORD> records;
        EXPECT_FALSE(RecordsForText(text, &records)) << ::testing::PrintToString(text);
        // Refusal appends nothing, even when valid text such as "ok" came before the bad byte.
        EXPECT_TRUE(records.empty());
    }
    // The code points on either side of the surrogates (U+D7FF, U+E000) and
    // the last one (U+10FFFF) are text.
    for (const std::string text : {"\xED\x9F\xBF", "\xEE\x80\x80", "\xF4\x8F\xBF\xBF"}) {
        std::vector<INPUT_RECORD> records;
        EXPECT_TRUE(RecordsForText(text, &records)) << ::testing::PrintToString(text);
        EXPECT_FALSE(records.empty());
    }
}

TEST(SenderRecords, KeyNames)
{
    // Names match regardless of case ("Tab", "CTRL+Z"); ctrl with a letter gives that letter's
    // control code, so c is 0x03 and z is 0x1a.
    const std::pair<const char *, const char *> keys[] = {
        {"enter", "\r"},       {"Tab", "\t"},           {"backspace", "\x7f"},
        {"escape", "\x1b"},    {"space", " "},          {"up", "\x1b[A"},
        {"down", "\x1b[B"},    {"left", "\x1b[D"},      {"right", "\x1b[C"},
        {"home", "\x1b[H"},    {"end", "\x1b[F"},       {"delete", "\x1b[3~"},
        {"pageup", "\x1b[5~"}, {"pagedown", "\x1b[6~"}, {"ctrl+c", "\x03"},
        {"CTRL+Z", "\x1a"},
    };
    for (const auto &key : keys) {
        std::vector<INPUT_RECORD> records;
        ASSERT_TRUE(RecordsForKey(key.first, &records)) << key.first;
        EXPECT_EQ(Bytes(records), key.second) << key.first;
    }
    std::vector<INPUT_RECORD> records;
    // The empty name, a function key, ctrl with no letter, ctrl with a digit and ctrl with two
    // letters are all unknown.
    for (const char *unknown : {"", "f1", "ctrl+", "ctrl+1", "ctrl+ab"}) {
        EXPECT_FALSE(RecordsForKey(unknown, &records)) << unknown;
    }
    // One vector serves all five refusals, so this checks that none of them appended a record.
    EXPECT_TRUE(records.empty());
}

} // namespace
