// The structure of TrueType font data that libharu's loader relies on.
#include "vellum_ttf_check.h"

#include <cstdint>
#include <cstring>

namespace
{

// A table of the font, by its place in the data.
struct Table {
    // Offset from the start of the whole data, not from the font's own header inside a collection.
    std::size_t offset = 0;
    std::size_t length = 0;
    // Set only when the directory has an entry with this table's tag.
    bool found = false;
};

// Reads big-endian values from the data. The readers check no bounds, so every read must sit
// inside a range already confirmed with fits.
class FontData
{
public:
    FontData(const unsigned char *data, std::size_t size) : data_(data), size_(size) {}

    bool fits(std::size_t offset, std::size_t length) const
    {
        // offset is compared first, so size_ - offset cannot wrap and offset + length is never
        // formed. For example, size 100, offset 90 and length 20 fail because 20 > 10.
        return offset <= size_ && length <= size_ - offset;
    }
    unsigned u16(std::size_t at) const
    {
        return static_cast<unsigned>(data_[at]) << 8 | data_[at + 1];
    }
    std::uint32_t u32(std::size_t at) const
    {
        return static_cast<std::uint32_t>(u16(at)) << 16 | u16(at + 2);
    }
    bool tagIs(std::size_t at, const char *tag) const
    {
        // Compares exactly four bytes, the length of a table tag.
        return std::memcmp(data_ + at, tag, 4) == 0;
    }

private:
    const unsigned char *data_;
    std::size_t size_;
};

// The tables libharu reads, and the directory's entries for them.
struct Directory {
    Table head, hhea, maxp, hmtx, cmap, loca, glyf, name, os2;
};

// An empty result means success. Any other result is the reason for refusal, and dir may then be
// partly filled.
std::string ReadDirectory(const FontData &font, std::size_t start, Directory &dir)
{
    // The offset table is 12 bytes: version, table count and three search fields.
    if (!font.fits(start, 12)) return "file too short for a font header";
    const std::uint32_t version = font.u32(start);
    // Only the 0x00010000 version or the "true" tag is accepted.
    if (version != 0x00010000 && !font.tagIs(start, "true")) {
        return font.tagIs(start, "OTTO") ? "OpenType font with PostScript outlines (CFF)"
                                         : "not a TrueType font";
    }
    const unsigned count = font.u16(start + 4);
    if (count == 0) return "no tables";
    // Each directory entry is 16 bytes: tag, checksum, offset and length.
    if (!font.fits(start + 12, std::size_t{16} * count)) {
        return "table directory runs past the end of the file";
    }
    struct Wanted {
        const char *tag;
        Table Directory::*table;
    };
    static const Wanted wanted[] = {
        {"head", &Directory::head}, {"hhea", &Directory::hhea}, {"maxp", &Directory::maxp},
        {"hmtx", &Directory::hmtx}, {"cmap", &Directory::cmap}, {"loca", &Directory::loca},
        {"glyf", &Directory::glyf}, {"name", &Directory::name}, {"OS/2", &Directory::os2}};
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t entry = start + 12 + std::size_t{16} * i;
        // Used as given, i.e. counted from the start of the data, which also holds inside a
        // collection.
        const std::size_t offset = font.u32(entry + 8);
        const std::size_t length = font.u32(entry + 12);
        // Every table: libharu copies some it does not read into an
        // embedded font, and sums the words of others.
        if (!font.fits(offset, length)) {
            return "table " + std::to_string(i) + " lies outside the file";
        }
        for (const Wanted &w : wanted) {
            if (font.tagIs(entry, w.tag)) {
                // A member pointer picks the Directory field that matches the tag.
                Table &table = dir.*w.table;
                // Which entry libharu would take is its own choice: a
                // second one could be the table these checks never saw.
                if (table.found) return std::string("two ") + w.tag + " tables";
                table.offset = offset;
                table.length = length;
                table.found = true;
            }
        }
    }
    // Every wanted table but OS/2 must be present.
    for (const Wanted &w : wanted) {
        if (!(dir.*w.table).found && std::strcmp(w.tag, "OS/2") != 0) {
            return std::string("no ") + w.tag + " table";
        }
    }
    return "";
}

