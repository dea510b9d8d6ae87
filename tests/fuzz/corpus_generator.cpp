// fuzz_corpus_generator: writes the small seed corpora of tests/fuzz/corpus/
// with the project's own test writers, so that every seed is a well-formed
// file the fuzzer can then damage. Run from the build tree:
//   build-fuzz/fuzz/fuzz_corpus_generator tests/fuzz/corpus
// Existing seeds of the same names are replaced; nothing else is touched.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/erf_writer.h"
#include "support/gff_writer.h"
#include "support/tlk_writer.h"
#if __has_include("support/zip_writer.h")
#include "support/zip_writer.h"
// Set only when the header is found, so a build without the zip writer still links: ZipSeeds then
// becomes an empty function and no zip seeds are written.
#define QRL_HAVE_ZIP_WRITER 1
#endif

#ifdef QRL_FUZZ_NCS_SEEDS
#include "ncs_asm/assembler.h"
#endif

namespace {

using qrl_test::ErfWriter;
using qrl_test::GffWriter;
using qrl_test::TlkWriter;
using namespace std::string_view_literals;

// main sets this once, before any seed function runs. Write resolves every seed path against it,
// and ZipSeeds also reads a finished seed back through it.
std::filesystem::path g_root;

// `target` is a subfolder of the root, created on demand. A failed write is reported on standard
// error and the run goes on to the next seed, while a folder that cannot be created raises out of
// create_directories.
void Write(const std::string& target, const std::string& name, std::string_view bytes) {
  std::filesystem::path folder = g_root / target;
  std::filesystem::create_directories(folder);
  // Binary mode keeps the CR LF pairs and NUL bytes of the seeds exactly as given.
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::fprintf(stderr, "cannot write %s/%s\n", target.c_str(), name.c_str());
}

void ErfSeeds() {
  Write("erf_reader", "empty.erf", ErfWriter().Build());
  // The sv suffix keeps the NULs, where a plain literal would be cut at the first one. The last
  // four bytes hold 13 in big-endian order, the length of the whole literal (8 + 1 + 4).
  Write("erf_reader", "one.erf", ErfWriter().Add("hello", ResType{2010}, "NCS V1.0B\0\0\0\x0d"sv).Build());
  ErfWriter three;
  three.Add("alpha", ResType{2010}, "alpha bytes").Add("beta", ResType{2017}, std::string(700, 'b')).Add("gamma", ResType{2027}, "");
  Write("erf_reader", "three.erf", three.Build());
  ErfWriter names;
  // Name edge cases: 32 characters, no characters, and two entries with the same name and type but
  // different contents, so that a lookup by name has two candidates.
  names.Add("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", ResType{3008}, "x").Add("", ResType{0xFFFF}, "y").Add("dup", ResType{2017}, "1").Add("dup", ResType{2017}, "2");
  Write("erf_reader", "names.erf", names.Build());
}

void GffSeeds() {
  GffWriter campaign;
  campaign.AddVoid(0, "GUID", std::string("0123456789abcdef", 16));
  Write("gff_reader", "campaign.gff", campaign.Build());

  GffWriter several;
  // Struct 0 is the root. "Bad" has the raw-bytes type, 13, but its data offset of 1000 lies far
  // past the few dozen bytes of field data in this file.
  several.AddField(0, 5, "Count", 7).AddVoid(0, "Data", "some raw bytes").AddVoid(0, "GUID", "").AddField(0, 13, "Bad", 1000);
  size_t child = several.AddStruct(3);
  // The label is exactly 16 characters, so it fills its slot in the label array and leaves no room
  // for a terminating NUL.
  several.AddVoid(child, "GUID", "child guid bytes").AddField(child, 0, "ALabelOfSixteen!", 1);
  Write("gff_reader", "several.gff", several.Build());

  Write("gff_reader", "root_only.gff", GffWriter("IFO ").Build());
}

// An area's .git with a creature (items carried and equipped, locals,
// scripts) and a tree placed by a Position structure.
void ModuleWorldSeeds() {
  GffWriter git("GIT ");
  const size_t npc = git.AddStruct(4);
  git.AddString(npc, "Tag", "GUARD");
  git.AddResRef(npc, "TemplateResRef", "guard");
  git.AddLocString(npc, "FirstName", 0xFFFFFFFF, {{0, "Olaf"}});
  git.AddFloat(npc, "XPosition", 1.5f).AddFloat(npc, "YPosition", 2.0f).AddFloat(npc, "XOrientation", 1.0f);
  git.AddField(npc, 3, "CurrentHitPoints", 7).AddResRef(npc, "ScriptSpawn", "spawn");
  const size_t var = git.AddStruct(0);
  git.AddString(var, "Name", "mood").AddField(var, 4, "Type", 3).AddString(var, "Value", "grim");
  git.AddList(npc, "VarTable", {var});
  const size_t item = git.AddStruct(0);
  git.AddString(item, "Tag", "RING").AddField(item, 2, "StackSize", 2);
  git.AddList(npc, "ItemList", {item});
  const size_t sword = git.AddStruct(1u << 4);
  git.AddString(sword, "Tag", "SWORD");
  git.AddList(npc, "Equip_ItemList", {sword});
  const size_t tree = git.AddStruct(16);
  git.AddString(tree, "Tag", "PINE");
  const size_t at = git.AddStruct(0);
  git.AddFloat(at, "x", 3.0f).AddFloat(at, "y", 4.0f).AddFloat(at, "z", 5.0f);
  git.AddStructField(tree, "Position", at);
  // Only these two lists tie the creature and the tree to the root; without them the structures
  // would be in the file but unreachable.
  git.AddList(0, "Creature List", {npc});
  git.AddList(0, "TreeList", {tree});
  Write("module_world", "area.git", git.Build());
}

void TlkSeeds() {
  Write("tlk_reader", "empty.tlk", TlkWriter().Build());
  TlkWriter table;
  table.Add("Hello").Add("").Add("not present", 0).Add(std::string(300, 't')).Add("last");
  Write("tlk_reader", "five.tlk", table.Build());
}

void TwoDASeeds() {
  Write("twoda_table", "plain.2da",
        "2DA V2.0\n\n   Label   Name  Value\n0  first  \"two words\"  1\n1  ****  x  ****\n2 a b c\n");
  // Covers CR LF endings, tab separators, a DEFAULT line, an empty quoted cell, a quote that is
  // never closed, row labels that don't match row positions, and blank lines at the end.
  Write("twoda_table", "default_crlf.2da",
        "2DA\tV2.0\r\nDEFAULT: ****\r\nA\tB\r\n10\t\"\"\t\"q\r\n11\t1\t2\r\n\r\n   \r\n");
  Write("twoda_table", "no_columns.2da", "2DA V2.0\n\n\n");
  // Two columns, but the row has a label and only one cell.
  Write("twoda_table", "bad_count.2da", "2DA V2.0\nA B\n0 1\n");
}

#ifdef QRL_HAVE_ZIP_WRITER
void ZipSeeds() {
  std::filesystem::path temp = std::filesystem::temp_directory_path() / "qrl_fuzz_corpus.zip";
  // WriteZip works on a path, so each archive is built in one temporary file and then copied into
  // the corpus. A refused archive is skipped and the others still follow.
  auto write_zip = [&](const std::string& name, const std::vector<qrl_test::ZipMember>& members) {
    if (qrl_test::WriteZip(temp.string(), members).empty()) {
      std::fprintf(stderr, "minizip refused %s\n", name.c_str());
      return;
    }
    std::ifstream in(temp, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Write("zip_reader", name, bytes);
    std::filesystem::remove(temp);
  };
  write_zip("stored.zip", {{"hello.ncs", "NCS V1.0", false}, {"Tables/Skills.2DA", "2DA V2.0\nA\n0 1\n", false}});
  write_zip("deflated.zip", {{"data/", "", false}, {"data/long.txt", std::string(2000, 'z'), true},
                             {"x.2da", "2DA V2.0\n", true}});
  write_zip("no_extension.zip", {{"README", "text", true}});

  // Shapes the one-pass directory reading hands to minizip, or reads past:
  // bytes before the archive, a comment after the end record, and a zip64
  // end record with its locator.
  write_zip("plain.zip", {{"a.ncs", "NCS V1.0", false}, {"b.2da", "2DA V2.0\n", true}});
  // The seeds below are byte-level edits of plain.zip, read back here because write_zip doesn't
  // return the bytes.
  std::string plain;
  {
    std::ifstream in(g_root / "zip_reader" / "plain.zip", std::ios::binary);
    plain.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  const size_t end = plain.rfind("PK\x05\x06");
  // An end record without a comment is 22 bytes long. The edits below rely on that layout, so any
  // other length leaves out the three derived seeds.
  if (end == std::string::npos || plain.size() - end != 22) return;
  // Overwrites `size` bytes in place, lowest byte first as zip stores numbers; the string must
  // already be long enough. Value 9 with size 2 gives 09 00.
  auto put = [](std::string& bytes, size_t at, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  // The offsets inside the archive are not adjusted, so each one is 300 too small for the new
  // file.
  Write("zip_reader", "prefixed.zip", std::string(300, 'S') + plain);
  std::string commented = plain;
  // The comment length is at offset 20 of the end record and must equal the 9 characters appended
  // below.
  put(commented, end + 20, 9, 2);
  Write("zip_reader", "commented.zip", commented + "a comment");
  uint32_t directory = 0;
  std::memcpy(&directory, plain.data() + end + 16, 4);
  // The zip64 end record is 56 bytes. Its own size field leaves out the signature and itself, 12
  // bytes, hence 44.
  std::string record = "PK\x06\x06" + std::string(52, '\0');
  put(record, 4, 44, 8);
  put(record, 12, 45, 2);
  put(record, 14, 20, 2);
  // Both entry counts must match the two members given to plain.zip above.
  put(record, 24, 2, 8);
  put(record, 32, 2, 8);
  // The directory ends where the old end record began, so the difference is its size.
  put(record, 40, end - directory, 8);
  put(record, 48, directory, 8);
  std::string locator = "PK\x06\x07" + std::string(16, '\0');
  // The zip64 record is inserted at `end`, so that is its offset in the new file.
  put(locator, 8, end, 8);
  put(locator, 16, 1, 4);
  std::string tail = plain.substr(end);
  // All-ones fields send a reader to the zip64 record. These 4 bytes cover both entry counts, and
  // the next 8 cover directory size and offset.
  put(tail, 8, 0xFFFFFFFF, 4);
  put(tail, 12, 0xFFFFFFFFFFFFFFFF, 8);
  // The locator must stand directly before the end record, where readers look for it.
  Write("zip_reader", "zip64.zip", plain.substr(0, end) + record + locator + tail);
}
#else
void ZipSeeds() {}
#endif

void ResponseSeeds() {
  Write("response_file", "options.rsp",
        "-module\nmymodule\n-home\n/tmp/home\n-installdir\n/tmp/install\n-log\nrun.log\n-scriptdebug\n3\n-nologo\n");
  // The sv suffix keeps the text after the embedded NUL.
  Write("response_file", "script_args.rsp", "myscript\r\nfirst argument\r\n\r\nsecond\0hidden\n@nested.rsp\n-MODULE\n"sv);
  Write("response_file", "long_line.rsp", std::string(1500, 'w') + "\n-log\n");
}

#ifdef QRL_FUZZ_NCS_SEEDS
void NcsSeeds() {
  using enum script_vm::Opcode;
  using enum script_vm::TypeCode;
  using ncs_asm::Assembler;
  using ncs_asm::Label;
  // Signature bytes pick how the fuzz target runs the script: byte 5 the
  // parameters ('2', '3'), byte 7 the debug level ('2', '3': trace).
  auto write = [](const std::string& name, const Assembler& a, const char* signature = "NCS V1.0") {
    ncs_asm::NcsHeader header;
    header.signature = signature;
    std::vector<uint8_t> file = a.Build(header);
    Write("ncs_vm", name, std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
  };
  {
    Assembler a;
    Label main = a.NewLabel("main");
    a.Jsr(main).Retn();
    a.Bind(main).Const("Hello").Action(1, 1).Retn();
    write("hello.ncs", a);
  }
  {
    // Counts 3 down to 1, printing each.
    Assembler a;
    Label main = a.NewLabel("main");
    a.Jsr(main).Retn();
    a.Bind(main).Const(3);
    Label loop = a.Here("loop");
    // Printing and Jnz each consume a value, so both work on a copy while DECISP lowers the
    // counter in place. The loop leaves at 0, and MovSp drops the counter.
    a.CpTopSp(-4, 4).Action(4, 1).Op(DECISP, kInt, {-4}).CpTopSp(-4, 4).Jnz(loop).MovSp(-4).Retn();
    write("loop.ncs", a);
    write("loop_traced.ncs", a, "NCS V1.3");
  }
  {
    // A global, then main reading it through BP.
    Assembler a;
    Label main = a.NewLabel("main");
    // The 5 is copied into the reserved slot, 8 bytes below the top, and then dropped. SaveBp
    // follows at once, which puts the global at BP-4 for main.
    a.RsAdd(kInt).Const(5).CpDownSp(-8, 4).MovSp(-4).SaveBp().Jsr(main).RestoreBp().MovSp(-4).Retn();
    a.Bind(main).CpTopBp(-4, 4).Action(4, 1).Retn();
    write("globals.ncs", a);
    write("globals_logged.ncs", a, "NCS V1.2");
  }
  {
    // A starting conditional: int result, one string parameter printed.
    Assembler a;
    Label main = a.NewLabel("main");
    a.RsAdd(kInt).Jsr(main).Retn();
    // Once the string is dropped, Const(1) lies at -4 and the caller's result slot at -8, where
    // CpDownSp stores the 1.
    a.Bind(main).RsAdd(kString).CpTopSp(-4, 4).Action(1, 1).MovSp(-4).Const(1).CpDownSp(-8, 4).MovSp(-4).Retn();
    write("conditional.ncs", a);
    write("conditional_params.ncs", a, "NCS V2.0");
    write("conditional_params_strict.ncs", a, "NCS V3.0");
  }
  {
    // Strings, floats and a vector through the implemented actions.
    Assembler a;
    // "abcdef" becomes its length 6, then the text "6", which is printed.
    a.Const("abc").Const("def").Op(ADD, kStringString).Action(59, 1).Action(92, 1).Action(1, 1);
    // (1.5 + 2.5) * 2 prints 8.0. With an argument count of 1 the host pops no width or decimals.
    a.Const(1.5f).Const(2.5f).Op(ADD, kFloatFloat).Const(2).Action(230, 1).Op(MUL, kFloatFloat).Action(2, 1);
    a.Const(1.0f).Const(2.0f).Const(3.0f).Const(0.5f).Op(MUL, kVectorFloat).Action(141, 1);
    // 7 % 3 is 1, shifted left by 1 gives 2.
    a.ConstObject(7).Action(5, 1).Const(7).Const(3).Op(MOD, kIntInt).Const(1).Op(SHLEFT, kIntInt).Action(4, 1).Retn();
    write("values.ncs", a);
  }
  {
    // DelayCommand of a stored block that prints.
    Assembler a;
    Label after = a.NewLabel("after");
    // The resume point is 0x10 bytes on: 10 for STORESTATE and 6 for the jump, which lands on
    // Const("later"). The first run jumps over that block.
    a.StoreState(0x10, 0, 0).Jmp(after);
    a.Const("later").Action(1, 1).Retn();
    a.Bind(after).Const(1.0f).Action(7, 2).Retn();
    write("delay.ncs", a);
  }
  {
    // ExecuteScript of itself: nests until the recursion limit.
    Assembler a;
    // Arguments are pushed last first, because the host pops the string before the object.
    a.ConstObject(1).Const("self").Action(8, 2).Retn();
    write("execute_self.ncs", a);
  }
  {
    // Pushes copies until the stack refuses (about 64 rounds of 16383
    // entries).
    Assembler a;
    a.Const(1);
    // Each round doubles the stack by copying all of it: 14 rounds turn 1 entry into 16384.
    for (int32_t bytes = 4; bytes <= 32768; bytes *= 2) a.CpTopSp(-bytes, static_cast<uint16_t>(bytes));
    Label loop = a.Here("loop");
    // 65532 is the largest multiple of 4 that fits the 16-bit size operand.
    a.CpTopSp(-65532, 65532).Jmp(loop);
    write("push_until_refused.ncs", a);
  }
  {
    // Division by zero, then an action the host does not have.
    Assembler a;
    a.Const(1).Const(0).Op(DIV, kIntInt).Action(4, 1).Action(999, 0).Retn();
    write("div_zero.ncs", a);
  }
  {
    // Engine structures copied and dropped, compared, a string equality.
    Assembler a;
    a.ConstEngine(2).CpTopSp(-4, 4).MovSp(-8).RsAdd(script_vm::TypeCode{0x13}).MovSp(-4);
    a.Const("x").Const("x").Op(EQUAL, kStringString).Action(4, 1).Retn();
    write("engine.ncs", a);
  }
}
#else
void NcsSeeds() {}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  // Must come before the seed functions, which all write below this folder.
  g_root = argv[1];
  ErfSeeds();
  GffSeeds();
  ModuleWorldSeeds();
  TlkSeeds();
  TwoDASeeds();
  ZipSeeds();
  ResponseSeeds();
  NcsSeeds();
  return 0;
}
