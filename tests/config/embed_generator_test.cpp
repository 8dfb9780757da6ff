// The build-time generator, run on small fixtures: what it hashes, which
// icon images it reads, and that bad input stops the build with a message.
#include <gtest/gtest.h>

#include <regex>

#include "test_support.hpp"

namespace kelnir::config {
namespace {

using testing::read_file;
using testing::TempDir;

// exit_code stays -1 when the pipe could not be opened or the generator did not exit normally.
struct GeneratorRun {
  int exit_code = -1;
  std::string output;    // generated source
  std::string messages;  // what the generator printed
};

// The generator is run through the shell with stderr merged into the output. Its arguments are the
// output file, the icon file, then one page path and file for each page; each argument is in
// single quotes, so a path holding a quote would break the command. Pages are written as
// page0.html, page1.html and so on. The output file is read only after exit code 0.
GeneratorRun run_generator(const TempDir& dir, const std::string& ico,
                           const std::vector<std::pair<std::string, std::string>>& pages) {
  std::ofstream(dir.path() / "icon.ico", std::ios::binary) << ico;
  std::string command = std::string("'") + KELNIR_EMBED_GENERATOR + "' '" + (dir.path() / "out.cpp").string() + "' '" +
                        (dir.path() / "icon.ico").string() + "'";
  int i = 0;
  for (const auto& [path, text] : pages) {
    const auto file = dir.path() / ("page" + std::to_string(i++) + ".html");
    std::ofstream(file, std::ios::binary) << text;
    command += " '" + path + "' '" + file.string() + "'";
  }
  command += " 2>&1";
  GeneratorRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[1024];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.messages.append(buffer, n);
  const int status = ::pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (run.exit_code == 0) run.output = read_file(dir.path() / "out.cpp");
  return run;
}

// Little-endian, low byte first, as the icon format stores numbers.
void put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8 & 0xff);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

// An icon file with one image whose data is `image`.
std::string ico_with(const std::string& image, unsigned size) {
  // Header: reserved 0, type 1, one entry. The entry then holds width, height, a zero colour count
  // and reserved byte, planes 1, 32 bits per pixel, the data size and offset 22. That offset is
  // the 6-byte header plus the 16-byte entry.
  std::string ico;
  put16(ico, 0);
  put16(ico, 1);
  put16(ico, 1);
  ico += static_cast<char>(size);
  ico += static_cast<char>(size);
  ico += std::string(2, '\0');
  put16(ico, 1);
  put16(ico, 32);
  put32(ico, static_cast<std::uint32_t>(image.size()));
  put32(ico, 22);
  return ico + image;
}

// A 2x2 32-bit DIB; rows are stored bottom-up in BGRA.
std::string two_by_two_dib() {
  std::string dib;
  // A 40-byte header with width 2 and height 4, since icon images count the colour rows and the
  // mask rows together. The 24 zero bytes fill the header from 16 to 40.
  put32(dib, 40);
  put32(dib, 2);
  put32(dib, 4);
  put16(dib, 1);
  put16(dib, 32);
  dib += std::string(24, '\0');
  dib += std::string(
      "\x03\x02\x01\xff"
      "\x13\x12\x11\xff",
      8);  // bottom row
  dib += std::string(
      "\x23\x22\x21\xff"
      "\x33\x32\x31\x80",
      8);                       // top row
  // Two mask rows, each padded to 4 bytes.
  dib += std::string(8, '\0');  // AND mask
  return dib;
}

std::vector<std::string> hashes_in(const std::string& source) {
  std::vector<std::string> out;
  // Matches each quoted CSP hash token, in order of appearance.
  const std::regex pattern("'sha256-[A-Za-z0-9+/=]+'");
  for (std::sregex_iterator it(source.begin(), source.end(), pattern), end; it != end; ++it) out.push_back(it->str());
  return out;
}

TEST(EmbedGenerator, HashesEveryInlineScriptButNotExternalOnes) {
  TempDir dir;
  const std::string page =
      "<html><script src=\"a.js\"></script><script>one()</script>\n<script type=\"module\">\n two()\n</script></html>";
  // Only the exact text between the tags is hashed, newlines included. The script with src gives
  // no hash.
  auto run = run_generator(dir, ico_with(two_by_two_dib(), 2), {{"/p.html", page}});
  ASSERT_EQ(run.exit_code, 0) << run.messages;
  // Known digests of "one()" and "\n two()\n".
  EXPECT_EQ(hashes_in(run.output), (std::vector<std::string>{"'sha256-HR7iaask9daLMRRskMI++QeJtjWDOjyPA6lGzYGzKW4='",
                                                             "'sha256-9orsu/7LtT3q0NYAmpre59SxClg/j0V3ob74IrQJPLs='"}));
}

TEST(EmbedGenerator, ReadsTheFirstIconImageTopDownAsRgba) {
  TempDir dir;
  auto run = run_generator(dir, ico_with(two_by_two_dib(), 2), {{"/p.html", "<p></p>"}});
  ASSERT_EQ(run.exit_code, 0) << run.messages;
  // The top row comes out first, with blue and red swapped in each pixel: stored
  // 0x23,0x22,0x21,0xff becomes 33, 34, 35, 255.
  EXPECT_NE(run.output.find("return {2, 2, icon_rgba}"), std::string::npos);
  const std::string top_left_first = "33, 34, 35, 255, 49, 50, 51, 128, 1, 2, 3, 255, 17, 18, 19, 255,";
  EXPECT_NE(run.output.find(top_left_first), std::string::npos) << run.output;
}

TEST(EmbedGenerator, ReadsAPngIconImage) {
  TempDir dir;
  const std::string png = read_file(testing::source_dir() / "icons/32x32.png");
  // The PNG bytes are stored as the image data, with 32 as the entry's size.
  auto run = run_generator(dir, ico_with(png, 32), {{"/p.html", "<p></p>"}});
  ASSERT_EQ(run.exit_code, 0) << run.messages;
  EXPECT_NE(run.output.find("return {32, 32, icon_rgba}"), std::string::npos);
}

TEST(EmbedGenerator, RefusesBadInput) {
  struct Case {
    const char* name;
    std::string ico;
    std::string page;
    const char* message;
  };
  std::string truncated = two_by_two_dib();
  // The 40-byte header plus 10 of the 16 pixel bytes.
  truncated.resize(50);
  std::string paletted = two_by_two_dib();
  // Offset 14 is the bits-per-pixel field: 4 + 4 + 4 + 2 bytes in.
  paletted[14] = 8;  // 8 bits per pixel
  const Case cases[] = {
      {"not an icon", "GIF89a", "<p></p>", "not an icon file"},
      {"entry past the end", ico_with(two_by_two_dib(), 2).substr(0, 40), "<p></p>", "outside the file"},
      {"truncated pixels", ico_with(truncated, 2), "<p></p>", "truncated"},
      {"paletted image", ico_with(paletted, 2), "<p></p>", "32-bit"},
      {"unclosed script", ico_with(two_by_two_dib(), 2), "<script>x()", "missing </script>"},
  };
  for (const auto& c : cases) {
    // Each case gets its own fresh folder.
    TempDir dir;
    auto run = run_generator(dir, c.ico, {{"/p.html", c.page}});
    EXPECT_NE(run.exit_code, 0) << c.name;
    EXPECT_NE(run.messages.find(c.message), std::string::npos) << c.name << ": " << run.messages;
  }
}

}  // namespace
}  // namespace kelnir::config