// A format 4 character map: its arrays inside the subtable and the
// subtable inside cmap; each segment's glyph indices inside its array; the
// last segment ending at 0xFFFF (a look-up walks the segments until one ends
// at or after the character); and every glyph a character maps to one the
// font has (libharu indexes its glyph offsets with it unchecked).
std::string CheckCmapFormat4(const FontData &font, const Table &cmap, std::size_t at,
                             unsigned glyphs)
{
    // The 14-byte subtable header must lie inside both the data and the cmap table.
    if (!font.fits(at, 14) || at + 14 > cmap.offset + cmap.length) {
        return "cmap subtable runs past the table";
    }
    const std::size_t length = font.u16(at + 2);
    const std::size_t segCountX2 = font.u16(at + 6);
    if (segCountX2 == 0 || segCountX2 % 2 != 0) return "cmap subtable has a bad segment count";
    // This is the 14-byte header, 2 bytes of padding and four arrays of segCountX2 bytes each
    // (ends, starts, deltas, range offsets). For example, segCountX2 4 gives 32 bytes.
    const std::size_t arrays = 16 + 4 * segCountX2;
    if (length < arrays || at + length > cmap.offset + cmap.length) {
        return "cmap subtable runs past the table";
    }
    const std::size_t segCount = segCountX2 / 2;
    const std::size_t ends = at + 14;
    // The extra 2 bytes skip the padding word between the ends and the starts.
    const std::size_t starts = ends + segCountX2 + 2;
    const std::size_t rangeOffsets = starts + 2 * segCountX2;
    // The glyph array is whatever the subtable holds after the four arrays, in 16-bit entries.
    const std::size_t glyphIds = (length - arrays) / 2;
    for (std::size_t i = 0; i < segCount; ++i) {
        const unsigned end = font.u16(ends + 2 * i);
        const unsigned first = font.u16(starts + 2 * i);
        const unsigned rangeOffset = font.u16(rangeOffsets + 2 * i);
        if (first > end) return "cmap segment ends before it starts";
        if (rangeOffset == 0) continue;
        // The glyph of character c is read at this index of the glyph
        // array (counted from the segment's own range offset).
        const long firstIndex =
            static_cast<long>(rangeOffset / 2) - static_cast<long>(segCount - i);
        const long lastIndex = firstIndex + static_cast<long>(end - first);
        if (rangeOffset % 2 != 0 || firstIndex < 0 || lastIndex >= static_cast<long>(glyphIds)) {
            return "cmap segment points outside its glyph array";
        }
    }
    // Checked after the loop, so segCount is at least 1 here and the read is in range.
    if (font.u16(ends + 2 * (segCount - 1)) != 0xFFFF)
        return "cmap's last segment does not end at 0xFFFF";
    const std::size_t deltas = starts + segCountX2;
    const std::size_t glyphArray = rangeOffsets + segCountX2;
    std::size_t i = 0;
    // Walks all 65,536 characters and tests the glyph each one maps to.
    for (unsigned c = 0; c <= 0xFFFF; ++c) {
        // Always stops, because the last segment ends at 0xFFFF.
        while (font.u16(ends + 2 * i) < c)
            ++i;
        const unsigned first = font.u16(starts + 2 * i);
        // A character in the gap before a segment starts maps to nothing and is skipped.
        if (first > c) continue;
        const unsigned delta = font.u16(deltas + 2 * i);
        const unsigned rangeOffset = font.u16(rangeOffsets + 2 * i);
        unsigned glyph = (c + delta) & 0xFFFF;
        if (rangeOffset != 0) {
            // Equals firstIndex + (c - first), which the first loop already kept inside the glyph
            // array.
            const std::size_t index = rangeOffset / 2 + (c - first) - (segCount - i);
            const unsigned stored = font.u16(glyphArray + 2 * index);
            if (stored >= glyphs) return "cmap maps a character to a glyph the font does not have";
            // A stored 0 stays 0, the missing glyph; any other stored value gets the delta added
            // modulo 65536.
            glyph = stored == 0 ? 0 : (stored + delta) & 0xFFFF;
        }
        if (glyph >= glyphs) return "cmap maps a character to a glyph the font does not have";
    }
    return "";
}

std::string CheckCmap(const FontData &font, const Table &cmap, unsigned glyphs)
{
    // The first 4 bytes are the version and the subtable count.
    if (cmap.length < 4) return "cmap table too short";
    const std::size_t count = font.u16(cmap.offset + 2);
    // Each encoding record is 8 bytes: platform, encoding and a 32-bit offset.
    if (4 + 8 * count > cmap.length) return "cmap table too short for its subtables";
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t record = cmap.offset + 4 + 8 * i;
        const std::size_t offset = font.u32(record + 4);
        // The offset counts from the start of cmap, and at least the format field must lie inside
        // it.
        if (offset + 2 > cmap.length) return "cmap subtable lies outside the table";
        // Only format 4 subtables are checked in depth; any other format passes.
        if (font.u16(cmap.offset + offset) == 4) {
            const std::string reason = CheckCmapFormat4(font, cmap, cmap.offset + offset, glyphs);
            if (!reason.empty()) return reason;
        }
    }
    return "";
}

