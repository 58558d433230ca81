/*
 * Finds function names and source lines for addresses in a PE image held in memory. The
 * constructor checks the DOS and PE headers, reads the image base and the section table, and keeps
 * the `.debug_*` sections by name. Next, `read_symbols` turns the COFF symbol table into
 * `functions_`, sorted by address, and `index_lines` walks every DWARF line program to record each
 * sequence's address range. It must run in that order, because symbols refer to `sections_` and
 * line indexing needs `image_base_` and `named_`. `describe` takes the nearest symbol at or below
 * an address, then `line_of` re-reads one program header and replays one sequence. All parsing
 * goes through `Reader`, so damaged input only yields fewer results.
 */
#include "base/image_symbols.h"

#include <cxxabi.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/stacktrace.h"

namespace kestrano::base {

namespace {

// A bounds-checked little-endian reader over a span. A read past the end yields zeros and marks the
// reader failed; callers check `ok()` where a failure must stop them.
class Reader {
 public:
  // The reader starts out failed when `at` lies past the end, so every read from an out-of-range
  // header offset gives zero.
  explicit Reader(std::span<const std::uint8_t> bytes, std::size_t at = 0)
      : bytes_(bytes), at_(at), ok_(at <= bytes.size()) {}

  bool ok() const { return ok_; }
  std::size_t at() const { return at_; }
  std::size_t left() const { return ok_ ? bytes_.size() - at_ : 0; }
  // Failure is sticky: seeking back into range after a failed read does not clear it, so callers
  // can check `ok()` once after a run of reads.
  void seek(std::size_t at) {
    at_ = at;
    ok_ = ok_ && at <= bytes_.size();
  }

