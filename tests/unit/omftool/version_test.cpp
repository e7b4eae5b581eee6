// omftool --version and vpc --version name the build's keys by their check
// values (a zero block encrypted, first 3 bytes; computed here by OpenSSL)
// and never show a key; omftool info names the key a file's MAC is checked
// with the same way.

#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/des.h>
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "build_settings.h"
#include "lib/builders.h"
#include "lib/omf.h"
#include "support/test_machine.h"
#include "vpc/runner.h"

namespace {

// Upper-case digits without separators, as the tools print check values. The buffer needs three
// characters a turn, two digits and the terminating zero.
std::string Hex(const uint8_t* bytes, size_t n) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
    s += buf;
  }
  return s;
}

// The unchecked call takes a key whatever its parity bits are and even if it is a weak one, so a
// check value exists for any key a build is given. The key is copied because DES_cblock is an
// array type of its own.
std::string OpensslCheckValue(const uint8_t* key) {
  DES_cblock k;
  std::copy(key, key + 8, k);
  DES_key_schedule ks;
  DES_set_key_unchecked(&k, &ks);
  DES_cblock zero = {0};
  DES_cblock out;
  DES_ecb_encrypt(&zero, &out, &ks, DES_ENCRYPT);
  return Hex(out, 3);
}

// What either tool's --version must say, line by line.
std::string ExpectedVersion(const std::string& tool) {
  return tool + " " + settings::kVersion + "\n" + "key 1 (and key 2) check value " +
         OpensslCheckValue(settings::kKey1) + "\n" + "key 3 check value " +
         OpensslCheckValue(settings::kKey3) + "\n";
}

// Looks for all 16 digits of a key in the form Hex writes them. The 3-byte check values are
// allowed to appear.
void ExpectNoKey(const std::string& out) {
  EXPECT_EQ(out.find(Hex(settings::kKey1, 8)), std::string::npos);
  EXPECT_EQ(out.find(Hex(settings::kKey3, 8)), std::string::npos);
}

TEST(Version, VpcNamesTheKeysByTheirCheckValues) {
  // argv points into the strings of args, so args must not change or go away before the call. The
  // closing null pointer follows the convention for main.
  std::vector<std::string> args = {"vpc", "--version"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  const int status = vpc::VpcMain(static_cast<int>(args.size()), argv.data());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, ExpectedVersion("vpc"));
  ExpectNoKey(out);
}

#ifdef OMFTOOL_BINARY

std::string Omftool(const std::string& args, int& code) {
  // The quotes keep a path with spaces together. args reaches the shell as it is, so callers quote
  // paths themselves. Error output is merged in, which lets a failed comparison show it.
  const std::string cmd = std::string("'") + OMFTOOL_BINARY + "' " + args + " 2>&1";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  // A tool ended by a signal has no exit status and is reported as -1, which no exit status can
  // equal.
  code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

TEST(Version, OmftoolNamesTheKeysByTheirCheckValues) {
  int code = -1;
  const std::string out = Omftool("--version", code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, ExpectedVersion("omftool"));
  ExpectNoKey(out);
}

TEST(Version, InfoNamesTheMacKeyByItsCheckValue) {
  test::TempDir dir;
  struct Case {
    uint8_t selector;
    const uint8_t* key;
  };
  // Selector 0 stands for key 1 and selector 1 for key 3. Both are tried, so a tool that named the
  // same key each time would fail.
  for (const Case& c : {Case{0, settings::kKey1}, Case{1, settings::kKey3}}) {
    omf::Header h;
    h.AuthType = 1;
    h.KeySelector = c.selector;
    omf::Bytes f = omf::BuildBios(h, 0x41160A00, omf::Bytes(0x4000, 0x11));
    omf::Seal(f);
    dir.Write("BIOS.OMF", f);
    int code = -1;
    const std::string path = "'" + (dir.path() / "BIOS.OMF").string() + "'";
    // parse throws on text around the JSON, and standard error is merged into it, so this also
    // demands that info --json prints nothing else.
    const auto j = nlohmann::json::parse(Omftool("info --json " + path, code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(j["mac"]["key_check_value"], OpensslCheckValue(c.key));
    const std::string text = Omftool("info " + path, code);
    EXPECT_NE(text.find("key check value " + OpensslCheckValue(c.key)), std::string::npos) << text;
    ExpectNoKey(text);
  }
}

#endif  // OMFTOOL_BINARY

}  // namespace
