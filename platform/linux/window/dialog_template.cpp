/*
 * Parses an extended dialog template from little-endian bytes into a DialogTemplate: the header, a
 * font block read only when DS_SETFONT is set, then item_count items, each aligned to 4 bytes.
 * TemplateReader is a bounds-checked cursor whose reads return false instead of passing the end,
 * and the first false fails the whole parse. Texts arrive as UTF-16 and are stored as UTF-8.
 * Class, title and menu fields may be absent, an ordinal or a text.
 */
#include "platform/linux/window/dialog_template.h"

#include <utility>

#include "platform/win32.h"

namespace {

constexpr uint16_t EXTENDED_VERSION = 1;
constexpr uint16_t EXTENDED_SIGNATURE = 0xFFFF;

// A cursor over the template bytes that refuses to move past their end.
class TemplateReader {
public:
    TemplateReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool u8(uint8_t* value) {
        // Written as size_ - pos_ so the check cannot overflow; pos_ never passes size_, so the
        // subtraction cannot wrap.
        if (size_ - pos_ < 1) {
            return false;
        }
        *value = data_[pos_++];
        return true;
    }

    bool u16(uint16_t* value) {
        // Bytes are little-endian: 0x34 then 0x12 give 0x1234.
        if (size_ - pos_ < 2) {
            return false;
        }
        *value = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        return true;
    }

    bool i16(int16_t* value) {
        uint16_t raw;
        if (!u16(&raw)) {
            return false;
        }
        *value = static_cast<int16_t>(raw);
        return true;
    }

    bool u32(uint32_t* value) {
        uint16_t low, high;
        if (!u16(&low) || !u16(&high)) {
            return false;
        }
        *value = static_cast<uint32_t>(low) | (static_cast<uint32_t>(high) << 16);
        return true;
    }

    bool skip(size_t count) {
        if (size_ - pos_ < count) {
            return false;
        }
        pos_ += count;
        return true;
    }

    // Items start on a 4-byte boundary of the template.
    bool align4() { return skip((4 - pos_ % 4) % 4); }

    // A zero-terminated UTF-16 text, as UTF-8.
    bool text(std::string* out) {
        out->clear();
        for (;;) {
            uint16_t unit;
            if (!u16(&unit)) {
                return false;
            }
            if (unit == 0) {
                return true;
            }
            uint32_t code_point = unit;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                // A high surrogate takes the low one that follows; alone it is no character.
                uint16_t low;
                const size_t before = pos_;
                if (u16(&low) && low >= 0xDC00 && low <= 0xDFFF) {
                    // E.g. 0xD83D then 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    code_point = 0x10000 + ((unit - 0xD800u) << 10) + (low - 0xDC00u);
                } else {
                    // The unit after a lone high surrogate is given back, to be read as its own
                    // character, or as the terminator when it is 0.
                    pos_ = before;
                    code_point = 0xFFFD;
                }
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                // A low surrogate with no high one before it is no character either.
                code_point = 0xFFFD;
            }
            append_utf8(out, code_point);
        }
    }

    // A field that is absent (0), an ordinal (0xFFFF then the number) or a text.
    bool name(TemplateName* out) {
        const size_t start = pos_;
        uint16_t first;
        if (!u16(&first)) {
            return false;
        }
        if (first == 0) {
            out->kind = TemplateName::Kind::ABSENT;
            return true;
        }
        if (first == 0xFFFF) {
            out->kind = TemplateName::Kind::ORDINAL;
            return u16(&out->ordinal);
        }
        // Any other first unit starts the text itself, so the cursor steps back to read it whole.
        pos_ = start;
        out->kind = TemplateName::Kind::TEXT;
        return text(&out->text);
    }

private:
    static void append_utf8(std::string* out, uint32_t code_point) {
        // One to four bytes by range: e.g. U+00E9 gives 0xC3 0xA9.
        if (code_point < 0x80) {
            out->push_back(static_cast<char>(code_point));
        } else if (code_point < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (code_point >> 6)));
            out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
        } else if (code_point < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | (code_point >> 12)));
            out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | (code_point >> 18)));
            out->push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
        }
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

bool read_item(TemplateReader& reader, DialogItemTemplate* item) {
    uint16_t creation_data_size;
    uint32_t id;
    // An item's fields in order after alignment: help id, extended style, style, x, y, cx, cy, id,
    // class, title, creation data size.
    if (!reader.align4() || !reader.u32(&item->help_id) || !reader.u32(&item->ex_style) ||
        !reader.u32(&item->style) || !reader.i16(&item->x) || !reader.i16(&item->y) ||
        !reader.i16(&item->cx) || !reader.i16(&item->cy) || !reader.u32(&id) ||
        !reader.name(&item->window_class) || !reader.name(&item->title) ||
        !reader.u16(&creation_data_size)) {
        return false;
    }
    // The id is read as 32 bits unsigned and kept as signed.
    item->id = static_cast<int32_t>(id);
    // The controls built here take no creation data; it only has to be there.
    return reader.skip(creation_data_size);
}

}  // namespace

bool parse_dialog_template(const uint8_t* data, size_t size, DialogTemplate* dialog) {
    // Null data fails at once; size 0 then fails at the first read.
    if (data == nullptr) {
        return false;
    }
    TemplateReader reader(data, size);
    uint16_t version, signature, item_count;
    // Only the extended form is read; anything else fails.
    if (!reader.u16(&version) || !reader.u16(&signature) || version != EXTENDED_VERSION ||
        signature != EXTENDED_SIGNATURE) {
        return false;
    }
    if (!reader.u32(&dialog->help_id) || !reader.u32(&dialog->ex_style) || !reader.u32(&dialog->style) ||
        !reader.u16(&item_count) || !reader.i16(&dialog->x) || !reader.i16(&dialog->y) ||
        !reader.i16(&dialog->cx) || !reader.i16(&dialog->cy) || !reader.name(&dialog->menu) ||
        !reader.name(&dialog->window_class) || !reader.text(&dialog->title)) {
        return false;
    }
    // The font fields are reset, so a template without DS_SETFONT leaves none from an earlier
    // parse in `dialog`.
    dialog->point_size = 0;
    dialog->weight = 0;
    dialog->italic = 0;
    dialog->charset = 0;
    dialog->typeface.clear();
    if ((dialog->style & DS_SETFONT) &&
        (!reader.u16(&dialog->point_size) || !reader.u16(&dialog->weight) || !reader.u8(&dialog->italic) ||
         !reader.u8(&dialog->charset) || !reader.text(&dialog->typeface))) {
        return false;
    }
    // Items are kept only once read, so a count that the bytes cannot back costs nothing.
    dialog->items.clear();
    for (uint16_t i = 0; i < item_count; ++i) {
        DialogItemTemplate item{};
        if (!read_item(reader, &item)) {
            // On false, `dialog` may hold fields and items from the part already read.
            return false;
        }
        dialog->items.push_back(std::move(item));
    }
    // Bytes after the last item are not checked.
    return true;
}