std::string CheckName(const FontData &font, const Table &name)
{
    // The first 6 bytes are the format, the record count and the string storage offset.
    if (name.length < 6) return "name table too short";
    const std::size_t count = font.u16(name.offset + 2);
    const std::size_t strings = font.u16(name.offset + 4);
    if (6 + 12 * count > name.length) return "name table too short for its records";
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t record = name.offset + 6 + 12 * i;
        const std::size_t length = font.u16(record + 8);
        const std::size_t offset = font.u16(record + 10);
        // A string's offset counts from the string storage. Storage, offset and length must all
        // fit inside the table.
        if (strings + offset + length > name.length) return "name string lies outside the table";
    }
    return "";
}

// Glyph offsets: one more than the glyphs, in order, inside glyf.
std::string CheckLoca(const FontData &font, const Directory &dir, unsigned glyphs, bool longForm)
{
    // glyphs + 1 entries, because the last one gives the end of the final glyph.
    const std::size_t entries = std::size_t{glyphs} + 1;
    if (dir.loca.length < entries * (longForm ? 4 : 2)) return "loca table too short";
    std::size_t previous = 0;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t offset = longForm ? font.u32(dir.loca.offset + 4 * i)
                                            : std::size_t{font.u16(dir.loca.offset + 2 * i)} * 2;
        // Offsets must never go down and never pass glyf's length. For example, short entries 0,
        // 10, 8 become 0, 20, 16, and entry 2 is refused.
        if (offset < previous || offset > dir.glyf.length) {
            return "loca offset " + std::to_string(i) + " lies outside glyf or out of order";
        }
        previous = offset;
    }
    return "";
}

} // namespace

// An empty result means the data passed every check; otherwise it is the first reason found.
std::string hpdf_TtfCheckMem(const unsigned char *data, std::size_t size, bool collection,
                             unsigned index)
{
    const FontData font(data, size);
    std::size_t start = 0;
    if (collection) {
        // The collection header holds "ttcf", a version, the font count at byte 8 and a 32-bit
        // offset per font from byte 12.
        if (!font.fits(0, 12) || !font.tagIs(0, "ttcf")) return "not a TrueType collection";
        const std::uint32_t fonts = font.u32(8);
        if (index >= fonts) return "no font " + std::to_string(index) + " in the collection";
        // Only the offsets up to the wanted font must lie inside the data.
        if (!font.fits(12, std::size_t{4} * (index + 1))) {
            return "collection header runs past the end of the file";
        }
        start = font.u32(12 + std::size_t{4} * index);
    }
    Directory dir;
    std::string reason = ReadDirectory(font, start, dir);
    if (!reason.empty()) return reason;

    // 54 bytes cover both fields read below: units per em at 18 and the glyph offset format at 50.
    if (dir.head.length < 54) return "head table too short";
    const unsigned unitsPerEm = font.u16(dir.head.offset + 18);
    if (unitsPerEm < 16 || unitsPerEm > 16384) {
        return "units per em of " + std::to_string(unitsPerEm) + ", not 16 to 16384";
    }
    const unsigned locaFormat = font.u16(dir.head.offset + 50);
    if (locaFormat > 1) return "head table gives an unknown glyph offset format";

    if (dir.maxp.length < 6) return "maxp table too short";
    // numGlyphs sits at byte 4 of maxp.
    const unsigned glyphs = font.u16(dir.maxp.offset + 4);
    if (glyphs == 0) return "no glyphs";

    if (dir.hhea.length < 36) return "hhea table too short";
    // numberOfHMetrics sits at byte 34 of hhea and may not exceed the glyph count.
    const unsigned metrics = font.u16(dir.hhea.offset + 34);
    if (metrics == 0 || metrics > glyphs) {
        return "numberOfHMetrics of " + std::to_string(metrics) + " for " + std::to_string(glyphs) +
               " glyphs";
    }
    // Four bytes per full metric plus two per remaining glyph. For example, 10 glyphs with 3
    // metrics need 12 + 14 = 26 bytes.
    if (dir.hmtx.length < std::size_t{4} * metrics + std::size_t{2} * (glyphs - metrics)) {
        return "hmtx table too short";
    }
    // OS/2 is optional, but if present it must hold at least 78 bytes.
    if (dir.os2.found && dir.os2.length < 78) return "OS/2 table too short";

    // loca is checked first, then cmap, then name; each later check runs only while no reason has
    // been found.
    reason = CheckLoca(font, dir, glyphs, locaFormat == 1);
    if (reason.empty()) reason = CheckCmap(font, dir.cmap, glyphs);
    if (reason.empty()) reason = CheckName(font, dir.name);
    return reason;
}