  // Assembles `size` bytes, least significant first: bytes 34 12 with size 2 give 0x1234. Asking
  // for more than 8 bytes, or more than are left, fails without moving the position.
  std::uint64_t unsigned_of(std::size_t size) {
    if (!ok_ || size > left() || size > 8) {
      ok_ = false;
      return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
      value |= static_cast<std::uint64_t>(bytes_[at_ + i]) << (8 * i);
    at_ += size;
    return value;
  }
  std::uint8_t u8() { return static_cast<std::uint8_t>(unsigned_of(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(unsigned_of(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(unsigned_of(4)); }
  std::uint64_t u64() { return unsigned_of(8); }

  // Unsigned LEB128 takes seven bits per byte, low group first, with the high bit set on every
  // byte but the last. For example, E5 8E 26 gives 101 + 14·128 + 38·16384 = 624485. Groups beyond
  // bit 63 are consumed but dropped, so an overlong number still leaves the reader after its last
  // byte.
  std::uint64_t uleb() {
    std::uint64_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
      const std::uint8_t byte = u8();
      if (!ok_)
        return 0;
      if (shift < 64)
        value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if (!(byte & 0x80))
        return value;
    }
  }
  // Signed LEB128 reads the same groups, then bit 6 of the last byte extends the sign. The single
  // byte 7F leaves shift at 7 and has 0x40 set, so bits 7 and up are filled and the result is -1.
  std::int64_t sleb() {
    std::int64_t value = 0;
    unsigned shift = 0;
    std::uint8_t byte = 0;
    do {
      byte = u8();
      if (!ok_)
        return 0;
      if (shift < 64)
        value |= static_cast<std::int64_t>(static_cast<std::uint64_t>(byte & 0x7f) << shift);
      shift += 7;
    } while (byte & 0x80);
    if (shift < 64 && (byte & 0x40))
      value |= -(static_cast<std::int64_t>(1) << shift);
    return value;
  }
  // A null-terminated string; empty and failed when the null is missing.
  std::string_view cstr() {
    if (!ok_)
      return {};
    const auto* start = bytes_.data() + at_;
    // Only the bytes left are searched, so a string with no null before the end fails instead of
    // reading past the span.
    const void* end = std::memchr(start, 0, bytes_.size() - at_);
    if (!end) {
      ok_ = false;
      return {};
    }
    const auto size = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - start);
    // Steps past the terminating null as well, leaving the reader on the next field.
    at_ += size + 1;
    return {reinterpret_cast<const char*>(start), size};
  }
  // The check also catches sizes too large for `size_t`, since `left()` is never larger than the
  // span.
  void skip(std::uint64_t size) {
    if (!ok_ || size > left()) {
      ok_ = false;
      return;
    }
    at_ += static_cast<std::size_t>(size);
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_;
  bool ok_;
};

// The null-terminated string at `offset` of a string section; empty when there is none.
std::string_view string_at(std::span<const std::uint8_t> section, std::uint64_t offset) {
  // An offset at or past the end gives an empty view without failing anything; callers treat an
  // empty name as none.
  if (offset >= section.size())
    return {};
  Reader reader(section, static_cast<std::size_t>(offset));
  return reader.cstr();
}

// --- COFF
// -----------------------------------------------------------------------------------------

constexpr std::uint32_t kSymbolSize = 18;
// A symbol counts as a function when bits 4 to 7 of its type equal `kTypeFunction`. `read_symbols`
// keeps external symbols, plus static symbols only when they are functions.
constexpr std::uint8_t kClassExternal = 2;
constexpr std::uint8_t kClassStatic = 3;
constexpr std::uint16_t kTypeFunction = 0x20;
// A section with neither flag is kept in `sections_`, but with size 0, so no address lookup lands
// in it.
constexpr std::uint32_t kCodeSection = 0x00000020;     // IMAGE_SCN_CNT_CODE
constexpr std::uint32_t kExecuteSection = 0x20000000;  // IMAGE_SCN_MEM_EXECUTE

// --- DWARF line tables
// ----------------------------------------------------------------------------

constexpr std::uint64_t kFormBlock = 0x09, kFormData1 = 0x0b, kFormData2 = 0x05, kFormData4 = 0x06,
                        kFormData8 = 0x07, kFormData16 = 0x1e, kFormString = 0x08, kFormStrp = 0x0e,
                        kFormLineStrp = 0x1f, kFormUdata = 0x0f, kFormSdata = 0x0d,
                        kFormStrx = 0x1a, kFormStrx1 = 0x25, kFormStrx2 = 0x26, kFormStrx3 = 0x27,
                        kFormStrx4 = 0x28, kFormBlock1 = 0x0a, kFormBlock2 = 0x03,
                        kFormBlock4 = 0x04;
// These are the content codes of a version 5 entry format; contents with any other code are read
// but not kept.
constexpr std::uint64_t kContentPath = 1, kContentDirectory = 2;

// `directory` indexes `LineHeader::directories`; an index out of range makes `file_name` use the
// path alone.
struct FileEntry {
  std::string_view path;
  std::uint64_t directory = 0;
};

// The header of one line program, as far as lookups need it.
struct LineHeader {
  unsigned version = 0;
  // This is 8 for the 64-bit format, which `read_line_header` recognises by an initial length of
  // 0xffffffff.
  unsigned offset_size = 4;
  std::size_t end = 0;      // offset of the byte after the program
  std::size_t program = 0;  // offset of the first opcode
  unsigned min_instruction = 1;
  bool default_is_stmt = true;
  // Signed: special opcodes can move the line backwards by up to `-line_base`.
  int line_base = 0;
  unsigned line_range = 1;
  unsigned opcode_base = 1;
  // Indexed by standard opcode number. Entry 0 and the entries from `opcode_base` up stay zero.
  std::uint8_t opcode_lengths[256] = {};
  std::vector<std::string_view> directories;
  std::vector<FileEntry> files;
};

// These are the sections that `strp` and `line_strp` forms point into. Either may be empty, in
// which case names read through it come out empty.
struct Strings {
  std::span<const std::uint8_t> str, line_str;
};

// Reads one value of a directory or file entry of a version 5 header: a string for the path forms,
// a number for the others (0 where it is neither).
bool read_form(Reader& reader, std::uint64_t form, unsigned offset_size, const Strings& strings,
               std::string_view& text, std::uint64_t& number) {
  text = {};
  number = 0;
  // The `strx` forms are read as plain numbers, so the reader stays in step, but they yield no
  // text.
  switch (form) {
    case kFormString:
      text = reader.cstr();
      break;
    case kFormLineStrp:
      text = string_at(strings.line_str, reader.unsigned_of(offset_size));
      break;
    case kFormStrp:
      text = string_at(strings.str, reader.unsigned_of(offset_size));
      break;
    case kFormStrx:
    case kFormUdata:
      number = reader.uleb();
      break;
    case kFormSdata:
      number = static_cast<std::uint64_t>(reader.sleb());
      break;
    case kFormData1:
    case kFormStrx1:
      number = reader.u8();
      break;
    case kFormData2:
    case kFormStrx2:
      number = reader.u16();
      break;
    case kFormStrx3:
      number = reader.unsigned_of(3);
      break;
    case kFormData4:
    case kFormStrx4:
      number = reader.u32();
      break;
    case kFormData8:
      number = reader.u64();
      break;
    // Blocks and 16-byte data are skipped whole, to keep the reader aligned on the entry's next
    // value.
    case kFormData16:
      reader.skip(16);
      break;
    case kFormBlock:
      reader.skip(reader.uleb());
      break;
    case kFormBlock1:
      reader.skip(reader.u8());
      break;
    case kFormBlock2:
      reader.skip(reader.u16());
      break;
    case kFormBlock4:
      reader.skip(reader.u32());
      break;
    default:
      return false;  // a form a line table header does not use: the rest cannot be read
  }
  return reader.ok();
}

// Reads a version 5 entry list (directories or files) with its format description.
bool read_entries(Reader& reader, unsigned offset_size, const Strings& strings,
                  std::vector<FileEntry>& out) {
  // The format is a list of (content, form) pairs that every entry then repeats in the same order.
  const unsigned format_count = reader.u8();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> format;
  for (unsigned i = 0; i < format_count && reader.ok(); ++i) {
    const auto content = reader.uleb();
    const auto form = reader.uleb();
    format.emplace_back(content, form);
  }
  // Every form takes at least a byte, so there are no more entries than bytes left.
  const auto count = reader.uleb();
  // With an empty format, each entry would read no bytes, so a nonzero count could not be bounded
  // by the bytes left; it is refused.
  if (!reader.ok() || count > reader.left() || (format.empty() && count > 0))
    return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    FileEntry entry;
    for (const auto& [content, form] : format) {
      std::string_view text;
      std::uint64_t number = 0;
      if (!read_form(reader, form, offset_size, strings, text, number))
        return false;
      if (content == kContentPath)
        entry.path = text;
      else if (content == kContentDirectory)
        entry.directory = number;
    }
    // Version 5 numbers both lists from 0, so the vector is used as is.
    out.push_back(entry);
  }
  return reader.ok();
}

// Reads the header of the program at `offset`; nothing when it is damaged or of an unknown version.
std::optional<LineHeader> read_line_header(std::span<const std::uint8_t> lines, std::size_t offset,
                                           const Strings& strings) {
  Reader reader(lines, offset);
  LineHeader header;
  // Initial lengths from 0xfffffff0 to 0xfffffffe are reserved in DWARF and refused below.
  std::uint64_t length = reader.u32();
  if (length == 0xffffffff) {
    header.offset_size = 8;
    length = reader.u64();
  } else if (length >= 0xfffffff0) {
    return std::nullopt;
  }
  if (!reader.ok() || length > reader.left())
    return std::nullopt;
  // `end` counts from just after the length field, as the unit length does.
  header.end = reader.at() + static_cast<std::size_t>(length);
  header.version = reader.u16();
  if (header.version < 2 || header.version > 5)
    return std::nullopt;
  if (header.version >= 5) {
    reader.u8();  // address size
    reader.u8();  // segment selector size
  }
  const std::uint64_t header_length = reader.unsigned_of(header.offset_size);
  // `header_length` must end within the unit. The `min` keeps the subtraction from wrapping when
  // the reader already stands past `end`.
  if (!reader.ok() || header_length > header.end - std::min(header.end, reader.at()))
    return std::nullopt;
  header.program = reader.at() + static_cast<std::size_t>(header_length);
  header.min_instruction = reader.u8();
  if (header.version >= 4)
    reader.u8();  // maximum operations per instruction (1 on this architecture)
  header.default_is_stmt = reader.u8() != 0;
  header.line_base = static_cast<std::int8_t>(reader.u8());
  header.line_range = reader.u8();
  header.opcode_base = reader.u8();
  if (!reader.ok() || header.line_range == 0 || header.opcode_base == 0)
    return std::nullopt;
  // One length byte for each opcode from 1 to `opcode_base - 1`: with `opcode_base` 13, twelve
  // bytes follow.
  for (unsigned i = 1; i < header.opcode_base; ++i)
    header.opcode_lengths[i] = reader.u8();

  if (header.version >= 5) {
    std::vector<FileEntry> directories;
    if (!read_entries(reader, header.offset_size, strings, directories) ||
        !read_entries(reader, header.offset_size, strings, header.files))
      return std::nullopt;
    // Only directory paths are kept; in version 5, directory 0 is listed itself, so indices need
    // no shift.
    for (const auto& directory : directories)
      header.directories.push_back(directory.path);
  } else {
    // Directory 0 is the compilation's own and file 1 the first listed.
    header.directories.emplace_back();
    header.files.emplace_back();
    for (;;) {
      const auto directory = reader.cstr();
      if (!reader.ok())
        return std::nullopt;
      if (directory.empty())
        break;
      header.directories.push_back(directory);
    }
    for (;;) {
      FileEntry entry;
      entry.path = reader.cstr();
      if (!reader.ok())
        return std::nullopt;
      if (entry.path.empty())
        break;
      entry.directory = reader.uleb();
      reader.uleb();  // modification time
      reader.uleb();  // size
      header.files.push_back(entry);
    }
  }
  // Last check: the program start lies inside the unit, and the unit inside the section.
  if (!reader.ok() || header.program > header.end || header.end > lines.size())
    return std::nullopt;
  return header;
}

// The starting values are the line state machine's reset state.
struct Row {
  std::uint64_t address = 0;
  std::uint64_t file = 1;
  std::uint64_t line = 1;
  bool end_sequence = false;
};

// Runs the opcodes from `start` to the end of the program, handing each row to `row` together
// with the offset where its sequence began; stops early when `row` returns false.
template <class OnRow>
void run_program(std::span<const std::uint8_t> lines, const LineHeader& header, std::size_t start,
                 OnRow row) {
  // The span is cut at `header.end`, so opcodes never run on into the next unit.
  Reader reader(lines.first(header.end), start);
  Row state;
  state.file = 1;
  std::size_t sequence_start = start;
  // Called after an end of sequence. The state returns to its start values, and the next sequence
  // begins at the byte after it.
  auto reset = [&] {
    state = Row{};
    sequence_start = reader.at();
  };
  while (reader.ok() && reader.left() > 0) {
    const unsigned opcode = reader.u8();
    // Take a special opcode with `opcode_base` 13, `line_base` -5 and `line_range` 14. Opcode 75
    // gives adjusted 62, so the address grows by 4·`min_instruction` and the line by -5 + 6 = 1,
    // and a row is emitted.
    if (opcode >= header.opcode_base) {
      const unsigned adjusted = opcode - header.opcode_base;
      state.address += (adjusted / header.line_range) * header.min_instruction;
      // A negative step wraps through unsigned arithmetic and still gives the right line modulo
      // 2^64.
      state.line += static_cast<std::uint64_t>(header.line_base +
                                               static_cast<int>(adjusted % header.line_range));
      if (!row(state, sequence_start))
        return;
      continue;
    }
    switch (opcode) {
      case 0: {  // extended
        const auto length = reader.uleb();
        // A zero length, or one longer than the rest of the program, ends the run.
        if (!reader.ok() || length == 0 || length > reader.left())
          return;
        // `next` is fixed before the sub-opcode is read, so any extended opcode, known or not, is
        // skipped whole.
        const std::size_t next = reader.at() + static_cast<std::size_t>(length);
        const unsigned sub = reader.u8();
        if (sub == 1) {  // end of sequence
          state.end_sequence = true;
          if (!row(state, sequence_start))
            return;
          reader.seek(next);
          reset();
          continue;
        }
        if (sub == 2)  // set address
          state.address = reader.unsigned_of(std::min<std::uint64_t>(length - 1, 8));
        reader.seek(next);
        break;
      }
      case 1:  // copy
        if (!row(state, sequence_start))
          return;
        break;
      case 2:  // advance pc
        state.address += reader.uleb() * header.min_instruction;
        break;
      case 3:  // advance line
        state.line += static_cast<std::uint64_t>(reader.sleb());
        break;
      case 4:  // set file
        state.file = reader.uleb();
        break;
      case 8:  // constant add pc
        // Advances the address as special opcode 255 would, without emitting a row. With
        // `opcode_base` 13 and `line_range` 14, that is 17·`min_instruction`.
        state.address += ((255 - header.opcode_base) / header.line_range) * header.min_instruction;
        break;
      case 9:  // fixed advance pc
        state.address += reader.u16();
        break;
      default:  // the others take their listed number of unsigned operands
        // Any other standard opcode is skipped by the operand count the header lists for it; an
        // opcode with none listed reads nothing.
        for (unsigned i = 0; i < header.opcode_lengths[opcode]; ++i)
          reader.uleb();
        break;
    }
  }
}

// Joins the directory and the path unless the path is absolute, meaning a leading slash or
// backslash, or a colon as second character. An index out of range gives an empty name, which
// `line_of` treats as no result. For example, directory "C:/src" and path "a/b.cpp" give
// "C:/src/a/b.cpp".
std::string file_name(const LineHeader& header, std::uint64_t index) {
  if (index >= header.files.size())
    return {};
  const FileEntry& file = header.files[index];
  std::string_view directory =
      file.directory < header.directories.size() ? header.directories[file.directory] : "";
  const bool absolute = (!file.path.empty() && (file.path[0] == '/' || file.path[0] == '\\')) ||
                        (file.path.size() > 1 && file.path[1] == ':');
  if (absolute || directory.empty())
    return std::string(file.path);
  std::string name(directory);
  // `name` is not empty here, since an empty directory returned above.
  if (name.back() != '/' && name.back() != '\\')
    name += '/';
  name += file.path;
  return name;
}

}  // namespace

ImageSymbols::ImageSymbols(std::span<const std::uint8_t> bytes) : bytes_(bytes) {
  Reader reader(bytes);
  if (reader.u16() != 0x5a4d)  // "MZ"
    return;
  // The file offset of the PE signature is stored at 0x3c.
  reader.seek(0x3c);
  const std::uint32_t pe = reader.u32();
  reader.seek(pe);
  if (reader.u32() != 0x00004550)  // "PE\0\0"
    return;
  reader.u16();  // machine
  const unsigned section_count = reader.u16();
  reader.u32();  // time stamp
  // This is a file offset, where 0 means the image has no symbol table.
  const std::uint32_t symbol_table = reader.u32();
  const std::uint32_t symbol_count = reader.u32();
  const unsigned optional_size = reader.u16();
  reader.u16();  // characteristics
  const std::size_t optional = reader.at();
  const unsigned magic = reader.u16();
  // The magic is 0x20b for PE32+ and 0x10b for PE32; any other value leaves the object empty.
  if (!reader.ok() || (magic != 0x20b && magic != 0x10b))
    return;
  // The image base is 8 bytes at offset 24 in PE32+, and 4 bytes at offset 28 in PE32.
  reader.seek(optional + (magic == 0x20b ? 24 : 28));
  image_base_ = magic == 0x20b ? reader.u64() : reader.u32();

  // The string table follows the symbol table; long section and symbol names point into it.
  const std::uint64_t strings_at =
      static_cast<std::uint64_t>(symbol_table) + std::uint64_t{symbol_count} * kSymbolSize;
  // Used for section names written as "/" plus a decimal offset into the string table.
  auto long_name = [&](std::uint64_t offset) -> std::string_view {
    if (symbol_table == 0 || strings_at + offset >= bytes.size())
      return {};
    return string_at(bytes, strings_at + offset);
  };

  // Section headers follow the optional header, each 40 bytes long, with the characteristics at
  // byte 36.
  reader.seek(optional + optional_size);
  for (unsigned i = 0; i < section_count && reader.ok(); ++i) {
    const std::size_t header = reader.at();
    // Nine bytes, so a name that fills all eight still ends with a null for the `string_view`.
    char raw_name[9] = {};
    for (char& c : std::span(raw_name, 8))
      c = static_cast<char>(reader.u8());
    Section section;
    section.size = reader.u32();
    section.rva = reader.u32();
    section.file_size = reader.u32();
    section.file_offset = reader.u32();
    reader.seek(header + 36);
    const std::uint32_t characteristics = reader.u32();
    if (!reader.ok())
      break;
    std::string_view name(raw_name);
    if (name.size() > 1 && name[0] == '/')
      name = long_name(std::strtoul(raw_name + 1, nullptr, 10));
    if (name.rfind(".debug_", 0) == 0 && section.file_offset < bytes.size()) {
      // The raw data is padded to the file alignment; the virtual size is the section's own.
      const std::size_t size = std::min<std::size_t>(
          {section.file_size, section.size, bytes.size() - section.file_offset});
      // The name is copied because a short name points into the local `raw_name` buffer.
      named_.emplace_back(std::string(name), bytes.subspan(section.file_offset, size));
    }
    if (!(characteristics & (kCodeSection | kExecuteSection)))
      section.size = 0;  // only code is looked up by address; the section stays for numbering
    sections_.push_back(section);
  }
  // Symbols name their section by its 1-based number, so `sections_` must already be complete.
  if (symbol_table != 0 && symbol_count != 0)
    read_symbols(symbol_table, symbol_count);
  index_lines();
}

void ImageSymbols::read_symbols(std::uint32_t table, std::uint32_t count) {
  // This is the same string table position the constructor computes.
  const std::uint64_t strings_at = std::uint64_t{table} + std::uint64_t{count} * kSymbolSize;
  if (strings_at > bytes_.size())
    return;
  Reader reader(bytes_, table);
  for (std::uint32_t i = 0; i < count && reader.ok(); ++i) {
    const std::size_t record = reader.at();
    // Four zero bytes mark a long name whose string table offset follows; otherwise the first 8
    // bytes hold the name itself.
    const std::uint32_t zeros = reader.u32();
    const std::uint32_t long_offset = reader.u32();
    const std::uint32_t value = reader.u32();
    const auto section_number = static_cast<std::int16_t>(reader.u16());
    const std::uint16_t type = reader.u16();
    const std::uint8_t storage = reader.u8();
    const std::uint8_t aux = reader.u8();
    // Auxiliary records follow their symbol and are skipped; `i` counts them, so the loop still
    // stops after `count` records.
    reader.skip(std::uint64_t{aux} * kSymbolSize);
    i += aux;
    if (!reader.ok())
      break;
    const bool is_function = (type & 0xf0) == kTypeFunction;
    // Zero and negative section numbers name no section of the image.
    if (section_number < 1 || static_cast<std::size_t>(section_number) > sections_.size())
      continue;
    if (!(storage == kClassExternal || (storage == kClassStatic && is_function)))
      continue;
    const Section& section = sections_[static_cast<std::size_t>(section_number) - 1];
    // Data sections have size 0 here, so their symbols drop out; the value must also lie inside
    // its section.
    if (section.size == 0 || value >= section.size)
      continue;
    Function function{section.rva + value, 0, 0, is_function};
    if (zeros == 0) {
      if (strings_at + long_offset >= bytes_.size())
        continue;
      function.name = static_cast<std::uint32_t>(strings_at + long_offset);
    } else {
      function.name = static_cast<std::uint32_t>(record);
      const auto* raw = reinterpret_cast<const char*>(bytes_.data() + record);
      // A short name is padded with nulls to 8 bytes, so its length runs to the first null, or 8.
      function.name_size = static_cast<std::uint8_t>(std::find(raw, raw + 8, '\0') - raw);
    }
    // Compiler-made names (sections, local labels) name no function.
    const std::string_view name = raw_name(function);
    if (name.empty() || name[0] == '.')
      continue;
    functions_.push_back(function);
  }
  // By address; of several at one address a function's name first.
  std::stable_sort(functions_.begin(), functions_.end(), [](const Function& a, const Function& b) {
    // The sort is stable, so symbols at the same address and of the same kind keep their table
    // order.
    return a.rva != b.rva ? a.rva < b.rva : a.is_function > b.is_function;
  });
}

// A linear search where the first match wins; an absent section gives an empty span.
std::span<const std::uint8_t> ImageSymbols::section(std::string_view name) const {
  for (const auto& [section_name, span] : named_)
    if (section_name == name)
      return span;
  return {};
}

void ImageSymbols::index_lines() {
  const auto lines = section(".debug_line");
  const Strings strings{section(".debug_str"), section(".debug_line_str")};
  std::size_t offset = 0;
  // Each pass reads one unit. A damaged header stops indexing, but the sequences found before it
  // are kept.
  while (offset + 4 <= lines.size()) {
    const auto header = read_line_header(lines, offset, strings);
    if (!header)
      break;
    std::optional<std::uint64_t> low;
    // `low` is the first row address of the current sequence. Each end of sequence records [`low`,
    // end) with the offsets of the unit's header and of the sequence's first opcode, so `line_of`
    // can resume there.
    run_program(lines, *header, header->program, [&](const Row& row, std::size_t start) {
      if (!low)
        low = row.address;
      if (row.end_sequence) {
        // Sequences of discarded code keep address 0: below the image, they name nothing.
        if (*low >= image_base_ && row.address > *low && row.address - image_base_ <= 0xffffffff)
          sequences_.push_back({static_cast<std::uint32_t>(*low - image_base_),
                                static_cast<std::uint32_t>(row.address - image_base_),
                                static_cast<std::uint32_t>(offset),
                                static_cast<std::uint32_t>(start)});
        // The next row starts a new sequence.
        low.reset();
      }
      return true;
    });
    offset = header->end;
  }
  // Sorted by `low` for the `upper_bound` in `line_of`; overlapping ranges are not merged.
  std::sort(sequences_.begin(), sequences_.end(),
            [](const Sequence& a, const Sequence& b) { return a.low < b.low; });
}

bool ImageSymbols::line_of(std::uint32_t rva, std::string& file, unsigned& line) const {
  auto it = std::upper_bound(sequences_.begin(), sequences_.end(), rva,
                             [](std::uint32_t value, const Sequence& s) { return value < s.low; });
  // The address lies below every sequence.
  if (it == sequences_.begin())
    return false;
  const Sequence& sequence = *std::prev(it);
  // The address falls in a gap after the nearest sequence below it.
  if (rva >= sequence.high)
    return false;
  const auto lines = section(".debug_line");
  // Only offsets are stored, so the header is parsed again on each lookup.
  const auto header = read_line_header(lines, sequence.program,
                                       {section(".debug_str"), section(".debug_line_str")});
  if (!header)
    return false;
  // Rows hold loaded addresses, so the relative address is turned back into one.
  const std::uint64_t target = image_base_ + rva;
  std::optional<Row> previous;
  bool found = false;
  run_program(lines, *header, sequence.ops, [&](const Row& row, std::size_t) {
    if (row.address > target) {
      // A target below the sequence's first row leaves `previous` empty, and the lookup fails.
      found = previous.has_value();
      return false;
    }
    if (row.end_sequence)
      return false;
    previous = row;
    return true;
  });
  if (!found)
    return false;
  file = file_name(*header, previous->file);
  line = static_cast<unsigned>(previous->line);
  // An unknown file index gives an empty name and counts as nothing found, although `line` was
  // already written.
  return !file.empty();
}

std::string_view ImageSymbols::raw_name(const Function& function) const {
  if (function.name_size)
    return {reinterpret_cast<const char*>(bytes_.data() + function.name), function.name_size};
  return string_at(bytes_, function.name);
}

std::string ImageSymbols::name_of(const Function& function) const {
  const std::string raw(raw_name(function));
  // Only names starting with "_Z" are demangled; any other name comes back unchanged.
  if (raw.rfind("_Z", 0) != 0)
    return raw;
  int status = 0;
  // The demangler allocates its result with `malloc`, hence `std::free`; on a nonzero status the
  // raw name is kept.
  char* text = abi::__cxa_demangle(raw.c_str(), nullptr, nullptr, &status);
  std::string out = status == 0 && text ? text : raw;
  std::free(text);
  return out;
}

bool ImageSymbols::describe(std::uint32_t rva, StackFrame& frame) const {
  // The nearest name at or below the address, in the same code section.
  auto it = std::upper_bound(functions_.begin(), functions_.end(), rva,
                             [](std::uint32_t value, const Function& f) { return value < f.rva; });
  bool named = false;
  if (it != functions_.begin()) {
    auto candidate = std::prev(it);
    // Of several names at that address, the first (a function's, where there is one).
    while (candidate != functions_.begin() && std::prev(candidate)->rva == candidate->rva)
      --candidate;
    // A name is used only when the symbol and the address lie in the same code section. Without
    // this, an address past one section's last symbol would take a name from another section.
    const bool same_section =
        std::any_of(sections_.begin(), sections_.end(), [&](const Section& s) {
          return s.size && candidate->rva >= s.rva && candidate->rva - s.rva < s.size &&
                 rva >= s.rva && rva - s.rva < s.size;
        });
    if (same_section) {
      frame.name = name_of(*candidate);
      named = true;
    }
  }
  std::string file;
  unsigned line = 0;
  // The line lookup runs whether or not a name was found, and does not change the return value.
  if (line_of(rva, file, line)) {
    frame.file = std::move(file);
    frame.line = line;
  }
  return named;
}

}  // namespace kestrano::base
