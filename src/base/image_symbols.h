// Function names and source positions of a Windows image built by MinGW-w64, read from the image
// file itself: the names from the COFF symbol table that the linker keeps unless the image is
// stripped, the positions from the DWARF line tables of its debug sections (-g1 and up). Neither
// the system's DbgHelp (which reads PDB files) nor Wine's (which reads DWARF 2 to 4 only, while the
// compiler writes DWARF 5) names the frames of such an image.
//
// Reading is portable byte parsing: everything is bounds-checked, and an image whose tables are
// missing, damaged or cut short yields fewer names, never a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrano::base {

struct StackFrame;

class ImageSymbols {
 public:
  // The tables of the image whose file holds `bytes`. The bytes must outlive the object (the
  // names and file names are read from them at lookup).
  explicit ImageSymbols(std::span<const std::uint8_t> bytes);

  // Fills in the name (demangled), file and line of the code at `rva` (relative to the image's
  // base when loaded); leaves them as they are where the tables say nothing. True when a name was
  // found.
  bool describe(std::uint32_t rva, StackFrame& frame) const;

  std::size_t function_count() const { return functions_.size(); }
  std::size_t line_sequence_count() const { return sequences_.size(); }

 private:
  struct Function {
    std::uint32_t rva;
    std::uint32_t name;      // offset of the name in the file
    std::uint8_t name_size;  // 1 to 8 for a name kept in the symbol itself; 0: null-terminated
    bool is_function;
  };
  struct Section {
    std::uint32_t rva, size, file_offset, file_size;
  };
  // One sequence of a line program: the addresses it covers and where its opcodes start.
  struct Sequence {
    std::uint32_t low, high;  // relative addresses
    std::uint32_t program;    // offset of the program's header in .debug_line
    std::uint32_t ops;        // offset of the sequence's first opcode in .debug_line
  };

  void read_symbols(std::uint32_t table, std::uint32_t count);
  void index_lines();
  std::string_view raw_name(const Function& function) const;
  std::string name_of(const Function& function) const;
  bool line_of(std::uint32_t rva, std::string& file, unsigned& line) const;
  std::span<const std::uint8_t> section(std::string_view name) const;

  std::span<const std::uint8_t> bytes_;
  std::uint64_t image_base_ = 0;
  std::vector<Section> sections_;
  std::vector<std::pair<std::string, std::span<const std::uint8_t>>> named_;  // debug sections
  std::vector<Function> functions_;                                           // by rva
  std::vector<Sequence> sequences_;                                           // by low
};

}  // namespace kestrano::base
